// GET /teachers with 1,000 teachers through nginx on the loopback cluster of
// scripts/cluster (three Galera nodes behind haproxy), with nginx sending to one process
// and then to all three: the ratio is what the extra processes buy on this machine.
//   node bench/cluster/run.mjs [seconds] [connections]
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root } from "../../tests/e2e/server.js";
import { wrk } from "../lib.mjs";

const seconds = Number(process.argv[2] || 10);
const connections = Number(process.argv[3] || 64);
if (!existsSync("/usr/lib/galera/libgalera_smm.so")) {
  console.log("cluster: galera-4 is not installed; skipped");
  process.exit(0);
}

const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-bench-cluster-"));
const cluster = (...args) => execFileSync(path.join(root, "scripts/cluster"), args, {
  env: { ...process.env, ORVANE_CLUSTER_DIR: dir, ORVANE_BINARY: process.env.ORVANE_BINARY || path.join(root, "build/src/core/main/orvane") },
  stdio: ["ignore", "pipe", "inherit"],
}).toString();
try {
  cluster("start");
  const env = Object.fromEntries(cluster("env").trim().split("\n").map((l) => l.split(/=(.*)/s).slice(0, 2)));
  const values = Array.from({ length: 1000 }, (_, i) => `('Name${i}', 'Surname${i}', 'name${i}.surname${i}', NOW(), NOW())`).join(",");
  execFileSync("mariadb", ["--no-defaults", "-S", path.join(dir, "node1/mariadb.sock"), "orvane", "-e",
    `INSERT INTO teachers (name, surname, username, created_at, updated_at) VALUES ${values}`]);
  const nginx = `http://127.0.0.1:${env.NGINX_PORT}`;
  const login = await fetch(`${nginx}/login`, { method: "POST", redirect: "manual",
    headers: { "content-type": "application/x-www-form-urlencoded" }, body: "username=admin&password=plovu" });
  const cookie = login.headers.get("set-cookie").split(";")[0];

  const rates = {};
  for (const processes of [1, 3]) {
    cluster("balance", String(processes));
    await wrk(`${nginx}/teachers`, { connections, seconds: 2, cookie });  // warm the pools and caches
    const r = await wrk(`${nginx}/teachers`, { connections, seconds, cookie });
    rates[processes] = r.rps;
    console.log(`${processes} process${processes > 1 ? "es" : ""}, c=${connections}: ${r.rps.toFixed(0)} req/s, ` +
      `${r.latencyMs.toFixed(2)} ms mean; errors ${r.errors}, non-2xx ${r.non2xx}`);
  }
  console.log(`throughput ratio 3 processes / 1 process: ${(rates[3] / rates[1]).toFixed(2)}`);
} finally {
  cluster("stop");
  rmSync(dir, { recursive: true, force: true });
}
