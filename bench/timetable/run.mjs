// The timetable generator against fet-cl on the same machine in the same run: the five
// Italian schools of fet-data, each with 3 seeds, then synthetic tight schools of 10, 25,
// 50 and 100 classes. For each run: the wall time to a timetable holding every constraint
// of weight 100, the broken soft weight then and at the end of the budget, and peak RSS.
// fet-cl stops at its first complete timetable, so its figures then and at the end are
// the same; it does not always keep its own time limit, so the wall clock is limited too.
//   node bench/timetable/run.mjs [seconds] [seeds] [italian|curve]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { school } from "./synthetic.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const binary = process.env.ORVANE_BINARY || path.join(root, "build/src/core/main/orvane");
const seconds = Number(process.argv[2] || 60);
const seeds = Number(process.argv[3] || 3);
const only = process.argv[4];
const italy = "/usr/share/doc/fet-data/examples/FET-5-official/Italy";
const italian = [
  "2007/simple/simpler-Italian.fet", "2007/difficult/highschool-Ancona.fet",
  "2009/liceo-scientifico.fet", "2010/Liceo-2010.fet", "2010/base2010-23.fet",
].map((f) => path.join(italy, f));

// Runs a program under GNU time; returns its output, status, wall seconds and peak RSS.
function timed(program, args, limit) {
  const out = spawnSync("timeout", ["-k", "5", String(limit), "/usr/bin/time", "-f", "%e %M", program, ...args],
    { encoding: "utf8", maxBuffer: 1 << 26 });
  const lines = out.stderr.trim().split("\n");
  const [wall, rssKb] = (lines.at(-1) || "").split(" ").map(Number);
  return { stdout: out.stdout, stderr: out.stderr, status: out.status, wall, rssMiB: rssKb / 1024 };
}

function ours(file, seed) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-bench-"));
  const r = timed(binary, ["timetable", "generate", file, "--seconds", String(seconds), "--seed", String(seed), "--out", dir],
    seconds + 60);
  rmSync(dir, { recursive: true, force: true });
  const line = r.stdout.trim().split("\n").at(-1);
  if (!line || !line.startsWith("{")) return { ok: false, wall: r.wall, rssMiB: r.rssMiB, error: r.stderr.slice(-400) };
  const f = JSON.parse(line);
  return {
    ok: f.hardBroken === 0, toFeasible: f.secondsToFeasible, softThen: f.softAtFeasible, softEnd: f.softBroken,
    hardEnd: f.hardBroken, wall: r.wall, rssMiB: r.rssMiB,
  };
}

function fet(file, seed) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-bench-fet-"));
  const s = [seed, seed + 1, seed + 2, seed + 3, seed + 4, seed + 5].map(String);
  const r = timed("fet-cl", [`--inputfile=${file}`, `--outputdir=${dir}`, `--timelimitseconds=${seconds}`, "--htmllevel=0",
    `--randomseeds10=${s[0]}`, `--randomseeds11=${s[1]}`, `--randomseeds12=${s[2]}`,
    `--randomseeds20=${s[3]}`, `--randomseeds21=${s[4]}`, `--randomseeds22=${s[5]}`], seconds + 30);
  const name = path.basename(file, ".fet");
  const conflicts = path.join(dir, "timetables", name, `${name}_soft_conflicts.txt`);
  const result = existsSync(path.join(dir, "logs/result.txt")) ? readFileSync(path.join(dir, "logs/result.txt"), "utf8") : "";
  let soft = NaN;
  if (existsSync(conflicts)) soft = Number(/Total soft conflicts: ([\d.]+)/.exec(readFileSync(conflicts, "utf8"))?.[1]);
  rmSync(dir, { recursive: true, force: true });
  return { ok: result.includes("Simulation successful") && r.status === 0, toFeasible: r.wall, softThen: soft, softEnd: soft, wall: r.wall, rssMiB: r.rssMiB };
}

// A run that found nothing counts as Infinity, so it weighs on the median.
const median = (xs) => {
  const v = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : x === Infinity ? `> ${seconds}` : "—");

function compare(label, file, runs) {
  const rows = { ours: [], fet: [] };
  for (let seed = 1; seed <= runs; seed++) {
    // Each seed in the other order from the last, so a drift of the machine's load weighs on both.
    const pair = seed % 2 ? [["ours", ours], ["fet", fet]] : [["fet", fet], ["ours", ours]];
    for (const [who, run] of pair) {
      const r = run(file, seed);
      rows[who].push(r);
      console.error(`${label} seed ${seed} ${who}: ${JSON.stringify(r)}`);
    }
  }
  const summary = (rs) => ({
    solved: rs.filter((r) => r.ok).length,
    toFeasible: median(rs.map((r) => (r.ok ? r.toFeasible : Infinity))),
    softThen: median(rs.filter((r) => r.ok).map((r) => r.softThen)),
    softEnd: median(rs.filter((r) => r.ok).map((r) => r.softEnd)),
    rssMiB: Math.max(...rs.map((r) => r.rssMiB || 0)),
  });
  const o = summary(rows.ours), f = summary(rows.fet);
  console.log(`| ${label} | ${o.solved}/${runs} | ${f.solved}/${runs} | ${fmt(o.toFeasible, 2)} | ${fmt(f.toFeasible, 2)} | ` +
    `${Number.isFinite(o.toFeasible / f.toFeasible) ? (o.toFeasible / f.toFeasible).toFixed(2) : "—"} | ${fmt(o.softThen, 2)} | ${fmt(o.softEnd, 2)} | ${fmt(f.softEnd, 2)} | ` +
    `${fmt(o.rssMiB, 0)} | ${fmt(f.rssMiB, 0)} |`);
}

const header = () => {
  console.log(`\n${seconds} s budget, ${seeds} seed(s), ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
  console.log("| school | ours solved | fet-cl solved | ours s to all musts (median) | fet-cl s | ratio | ours soft then | " +
    "ours soft at end | fet-cl soft | ours peak RSS MiB | fet-cl peak RSS MiB |");
  console.log("|---|---|---|---|---|---|---|---|---|---|---|");
};

if (!existsSync(binary)) throw new Error(`${binary} is not built`);
execFileSync("fet-cl", ["--help"], { stdio: "ignore" });
if (only !== "curve") {
  header();
  for (const file of italian) compare(path.basename(file, ".fet"), file, seeds);
}
if (only !== "italian") {
  header();
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-curve-"));
  for (const classes of [10, 25, 50, 100]) {
    const file = path.join(dir, `tight-${classes}.fet`);
    writeFileSync(file, school(classes));
    compare(`tight ${classes} classes`, file, 1);
  }
  rmSync(dir, { recursive: true, force: true });
}
