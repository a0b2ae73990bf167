// Several Orvane processes on a Galera cluster, started by scripts/cluster on loopback:
// one login works on every process, concurrent writes through different processes keep
// the bookkeeping right and lose nothing acknowledged, and losing a database node under
// load (stopped, or killed and rejoining by a full copy) costs at most a few seconds.
// Skipped where the cluster's packages are missing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { root, form } from "../e2e/server.js";

const tools = ["/usr/lib/galera/libgalera_smm.so", "/usr/sbin/haproxy", "/usr/sbin/nginx"];
const missing = tools.filter((t) => !existsSync(t));
const skip = missing.length ? `not installed: ${missing.join(", ")}` : false;

const dir = skip ? "" : mkdtempSync(path.join(os.tmpdir(), "orvane-cluster-"));
const cluster = (...args) => execFileSync(path.join(root, "scripts/cluster"), args, {
  env: { ...process.env, ORVANE_CLUSTER_DIR: dir, ORVANE_BINARY: process.env.ORVANE_BINARY || path.join(root, "build/src/core/main/orvane") },
  stdio: ["ignore", "pipe", "inherit"],
}).toString();
// The same, without holding the clients up meanwhile.
const clusterAsync = (...args) => promisify(execFile)(path.join(root, "scripts/cluster"), args, {
  env: { ...process.env, ORVANE_CLUSTER_DIR: dir, ORVANE_BINARY: process.env.ORVANE_BINARY || path.join(root, "build/src/core/main/orvane") },
});
// Rows of a query on node 1, as arrays of text.
const sql = (statement) => execFileSync("mariadb", ["--no-defaults", "-S", path.join(dir, "node1/mariadb.sock"), "-N", "-B", "-e", statement, "orvane"])
  .toString().split("\n").filter(Boolean).map((l) => l.split("\t"));
const nodeStatus = (n, name) => execFileSync("mariadb", ["--no-defaults", "-S", path.join(dir, `node${n}/mariadb.sock`), "-N", "-B", "-e", `SHOW STATUS LIKE '${name}'`])
  .toString().trim().split("\t")[1];

let env, nginx, processes, cookie;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  if (skip) return;
  cluster("start");
  env = Object.fromEntries(cluster("env").trim().split("\n").map((l) => l.split(/=(.*)/s).slice(0, 2)));
  nginx = `http://127.0.0.1:${env.NGINX_PORT}`;
  processes = [1, 2, 3].map((n) => `http://127.0.0.1:${env[`ORVANE${n}_PORT`]}`);
}, { timeout: 600_000 });

after(() => {
  if (skip) return;
  try { cluster("stop"); } finally { rmSync(dir, { recursive: true, force: true }); }
}, { timeout: 120_000 });

const call = (base, target, { method = "GET", fields, headers = {} } = {}) => fetch(base + target, {
  method,
  redirect: "manual",
  signal: AbortSignal.timeout(20_000),
  ...(fields ? form(fields) : {}),
  headers: { ...(cookie ? { cookie } : {}), ...(fields ? form(fields).headers : {}), ...headers },
});

