// GET of a 2 KB static file with wrk at 1 and 64 connections: the full static chain
// (access log, router, file server) against a bare handler sending the same bytes from
// memory, both measured in this run.
//   node bench/http/run.mjs [seconds]   (scripts/bench http; uses $ORVANE_BUILD_DIR, default build/)
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { root } from "../../tests/e2e/server.js";
import { wrk } from "../lib.mjs";

const seconds = Number(process.argv[2] || 10);
const dir = mkdtempSync(path.join(tmpdir(), "orvane-bench-static-"));
writeFileSync(path.join(dir, "site.css"), "body { margin: 0; }\n".repeat(103).slice(0, 2048));

const build = process.env.ORVANE_BUILD_DIR || path.join(root, "build");
const server = spawn(path.join(build, "bench/http/http_static_server"), [dir, "site.css"], {
  stdio: ["ignore", "ignore", "pipe"],
});
const ports = await new Promise((resolve, reject) => {
  let text = "";
  server.stderr.on("data", (chunk) => {
    text += chunk;
    const m = /full (\d+) baseline (\d+)/.exec(text);
    if (m) resolve({ full: m[1], baseline: m[2] });
  });
  server.on("exit", (code) => reject(new Error(`http_static_server exited with ${code}: ${text}`)));
});
try {
  for (const connections of [1, 64]) {
    const full = await wrk(`http://127.0.0.1:${ports.full}/site.css`, { connections, seconds, cookie: "" });
    const base = await wrk(`http://127.0.0.1:${ports.baseline}/site.css`, { connections, seconds, cookie: "" });
    console.log(`c=${connections}: static file ${full.rps.toFixed(0)} req/s, ${full.latencyMs.toFixed(3)} ms mean; ` +
      `baseline ${base.rps.toFixed(0)} req/s, ${base.latencyMs.toFixed(3)} ms mean; ` +
      `throughput ratio ${(full.rps / base.rps).toFixed(2)}, latency ratio ${(full.latencyMs / base.latencyMs).toFixed(2)}; ` +
      `errors ${full.errors + base.errors}, non-2xx ${full.non2xx + base.non2xx}`);
  }
} finally {
  server.kill();
  rmSync(dir, { recursive: true, force: true });
}
