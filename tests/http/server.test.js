// The server of the real binary under clients that a guard must refuse early, and its
// graceful stop.
import { test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { once } from "node:events";
import { startServer, loggedIn } from "../e2e/server.js";

// A socket whose received text can be awaited until a pattern shows up.
function connect(port) {
  const socket = net.connect(port, "127.0.0.1");
  let data = "";
  let closed = false;
  socket.on("data", (d) => (data += d));
  socket.on("close", () => (closed = true));
  socket.on("error", () => {});
  return {
    socket,
    write: (text) => new Promise((resolve) => socket.write(text, resolve)),
    async until(pattern, ms = 5000) {
      for (let waited = 0; !pattern.test(data) && !closed && waited < ms; waited += 20) await new Promise((r) => setTimeout(r, 20));
      return data;
    },
    closed: () => closed,
  };
}

test("a guarded upload without a login gets its redirect before any of its body", async () => {
  const server = await startServer();
  try {
    const c = connect(server.port);
    await c.write("POST /teachers/import HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n" +
      "Content-Length: 2147483648\r\nExpect: 100-continue\r\n\r\n");
    const reply = await c.until(/\r\n\r\n/);
    assert.match(reply, /^HTTP\/1\.1 307 Temporary Redirect\r\n/);
    assert.match(reply, /\r\nLocation: \/login\r\n/);
    assert.doesNotMatch(reply, /100 Continue/);
    await c.until(/$^/, 3000);
    assert.ok(c.closed(), "the connection closes");
    assert.match(server.stdout(), /"POST \/teachers\/import HTTP\/1\.1" 307 0\n/, "answered from the head, still logged");
  } finally {
    await server.stop();
  }
});

test("SIGTERM lets an import in flight finish, refuses new connections and exits 0", async () => {
  const server = await startServer();
  const cookie = loggedIn();
  const csv = "COGNOME,NOME\n" + Array.from({ length: 50 }, (_, i) => `Rossi${i},Anna\n`).join("");
  const body = `--B\r\nContent-Disposition: form-data; name="teachers_import"; filename="t.csv"\r\nContent-Type: text/csv\r\n\r\n${csv}\r\n--B--\r\n`;
  const c = connect(server.port);
  await c.write(`POST /teachers/import HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\n` +
    `Content-Type: multipart/form-data; boundary=B\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n` + body.slice(0, 100));
  await new Promise((r) => setTimeout(r, 200));
  const exited = once(server.child, "exit");
  process.kill(server.pid, "SIGTERM");
  await new Promise((r) => setTimeout(r, 300));
  const late = net.connect(server.port, "127.0.0.1");
  const [lateOutcome] = await Promise.race([once(late, "error").then(() => ["refused"]), once(late, "connect").then(() => ["accepted"])]);
  late.destroy();
  assert.equal(lateOutcome, "refused", "no new connection once stopping");
  await c.write(body.slice(100));
  const reply = await c.until(/\r\n\r\n/);
  assert.match(reply, /^HTTP\/1\.1 303 See Other\r\n/);
  assert.match(reply, /\r\nConnection: close\r\n/);
  const [code] = await exited;
  assert.equal(code, 0);
  assert.match(server.stderr(), /Stopping: finishing the requests in flight\.\.\.\n.*Stopped\.\n$/s);
  assert.equal(server.query("SELECT COUNT(*) FROM teachers WHERE deleted_at IS NULL")[0][0], "50");
  await server.stop();
});
