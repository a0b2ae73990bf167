// The HTTP server against its baselines, all measured in this run with wrk, in interleaved
// repeats so that a machine busy with other work weighs on each alike:
// - a 2 KB static file at 1, 64 and 256 connections: this program against Go's net/http
//   file server (bench/http/static.go) and against the program before handlers had a
//   worker pool (commit c575663); goals: at least 1.5x Go at 64 and 256, at least 1x the
//   old program;
// - GET /subjects (100 subjects of 3 teachers) and GET /teachers (200 teachers) at 64
//   connections against main; goal: at least 0.95x;
// - GET /teachers at 1,024 connections for a minute: no errors, and a 99th percentile
//   within 4x that at 64 connections.
// Every program is an optimised build (this tree's build-release/, the others built once
// in worktrees of their own under the temporary directory, or named by
// $ORVANE_PREPOOL_BINARY and $ORVANE_MAIN_BINARY).
//   node bench/http/run.mjs [seconds] [repeats] [seconds at 1,024 connections]
import { execFileSync, spawn } from "node:child_process";
import { cpSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { root, startServer, loggedIn } from "../../tests/e2e/server.js";
import { buildCommit, wrk } from "../lib.mjs";

const seconds = Number(process.argv[2] || 5);
const repeats = Number(process.argv[3] || 3);
const longSeconds = Number(process.argv[4] || 60);
const cookie = loggedIn();
const work = mkdtempSync(path.join(tmpdir(), "orvane-bench-http-"));
const css = "body { margin: 0; }\n".repeat(103).slice(0, 2048);

execFileSync(path.join(root, "scripts/build"), ["--release"], { stdio: "inherit" });
const builds = {
  orvane: { binary: path.join(root, "build-release/src/core/main/orvane"), root },
  prepool: buildCommit("c575663", "ORVANE_PREPOOL_BINARY"),
  main: buildCommit("main", "ORVANE_MAIN_BINARY"),
};

// A working directory for one build: its own templates, its static files and the 2 KB file.
function site(name, buildRoot) {
  const dir = path.join(work, name);
  cpSync(path.join(buildRoot, "dist"), path.join(dir, "dist"), { recursive: true });
  writeFileSync(path.join(dir, "dist/site.css"), css);
  symlinkSync(path.join(buildRoot, "templates"), path.join(dir, "templates"));
  return dir;
}

const values = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join(",");
const seed = `INSERT INTO subjects (name, created_at, updated_at) VALUES ${values(100, (i) => `('Subject ${i}', NOW(), NOW())`)};
  INSERT INTO teachers (name, surname, username, created_at, updated_at) VALUES ${values(300, (i) => `('Name${i}', 'Surname${i}', 'name${i}.surname${i}', NOW(), NOW())`)};
  INSERT INTO teacher_subjects (subject_id, teacher_id) VALUES ${values(300, (i) => `(${Math.ceil(i / 3)}, ${i})`)};`;
// 200 of the 300 teachers stay: the teachers page of a school.
const trim = "UPDATE teachers SET deleted_at = NOW() WHERE id > 200;";

const servers = {};
let goServer;
try {
  for (const [name, build] of Object.entries(builds)) {
    servers[name] = await startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_MAX_CONNECTIONS_PER_ADDRESS: "0" },
      { binary: build.binary, cwd: site(name, build.root), accessLines: false });
    servers[name].query(seed + trim);
  }
  const goBinary = path.join(work, "static_go");
  execFileSync("go", ["build", "-o", goBinary, path.join(root, "bench/http/static.go")],
    { env: { ...process.env, GOCACHE: path.join(work, "gocache"), GO111MODULE: "off" }, stdio: "inherit" });
  goServer = spawn(goBinary, [path.join(work, "orvane/dist")], { stdio: ["ignore", "ignore", "pipe"] });
  const goPort = await new Promise((resolve, reject) => {
    let text = "";
    goServer.stderr.on("data", (d) => {
      text += d;
      const m = /port (\d+)/.exec(text);
      if (m) resolve(m[1]);
    });
    goServer.on("exit", (code) => reject(new Error(`static_go exited with ${code}: ${text}`)));
  });
  const urls = {
    orvane: `${servers.orvane.baseURL}/site.css`,
    go: `http://127.0.0.1:${goPort}/site.css`,
    prepool: `${servers.prepool.baseURL}/site.css`,
  };

  // Sums over the repeats of requests a second, by case and program.
  const sums = {};
  const add = (key, name, r) => {
    sums[key] ??= {};
    sums[key][name] ??= { rps: 0, failures: 0 };
    sums[key][name].rps += r.rps;
    sums[key][name].failures += r.errors + r.non2xx;
  };
  for (let repeat = 0; repeat < repeats; repeat++) {
    for (const connections of [1, 64, 256]) {
      for (const [name, url] of Object.entries(urls)) {
        add(`static c=${connections}`, name, await wrk(url, { connections, seconds, cookie: "" }));
      }
    }
    for (const page of ["/subjects", "/teachers"]) {
      for (const name of ["orvane", "main"]) {
        add(`${page} c=64`, name, await wrk(servers[name].baseURL + page, { connections: 64, seconds, cookie }));
      }
    }
  }
  for (const [key, by] of Object.entries(sums)) {
    const rps = (name) => by[name].rps / repeats;
    const failures = Object.values(by).reduce((a, b) => a + b.failures, 0);
    const others = Object.keys(by).filter((n) => n !== "orvane");
    console.log(`${key}: orvane ${rps("orvane").toFixed(0)} req/s; ` +
      others.map((n) => `${n} ${rps(n).toFixed(0)} req/s, ratio ${(rps("orvane") / rps(n)).toFixed(2)}`).join("; ") +
      `; failures ${failures}`);
  }

  // Many connections on one page: errors, and the tail against that of 64 connections.
  const url = `${servers.orvane.baseURL}/teachers`;
  const few = await wrk(url, { connections: 64, seconds: Math.max(seconds, 10), cookie });
  const many = await wrk(url, { connections: 1024, seconds: longSeconds, cookie });
  console.log(`/teachers c=64: ${few.rps.toFixed(0)} req/s, p99 ${few.p99Ms.toFixed(1)} ms; ` +
    `c=1024 for ${longSeconds} s: ${many.rps.toFixed(0)} req/s, p99 ${many.p99Ms.toFixed(1)} ms, ` +
    `errors ${many.errors}, non-2xx ${many.non2xx}; p99 ratio ${(many.p99Ms / few.p99Ms).toFixed(2)} (goal <= 4)`);
} finally {
  goServer?.kill();
  await Promise.all(Object.values(servers).map((s) => s.stop()));
  rmSync(work, { recursive: true, force: true });
}
