// How the cost of /subjects and /teachers grows with the rows they list: at each size
// (100, 1,000, 10,000 and 100,000 teachers, subjects and classes) a fresh server per page,
// measured at one connection beside the same statements sent directly through the client
// library (bench/replay, prepared, as the program sends them). Per page and per size:
// statements (the database server's status counters), time per row, bytes per row (the
// HTTP reply, and what the database server sent), and resident memory of both processes.
//   node bench/curve/run.mjs [seconds] [sizes]      e.g. node bench/curve/run.mjs 3 100,1000
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { root, sql, startServer, loggedIn } from "../../tests/e2e/server.js";
import { captureStatements, replay, memory } from "../lib.mjs";

const seconds = Number(process.argv[2] || 3);
const sizes = (process.argv[3] || "100,1000,10000,100000").split(",").map(Number);
const pages = ["subjects", "teachers"];
// A step is flat when the time per row grows by at most this much from one size to the
// next, ten times larger: what this shared machine's noise allows.
const flatStep = 1.25;

// Runs a long SQL script on `database` through the client's standard input.
const script = (text, database) =>
  execFileSync(path.join(root, "scripts/db"), ["sql", database], { input: text, maxBuffer: 1 << 24 });

// n teachers, subjects and classes; teacher i teaches subjects i, i+1, i+2 in classes
// i, i+1, i+2 (wrapping round), so every subject has three teachers and every teacher
// three classes and three subjects. Multi-row INSERTs of 5,000 rows each.
function seed(database, n) {
  const batch = 5000;
  const statements = [];
  const insert = (head, count, row) => {
    for (let at = 0; at < count; at += batch) {
      const values = [];
      for (let i = at; i < Math.min(count, at + batch); i++) values.push(row(i));
      statements.push(`INSERT INTO ${head} VALUES ${values.join(",")};`);
    }
  };
  const near = (i, k) => ((i + k) % n) + 1;
  insert("teachers (name, surname, username, email, hours, curr_hours, created_at, updated_at)", n,
    (i) => `('Name${i}','Surname${i}','name${i}.surname${i}','name${i}.surname${i}@example.org',18,${12 + (i % 10)},NOW(),NOW())`);
  insert("subjects (name, created_at, updated_at)", n, (i) => `('Subject ${i}',NOW(),NOW())`);
  insert("classes (name, created_at, updated_at)", n, (i) => `('${1 + (i % 5)}${String.fromCharCode(65 + (i % 26))} ${i}',NOW(),NOW())`);
  for (const join of ["teacher_classes (teacher_id, class_id)", "teacher_subjects (teacher_id, subject_id)"])
    insert(join, 3 * n, (j) => `(${Math.floor(j / 3) + 1},${near(Math.floor(j / 3), j % 3)})`);
  const started = process.hrtime.bigint();
  script(statements.join("\n"), database);
  return Number(process.hrtime.bigint() - started) / 1e9;
}

// The database server's counters of statements and bytes; `since` gives the change since
// an earlier reading, less what reading them costs.
const counterNames = ["Questions", "Com_stmt_execute", "Bytes_sent"];
const counters = () => Object.fromEntries(
  sql(`SHOW GLOBAL STATUS WHERE Variable_name IN (${counterNames.map((n) => `'${n}'`).join(",")})`)
    .map(([name, value]) => [name, Number(value)]));
const readingCost = (() => {
  const a = counters(), b = counters();
  return Object.fromEntries(counterNames.map((n) => [n, b[n] - a[n]]));
})();
const since = (before) => {
  const now = counters();
  return Object.fromEntries(counterNames.map((n) => [n, now[n] - before[n] - readingCost[n]]));
};

// The processor time a process has used, user and system, in microseconds.
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"]));
const cpuMicros = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 1e6 / ticksPerSecond;
};

