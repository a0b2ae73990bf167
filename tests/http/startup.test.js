// The start-up sequence of the real binary: its progress lines, the boot flags and the
// ways it stops.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import net from "node:net";
import { once } from "node:events";
import { readdirSync } from "node:fs";
import path from "node:path";
import { root, sql, startServer, form } from "../e2e/server.js";

const binary = process.env.ORVANE_BINARY || path.join(root, "build/src/core/main/orvane");
const messages = (stderr) => stderr.split("\n").filter(Boolean)
  .map((l) => { assert.match(l, /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /, l); return l.slice(20); });

function runToEnd(env) {
  return spawnSync(binary, [], { cwd: root, env: { ...process.env, ...env }, timeout: 20000, encoding: "utf8" });
}

test("with the defaults: start, migrate, load each template, listen", async () => {
  const server = await startServer();
  try {
    const lines = messages(server.stderr());
    const pages = lines.filter((l) => /^Load templates\/[^/]+\.tpl template$/.test(l));
    assert.equal(pages.length, readdirSync(path.join(root, "templates")).filter((f) => f.endsWith(".tpl")).length);
    assert.deepEqual(lines, ["Starting orvane...", "Automigrating...", ...pages, `orvane is listening to port ${server.port}...`]);
    assert.deepEqual(server.query("SELECT id, version FROM schema_version"), [["1", "2"]]);
    const sorted = [...pages].sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1));
    assert.deepEqual(pages, sorted, "templates are loaded in byte order");
    const tables = server.query("SHOW TABLES").map(([t]) => t).sort();
    assert.deepEqual(tables, ["activities", "administratives", "classes", "department_teachers", "departments", "directors",
      "import_batches", "imported_rows", "issues", "login_failures", "schema_version", "schools", "students", "subjects", "teacher_classes", "teacher_subjects", "teachers", "the_bosses",
      // the timetable's, beside them
      "timetable_constraints", "timetable_lessons", "timetable_rooms", "timetable_runs", "timetable_splits",
      "timetable_unavailabilities", "timetable_weeks"]);
  } finally {
    await server.stop();
  }
});

test("reset comes first, then migration; LogLevel 0 silences template lines only", async () => {
  const server = await startServer({ ORVANE_RESET_ON_BOOT: "true", ORVANE_LOG_LEVEL: "0", ORVANE_REGENERATE_ON_BOOT: "1" });
  try {
    assert.deepEqual(messages(server.stderr()), ["Starting orvane...", "Resetting the DB...", "Automigrating...",
      "Regenerate relations...", `orvane is listening to port ${server.port}...`]);
  } finally {
    await server.stop();
  }
});

test("no database reachable: only the first line, then the error and a failing status", () => {
  const run = runToEnd({ ORVANE_DB_CONNECTION: "root:x@tcp(127.0.0.1:1)/nowhere" });
  assert.notEqual(run.status, 0);
  const lines = messages(run.stderr);
  assert.equal(lines[0], "Starting orvane...");
  assert.equal(lines.length, 2, run.stderr);
  assert.ok(!lines.some((l) => l.includes("listening")));
});

test("bad settings stop the start with an error naming the variable", () => {
  const cases = [
    ["ORVANE_RESET_ON_BOOT", "yes", "ORVANE_RESET_ON_BOOT"],
    ["ORVANE_LOG_LEVEL", "high", "ORVANE_LOG_LEVEL"],
    ["ORVANE_DB_CONNECTION_OPTS", "charset=utf8mb4&colour=blue", "colour"],
    ["ORVANE_DB_CONNECTION_OPTS", "parseTime=False", "parseTime"],
    // The connection text holds a password: the error names the fault, not the text.
    ["ORVANE_DB_CONNECTION", "root:hunter2@nowhere", "invalid database connection"],
    // A settings template's placeholder, in any spelling, and no password at all.
    ...["change-me", "CHANGE_ME", "Change Me", "password", ""].map((p) => ["ORVANE_ADMIN_PASSWORD", p, "ORVANE_ADMIN_PASSWORD is empty or a placeholder"]),
  ];
  for (const [name, value, expected] of cases) {
    const run = runToEnd({ [name]: value });
    assert.notEqual(run.status, 0, name);
    assert.ok(run.stderr.includes(expected), `${name}: ${run.stderr}`);
    assert.ok(!run.stderr.includes("hunter2"), run.stderr);
  }
});

test("a port in use: the listening line still comes, then the error", async () => {
  const blocker = net.createServer();
  blocker.listen(0, "127.0.0.1");
  await once(blocker, "listening");
  const { port } = blocker.address();
  const database = `orvane_port_${process.pid}`;
  sql(`CREATE DATABASE IF NOT EXISTS \`${database}\``);
  try {
    const dsn = execFileSync(path.join(root, "scripts/db"), ["dsn", database]).toString().trim();
    const run = runToEnd({ ORVANE_DB_CONNECTION: dsn, ORVANE_LISTEN_ADDRESS: `127.0.0.1:${port}`, ORVANE_LOG_LEVEL: "0" });
    assert.notEqual(run.status, 0);
    const lines = messages(run.stderr);
    assert.equal(lines.at(-2), `orvane is listening to port ${port}...`);
    assert.match(lines.at(-1), /in use/i);
  } finally {
    blocker.close();
    sql(`DROP DATABASE IF EXISTS \`${database}\``);
  }
});

test("a password that only contains a placeholder's word is a password, and the developer default works", async () => {
  for (const password of ["change-me-to-4-horses", undefined]) {
    const env = password === undefined ? { ORVANE_ADMIN_PASSWORD: undefined } : { ORVANE_ADMIN_PASSWORD: password };
    const server = await startServer(env);
    try {
      const login = await fetch(`${server.baseURL}/login`, { method: "POST", redirect: "manual",
        ...form({ username: "admin", password: password ?? "plovu" }) });
      assert.equal(login.status, 303);
    } finally {
      await server.stop();
    }
  }
});

test("a database whose schema is newer than the program stops the start before anything is changed", () => {
  const database = `orvane_newer_${process.pid}`;
  sql(`CREATE DATABASE \`${database}\``);
  try {
    sql("CREATE TABLE schema_version (id TINYINT UNSIGNED PRIMARY KEY, version INT NOT NULL); INSERT INTO schema_version VALUES (1, 3)", database);
    const dsn = execFileSync(path.join(root, "scripts/db"), ["dsn", database]).toString().trim();
    const run = runToEnd({ ORVANE_DB_CONNECTION: dsn, ORVANE_RESET_ON_BOOT: "true" });
    assert.equal(run.status, 1);
    assert.deepEqual(messages(run.stderr), ["Starting orvane...", "the database's schema is of version 3, newer than this " +
      "program's 2: start the newer program, or restore the backup taken before the upgrade and then start this one"]);
    assert.deepEqual(sql("SHOW TABLES", database), [["schema_version"]]);
  } finally {
    sql(`DROP DATABASE IF EXISTS \`${database}\``);
  }
});