async function create(base, target, fields) {
  const reply = await call(base, target, { method: "POST", fields });
  assert.equal(reply.status, 303, `${target}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}

test("one login through nginx works on every process, and a write through one shows on the others", { skip, timeout: 60_000 }, async () => {
  const login = await fetch(`${nginx}/login`, { method: "POST", redirect: "manual", ...form({ username: "admin", password: "plovu" }) });
  assert.equal(login.status, 303);
  cookie = login.headers.get("set-cookie").split(";")[0];
  for (const base of [...processes, nginx, nginx, nginx]) assert.equal((await call(base, "/teachers")).status, 200, base);
  const id = await create(processes[0], "/subjects/add", { Name: "Geografia" });
  for (const base of processes) assert.match(await (await call(base, `/subjects/${id}`)).text(), /Geografia/, base);
  for (const base of processes) assert.equal(await (await fetch(`${base}/healthz`)).text(), "ok\n");
});

// Eight clients add, move and delete activities of the same teachers, each through one
// process. Each activity's name is unique ("K<client> S <n>h"), so an acknowledged one
// can be found afterwards. An activity whose last request failed is uncertain: the
// failure may have come before or after its commit.
const clients = 8;
let teachers = [], classes = [], subjects = [];
const ledger = new Map();  // name -> { client, id, teacher, live, certain }
const outcomes = [];       // { at, ok, conflict, text }
const added = Array(clients).fill(0);  // activities each client has added, over both runs

async function activityIDs(base) {
  const page = await (await call(base, "/activities")).text();
  const ids = new Map();
  for (const row of page.split("<tr").slice(1)) {
    const name = /<th scope="row">([^<]*)<\/th>/.exec(row), id = /\/activities\/(\d+)\/update/.exec(row);
    if (name && id) ids.set(name[1], Number(id[1]));
  }
  return ids;
}

async function client(c, until) {
  const base = processes[c % processes.length];
  const pick = (list) => list[Math.floor(Math.random() * list.length)];
  const failedWith = async (reply) => {
    const text = await reply.text();
    return { ok: false, conflict: /Deadlock/i.test(text), text: `${reply.status} ${text.split("\n")[0].slice(0, 200)}` };
  };
  while (Date.now() < until) {
    const live = [...ledger.values()].filter((a) => a.client === c && a.live && a.certain);
    const op = live.length < 5 ? "add" : pick(["add", "move", "move", "delete"]);
    let entry, result = { ok: false, conflict: false };
    try {
      if (op === "add") {
        // Weekly hours go up to 40: each 40 adds of a client take the next subject, so that
        // an activity's name (class, subject, hours) stays unique.
        const n = ++added[c], k = Math.floor((n - 1) / 40), hours = (n - 1) % 40 + 1;
        const name = `K${c} S${k} ${hours}h`;
        entry = { client: c, id: 0, teacher: pick(teachers), live: true, certain: false };
        ledger.set(name, entry);
        const reply = await call(base, "/activities/add", { method: "POST",
          fields: { class_id: classes[c], subject_id: subjects[k], teacher_id: entry.teacher, Hours: hours } });
        result = reply.status === 303 ? { ok: true } : await failedWith(reply);
      } else {
        entry = pick(live);
        if (!entry.id) {
          const ids = await activityIDs(base);
          for (const [name, a] of ledger) if (ids.has(name)) a.id = ids.get(name);
          if (!entry.id) continue;
        }
        if (op === "move") {
          const teacher = pick(teachers.filter((t) => t !== entry.teacher));
          const reply = await call(base, `/activities/${entry.id}/update`, { method: "POST", fields: { teacher_id: teacher } });
          result = reply.status === 303 ? { ok: true } : await failedWith(reply);
          if (result.ok) entry.teacher = teacher;
        } else {
          const reply = await call(base, `/activities/${entry.id}/delete`, { method: "DELETE" });
          result = reply.status === 200 ? { ok: true } : await failedWith(reply);
          if (result.ok) entry.live = false;
        }
      }
    } catch (e) {
      result = { ok: false, conflict: false, text: String(e) };
    }
    outcomes.push({ at: Date.now(), ...result });
    entry.certain = result.ok;
  }
}

function checkLedger() {
  const live = new Map(sql("SELECT name, teacher_id FROM activities WHERE deleted_at IS NULL").map(([n, t]) => [n, Number(t)]));
  let checked = 0;
  for (const [name, a] of ledger) {
    if (!a.certain) continue;
    checked++;
    if (a.live) {
      assert.ok(live.has(name), `acknowledged activity ${name} is missing`);
      assert.equal(live.get(name), a.teacher, `acknowledged move of ${name} is lost`);
    } else {
      assert.ok(!live.has(name), `acknowledged delete of ${name} is undone`);
    }
  }
  return checked;
}

async function checkHours() {
  const reload = await call(nginx, "/?reload_issues=true");
  assert.equal(reload.status, 303);
  const rows = sql(`SELECT t.id, t.curr_hours, COALESCE(SUM(a.hours), 0) FROM teachers t
    LEFT JOIN activities a ON a.teacher_id = t.id AND a.deleted_at IS NULL
    WHERE t.deleted_at IS NULL GROUP BY t.id, t.curr_hours`);
  for (const [id, curr, sum] of rows) assert.equal(Number(curr), Number(sum), `teacher ${id}: CurrHours ${curr}, activities ${sum}`);
}

// Write conflicts the processes met so far, each written as a database error line; a
// conflict is a failure only once a transaction ran out of attempts.
const conflictsMet = () => [1, 2, 3].reduce((n, p) =>
  n + (readFileSync(path.join(dir, `orvane${p}.log`), "utf8").match(/\(Error 1213 /g) ?? []).length, 0);

function summary(from, to) {
  const span = outcomes.filter((o) => o.at >= from && o.at < to);
  const failed = span.filter((o) => !o.ok);
  const others = [...new Set(failed.filter((o) => !o.conflict).map((o) => o.text))].slice(0, 5);
  return { requests: span.length, failed: failed.length, conflicts: failed.filter((o) => o.conflict).length, others };
}

test("8 clients writing through 3 processes for 30 s: hours add up, nothing acknowledged is lost", { skip, timeout: 180_000 }, async (t) => {
  assert.ok(cookie, "logged in");
  for (let i = 0; i < 4; i++) teachers.push(await create(processes[i % 3], "/teachers/add", { Name: `Docente${i}`, Surname: "Carico" }));
  for (let c = 0; c < clients; c++) classes.push(await create(processes[c % 3], "/classes/add", { Name: `K${c}` }));
  for (let k = 0; k < 100; k++) subjects.push(await create(processes[k % 3], "/subjects/add", { Name: `S${k}` }));
  const from = Date.now(), conflictsBefore = conflictsMet();
  await Promise.all(Array.from({ length: clients }, (_, c) => client(c, from + 30_000)));
  const figures = summary(from, Date.now());
  t.diagnostic(`load: ${JSON.stringify(figures)}; write conflicts met: ${conflictsMet() - conflictsBefore}`);
  assert.ok(figures.requests - figures.failed > 100, JSON.stringify(figures));
  t.diagnostic(`acknowledged activities checked: ${checkLedger()}`);
  await checkHours();
});

test("stopping one Galera node under load: a few seconds of failures at most, nothing lost, the node rejoins", { skip, timeout: 300_000 }, async (t) => {
  assert.ok(subjects.length, "the load test ran");
  const from = Date.now(), stopAt = from + 5_000, end = from + 30_000, conflictsBefore = conflictsMet();
  const load = Promise.all(Array.from({ length: clients }, (_, c) => client(c, end)));
  await sleep(stopAt - Date.now());
  cluster("node", "stop", "2");
  const stopped = Date.now();
  await load;
  // Failures of reaching a database, after the node went away: connection errors, and a
  // leaving node's refusal (1047) or shutdown (1053).
  const unreachable = (o) => !o.ok && /Error (1047|1053|2002|2003|2006|2013)\b|fetch failed|abort/i.test(o.text ?? "");
  const outage = outcomes.filter((o) => o.at >= stopped && unreachable(o));
  const lastOutage = outage.length ? (outage.at(-1).at - stopped) / 1000 : 0;
  const settled = summary(stopped + 10_000, end);
  t.diagnostic(`before the stop: ${JSON.stringify(summary(from, stopped))}; after: ${JSON.stringify(summary(stopped, end))}; ` +
    `last failure ${lastOutage} s after the stop; write conflicts met: ${conflictsMet() - conflictsBefore}`);
  assert.ok(settled.requests > 50, JSON.stringify(settled));
  const stillFailing = outage.filter((o) => o.at >= stopped + 10_000);
  assert.equal(stillFailing.length, 0, `databases still unreachable 10 s after the stop: ${JSON.stringify(stillFailing.slice(0, 3))}`);
  t.diagnostic(`acknowledged activities checked: ${checkLedger()}`);
  await checkHours();

  const rejoining = Date.now();
  cluster("node", "start", "2");
  t.diagnostic(`node 2 back and Synced ${(Date.now() - rejoining) / 1000} s after its start`);
  assert.equal(nodeStatus(2, "wsrep_cluster_size"), "3");
  assert.equal(nodeStatus(2, "wsrep_local_state_comment"), "Synced");
  const count = "SELECT COUNT(*) FROM orvane.activities";
  const onNode2 = execFileSync("mariadb", ["--no-defaults", "-S", path.join(dir, "node2/mariadb.sock"), "-N", "-B", "-e", count]).toString().trim();
  assert.equal(onNode2, sql(count)[0][0], "node 2 caught up with the writes it missed");
});

// The kill stalls every write for Galera's suspect timeout; failures must end within 5 s.
// The rejoin by a full copy makes a node a donor, which haproxy's check takes out: no stall
// like the handshake-only check's (about 50 s); its few failures are reported.
test("a node killed under load, then rejoining by a full copy under load: short failures and stalls, nothing lost", { skip, timeout: 600_000 }, async (t) => {
  assert.ok(subjects.length, "the load test ran");
  const from = Date.now(), conflictsBefore = conflictsMet();
  let loading = true;
  const load = Promise.all(Array.from({ length: clients }, async (_, c) => { while (loading) await client(c, Date.now() + 1000); }));
  await sleep(5_000);
  cluster("node", "kill", "3");
  const killed = Date.now();
  await sleep(15_000);
  // Started again at once after the kill's dust settled, having forgotten its position:
  // it rejoins by a full copy (rsync) from a donor, while the clients go on.
  rmSync(path.join(dir, "node3/data/grastate.dat"), { force: true });
  const restarted = Date.now();
  await clusterAsync("node", "start", "3");
  const synced = Date.now();
  await sleep(10_000);
  loading = false;
  await load;
  const end = Date.now();

  const failed = (o) => !o.ok && !o.conflict;
  const lastFailure = (start, stop) => {
    const f = outcomes.filter((o) => o.at >= start && o.at < stop && failed(o));
    return f.length ? (f.at(-1).at - start) / 1000 : 0;
  };
  // The longest time no request completed: a stall fails nothing and still stops the office.
  const longestGap = (start, stop) => {
    const done = outcomes.filter((o) => o.at >= start && o.at < stop && o.ok).map((o) => o.at);
    let gap = 0;
    for (let i = 1; i < done.length; i++) gap = Math.max(gap, done[i] - done[i - 1]);
    return gap / 1000;
  };
  const figures = {
    afterKill: { ...summary(killed, restarted), lastFailure: lastFailure(killed, restarted), longestGap: longestGap(killed, restarted) },
    rejoin: { ...summary(restarted, end), lastFailure: lastFailure(restarted, end), longestGap: longestGap(restarted, end) },
    syncedAfter: (synced - restarted) / 1000,
  };
  t.diagnostic(`${JSON.stringify(figures)}; write conflicts met: ${conflictsMet() - conflictsBefore}; before the kill: ${JSON.stringify(summary(from, killed))}`);
  assert.ok(figures.afterKill.lastFailure <= 5, JSON.stringify(figures.afterKill));
  // Generous bounds on a loaded machine: a quiet one showed about 6 s and 5 s.
  assert.ok(figures.afterKill.longestGap <= 15, JSON.stringify(figures.afterKill));
  assert.ok(figures.rejoin.longestGap <= 15, JSON.stringify(figures.rejoin));
  assert.ok(summary(synced, end).requests > 50, "the load went on after the rejoin");
  t.diagnostic(`acknowledged activities checked: ${checkLedger()}`);
  await checkHours();
  assert.equal(nodeStatus(3, "wsrep_local_state_comment"), "Synced");
  const count = "SELECT COUNT(*) FROM orvane.activities";
  const onNode3 = execFileSync("mariadb", ["--no-defaults", "-S", path.join(dir, "node3/mariadb.sock"), "-N", "-B", "-e", count]).toString().trim();
  assert.equal(onNode3, sql(count)[0][0], "node 3 holds every write after its full copy");
});
