// The soak run of scripts/soak: the guarded pages under 256 and 1,024 connections for a
// minute each (requests per second, p99, errors, memory over time), then the slow-body
// attack (clients trickling request bodies) beside ordinary clients, whose median must
// stay low. Prints the figures; exits non-zero when a goal is missed.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import net from "node:net";
import { startServer, loggedIn, request } from "../../tests/e2e/server.js";
import { memory } from "../lib.mjs";

const seconds = Number(process.env.ORVANE_SOAK_SECONDS || 60);
const toMs = (value, unit) => Number(value) * { us: 1e-3, ms: 1, s: 1e3, m: 6e4 }[unit];

async function wrk(url, connections, cookie, duration) {
  const { stdout } = await promisify(execFile)("wrk", ["-t", "8", "-c", String(connections), "-d", `${duration}s`,
    "--timeout", "10s", "--latency", "-H", `Cookie: ${cookie}`, url], { encoding: "utf8", maxBuffer: 1 << 24 });
  const pct = (p) => { const m = new RegExp(`^\\s+${p}%\\s+([\\d.]+)(us|ms|s|m)`, "m").exec(stdout); return toMs(m[1], m[2]); };
  const errors = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(stdout);
  const non2xx = /Non-2xx or 3xx responses: (\d+)/.exec(stdout);
  return {
    rps: Number(/Requests\/sec:\s+([\d.]+)/.exec(stdout)[1]),
    p50: pct(50), p99: pct(99),
    errors: (errors ? errors.slice(1).reduce((a, b) => a + Number(b), 0) : 0) + (non2xx ? Number(non2xx[1]) : 0),
  };
}

// Samples the server's resident memory every few seconds while `run` goes on.
async function sampled(pid, run) {
  const rss = [];
  const timer = setInterval(() => rss.push(memory(pid).rss), 5000);
  try {
    return { result: await run(), rss };
  } finally {
    clearInterval(timer);
  }
}

// Connections that each declare a body and send one byte of it every few seconds.
function slowBodies(port, count) {
  const sockets = [];
  let ended = 0;
  for (let i = 0; i < count; i++) {
    const s = net.connect(port, "127.0.0.1");
    s.on("error", () => {});
    s.on("close", () => ended++);
    s.on("connect", () => s.write("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n"));
    sockets.push(s);
  }
  const timer = setInterval(() => { for (const s of sockets) if (!s.destroyed) s.write("a"); }, 5000);
  return { stop() { clearInterval(timer); for (const s of sockets) s.destroy(); }, ended: () => ended };
}

const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
let failed = false;
try {
  const cookie = loggedIn();
  const csv = "COGNOME,NOME\n" + Array.from({ length: 200 }, (_, i) => `Rossi${i},Anna\n`).join("");
  const body = new FormData();
  body.append("teachers_import", new Blob([csv], { type: "text/csv" }), "t.csv");
  await request(server, "/teachers/import", { method: "POST", cookie, body });
  const url = `${server.baseURL}/teachers`;
  await wrk(url, 64, cookie, 5);  // warm-up
  for (const connections of [256, 1024]) {
    const { result, rss } = await sampled(server.pid, () => wrk(url, connections, cookie, seconds));
    // Warm once a quarter of the run is over: the allocator's arenas and the connections'
    // buffers have grown to what the load needs by then.
    const first = rss[1] ?? rss[0], warm = rss[Math.floor(rss.length / 4)], last = rss[rss.length - 1];
    const mib = (kib) => (kib / 1024).toFixed(0);
    console.log(`soak ${connections} connections ${seconds}s: ${result.rps.toFixed(0)} req/s, p50 ${result.p50.toFixed(1)} ms, ` +
      `p99 ${result.p99.toFixed(1)} ms, errors ${result.errors}, RSS ${mib(first)} -> ${mib(warm)} -> ${mib(last)} MiB ` +
      `at 10 s, a quarter of the run and the end (end/warm ${(last / warm).toFixed(2)}, end/10 s ${(last / first).toFixed(2)})`);
    console.log(`  RSS every 5 s (MiB): ${rss.map(mib).join(" ")}`);
    if (result.errors > 0 || (connections === 1024 && result.p99 > 1000)) failed = true;
  }
  const alone = await wrk(url, 64, cookie, 10);
  const attack = slowBodies(server.port, 1100);
  await new Promise((r) => setTimeout(r, 3000));
  const beside = await wrk(url, 64, cookie, seconds);
  const cut = attack.ended();
  attack.stop();
  console.log(`slow bodies: 1100 trickling clients; 64 others: median ${beside.p50.toFixed(1)} ms ` +
    `(alone ${alone.p50.toFixed(1)} ms, ratio ${(beside.p50 / alone.p50).toFixed(2)}), p99 ${beside.p99.toFixed(1)} ms, ` +
    `errors ${beside.errors}; ${cut} trickling connections cut by the body deadline`);
  if (beside.p50 > 50 || beside.errors > 0) failed = true;
} finally {
  await server.stop();
}
process.exit(failed ? 1 : 0);