// The page at one connection, then its statements sent directly.
async function measure(server, database, page, rows) {
  const url = `${server.baseURL}/${page}`;
  const cookie = loggedIn();
  const get = async () => {
    const started = process.hrtime.bigint();
    const reply = await fetch(url, { headers: { cookie } });
    const body = await reply.text();
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    if (reply.status !== 200) throw new Error(`${url} answered ${reply.status}`);
    const listed = body.split(`/update"`).length - 1;
    if (listed !== rows) throw new Error(`${url} listed ${listed} of ${rows} rows`);
    return { ms, bytes: Buffer.byteLength(body) };
  };

  const idle = memory(server.pid).rss;
  writeFileSync(`/proc/${server.pid}/clear_refs`, "5");  // restart the peak from here
  const { file, statements } = await captureStatements(database, get);
  const afterOne = memory(server.pid);
  let requests = 0, ms = 0, bytes = 0;
  const before = counters();
  const cpuBefore = cpuMicros(server.pid);
  while (requests < 3 || ms < seconds * 1000) {
    const one = await get();
    requests++, ms += one.ms, bytes = one.bytes;
  }
  const cpu = cpuMicros(server.pid) - cpuBefore;
  const db = since(before);
  const after = memory(server.pid);

  const directBefore = counters();
  const direct = await replay(database, file, { threads: 1, seconds, prepared: true });
  const directDB = since(directBefore);
  return {
    page, rows, captured: statements.length,
    statements: db.Questions / requests, directStatements: directDB.Com_stmt_execute / direct.units,
    usPerRow: (ms / requests) * 1000 / rows, directUsPerRow: direct.meanMs * 1000 / rows,
    cpuUsPerRow: cpu / requests / rows,
    httpBytesPerRow: bytes / rows,
    dbBytesPerRow: db.Bytes_sent / requests / rows, directDBBytesPerRow: directDB.Bytes_sent / direct.units / rows,
    idleMiB: idle / 1024, peakOneMiB: afterOne.peak / 1024, peakMiB: after.peak / 1024,
    peakOneBytesPerRow: (afterOne.peak - idle) * 1024 / rows,
    directPeakMiB: direct.peakKiB / 1024, directPeakBytesPerRow: (direct.peakKiB - direct.idleKiB) * 1024 / rows,
    requests, units: direct.units,
  };
}

const results = [];
for (const rows of sizes) {
  const first = await startServer({ ORVANE_LOG_LEVEL: "0" });
  try {
    const took = seed(first.database, rows);
    console.log(`${rows} rows of each table seeded in ${took.toFixed(2)} s`);
    const dsn = execFileSync(path.join(root, "scripts/db"), ["dsn", first.database]).toString().trim();
    for (const page of pages) {
      const server = page === pages[0] ? first
        : await startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_DB_CONNECTION: dsn });
      try {
        const r = await measure(server, first.database, page, rows);
        results.push(r);
        console.log(JSON.stringify(r));
      } finally {
        if (server !== first) await server.stop();
      }
    }
  } finally {
    await first.stop();
  }
}

// Markdown tables, one line per page and size; a step compares a size with the one before.
const fixed = (x, digits = 1) => x.toLocaleString("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits });
const step = (r, key) => {
  const prev = results.find((p) => p.page === r.page && p.rows * 10 === r.rows);
  return prev ? fixed(r[key] / prev[key], 2) : "";
};
console.log("\n| page | rows | statements: page / direct | µs per row: page / direct | page / direct | step: page / direct | server CPU µs per row (step) |");
console.log("|---|---|---|---|---|---|---|");
for (const r of results)
  console.log(`| /${r.page} | ${r.rows.toLocaleString("en-US")} | ${fixed(r.statements)} / ${fixed(r.directStatements)} | ` +
    `${fixed(r.usPerRow, 2)} / ${fixed(r.directUsPerRow, 2)} | ${fixed(r.usPerRow / r.directUsPerRow, 2)} | ` +
    `${step(r, "usPerRow")} / ${step(r, "directUsPerRow")} | ${fixed(r.cpuUsPerRow, 2)}${step(r, "cpuUsPerRow") && ` (${step(r, "cpuUsPerRow")})`} |`);
console.log("\n| page | rows | bytes per row: HTTP reply / database, page / database, direct | RSS MiB: server idle / peak of one request / of all / direct peak | peak bytes per row above idle: one request / direct |");
console.log("|---|---|---|---|---|");
for (const r of results)
  console.log(`| /${r.page} | ${r.rows.toLocaleString("en-US")} | ${fixed(r.httpBytesPerRow, 0)} / ${fixed(r.dbBytesPerRow, 0)} / ${fixed(r.directDBBytesPerRow, 0)} | ` +
    `${fixed(r.idleMiB)} / ${fixed(r.peakOneMiB)} / ${fixed(r.peakMiB)} (${r.requests} requests) / ${fixed(r.directPeakMiB)} | ` +
    `${fixed(r.peakOneBytesPerRow, 0)} / ${fixed(r.directPeakBytesPerRow, 0)} |`);

const steep = results.filter((r) => {
  const prev = results.find((p) => p.page === r.page && p.rows * 10 === r.rows);
  return prev && r.usPerRow / prev.usPerRow > flatStep;
});
console.log(steep.length
  ? `\nsteps steeper than ${flatStep} per row: ${steep.map((r) => `/${r.page} at ${r.rows}`).join(", ")}`
  : `\nevery step within ${flatStep} of the time per row before it: flat`);
