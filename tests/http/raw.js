// A raw HTTP exchange over one socket, for request targets that fetch would normalise.
import net from "node:net";

export function rawRequest(port, text, { timeoutMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    let data = "";
    const timer = setTimeout(() => { socket.destroy(); resolve(data); }, timeoutMs);
    socket.on("connect", () => socket.write(text));
    socket.on("data", (d) => {
      data += d;
      // One reply is enough: stop once its body (by Content-Length) is in.
      const head = data.indexOf("\r\n\r\n");
      const m = /content-length: (\d+)/i.exec(data.slice(0, head));
      if (head >= 0 && m && data.length >= head + 4 + Number(m[1])) {
        clearTimeout(timer);
        socket.destroy();
        resolve(data);
      }
    });
    socket.on("end", () => { clearTimeout(timer); resolve(data); });
    socket.on("error", (e) => { clearTimeout(timer); data ? resolve(data) : reject(e); });
  });
}

export const get = (target, extra = "") => `GET ${target} HTTP/1.1\r\nHost: localhost\r\n${extra}Connection: close\r\n\r\n`;

export function statusAndHeaders(reply) {
  const [head] = reply.split("\r\n\r\n");
  const [statusLine, ...lines] = head.split("\r\n");
  const headers = {};
  for (const l of lines) {
    const i = l.indexOf(":");
    headers[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
  }
  return { status: Number(statusLine.split(" ")[1]), headers, body: reply.slice(head.length + 4) };
}
