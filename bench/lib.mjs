// Shared pieces of the HTTP benchmarks: wrk runs, the SQL replay baseline, and
// capturing the statements one request sends (from the server's general log).
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, sql } from "../tests/e2e/server.js";

const toMs = (value, unit) => Number(value) * { us: 1e-3, ms: 1, s: 1e3, m: 6e4 }[unit];

// Runs a program without blocking this process, which keeps reading the server's output.
const run = async (file, args) => (await promisify(execFile)(file, args, { encoding: "utf8", maxBuffer: 1 << 24 })).stdout;

// Runs wrk; returns { rps, latencyMs, p99Ms, errors, non2xx }.
export async function wrk(url, { connections, seconds, threads = Math.min(connections, 8), cookie }) {
  const out = await run("wrk", ["-t", String(threads), "-c", String(connections), "-d", `${seconds}s`,
    "--timeout", "10s", "--latency", "-H", `Cookie: ${cookie}`, url]);
  const latency = /Latency\s+([\d.]+)(us|ms|s|m)/.exec(out);
  const p99 = /\s99%\s+([\d.]+)(us|ms|s|m)/.exec(out);
  const errors = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const non2xx = /Non-2xx or 3xx responses: (\d+)/.exec(out);
  return {
    rps: Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]),
    latencyMs: toMs(latency[1], latency[2]),
    p99Ms: p99 ? toMs(p99[1], p99[2]) : NaN,
    errors: errors ? errors.slice(1).reduce((a, b) => a + Number(b), 0) : 0,
    non2xx: non2xx ? Number(non2xx[1]) : 0,
  };
}

// The optimised program of another commit, for a baseline: $envName when set, else built
// once into a worktree of its own under the system's temporary directory (kept for the
// next run). Returns { binary, root } (root holds that commit's templates/ and dist/).
export function buildCommit(commit, envName) {
  if (process.env[envName]) {
    const binary = process.env[envName];
    return { binary, root: path.resolve(path.dirname(binary), "../../../..") };
  }
  const hash = execFileSync("git", ["-C", root, "rev-parse", "--short", commit], { encoding: "utf8" }).trim();
  const dir = path.join(os.tmpdir(), `orvane-build-${hash}`);
  const binary = path.join(dir, "build-release/src/core/main/orvane");
  if (!existsSync(binary)) {
    if (!existsSync(dir)) execFileSync("git", ["-C", root, "worktree", "add", "--detach", dir, hash], { stdio: "ignore" });
    execFileSync("cmake", ["-S", dir, "-B", path.join(dir, "build-release"), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
      "-DORVANE_TESTS=OFF", "-DORVANE_BENCH=OFF"], { stdio: "ignore" });
    execFileSync("cmake", ["--build", path.join(dir, "build-release"), "--target", "orvane"], { stdio: "inherit" });
  }
  return { binary, root: dir };
}

// The statements the server sends while `action` runs, one per line.
export async function captureStatements(database, action) {
  sql("SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1;");
  try {
    await action();
  } finally {
    sql("SET GLOBAL general_log = 0;");
  }
  const rows = sql(`SELECT command_type, REPLACE(REPLACE(CONVERT(argument USING utf8mb4), '\\n', ' '), '\\t', ' ')
                    FROM mysql.general_log WHERE command_type IN ('Query', 'Execute')
                    AND CONVERT(argument USING utf8mb4) NOT LIKE 'SET GLOBAL%' ORDER BY event_time`);
  const statements = rows.map(([, s]) => s).filter((s) => !/^(SELECT 1|SET NAMES|SET time_zone|SET SESSION)/i.test(s));
  const file = path.join(os.tmpdir(), `orvane-bench-${database}.sql`);
  writeFileSync(file, statements.join("\n") + "\n");
  return { file, statements };
}

// The replay baseline over `file`, as text or as prepared statements (the binary protocol
// the program uses); returns { units, seconds, meanMs, rate, idleKiB, peakKiB } (the
// replaying process's resident size before it connects, and its peak).
export async function replay(database, file, { threads, seconds, units, prepared = false }) {
  const sock = path.join(root, "var/mariadb.sock");
  const user = execFileSync("id", ["-un"], { encoding: "utf8" }).trim();
  const args = ["--socket", sock, "--user", user, "--db", database, "--statements", file, "--threads", String(threads),
    "--prepared", prepared ? "1" : "0"];
  if (units) args.push("--units", String(units));
  else args.push("--seconds", String(seconds));
  const out = await run(path.join(root, "build/bench/replay/sql_replay"), args);
  const [, u, s, m, idle, peak] = /units (\d+) seconds ([\d.]+) mean_ms ([\d.]+) idle_rss_kib (\d+) peak_rss_kib (\d+)/.exec(out);
  return { units: Number(u), seconds: Number(s), meanMs: Number(m), rate: Number(u) / Number(s),
    idleKiB: Number(idle), peakKiB: Number(peak) };
}

// Resident and peak memory of a process, in KiB.
export function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return { rss: Number(/VmRSS:\s+(\d+)/.exec(status)[1]), peak: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) };
}
