// No client can lock the office out. With a small connection cap, a hostile client at
// another address holds every place it can, idle, sending its heads or its bodies a byte
// at a time, and reopens whatever is dropped; the administrator's pages still come, each
// within a second. One address cannot take more than its share; a stalled database
// leaves the login page, static files and the health check answering at once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, startServer, loggedIn, form } from "../e2e/server.js";

const cap = 48;
const cookie = loggedIn();
// A sanitized server is several times slower: there the bounds are those of behaviour,
// not of speed.
const slower = process.env.ORVANE_SANITIZER ? 10 : 1;

// One request on a connection of its own, from `localAddress`.
function timedRequest(port, target, { method = "GET", headers = {}, body, localAddress = "127.0.0.1", timeoutMs = 10000 } = {}) {
  return new Promise((resolve) => {
    const started = performance.now();
    const req = http.request({ host: "127.0.0.1", port, path: target, method, localAddress, agent: false, headers, timeout: timeoutMs }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text, ms: performance.now() - started }));
      res.on("error", () => resolve({ status: 0, ms: performance.now() - started }));
    });
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve({ status: 0, ms: performance.now() - started }));
    req.end(body);
  });
}

// Keeps `count` connections from `localAddress` open, each one reopened as soon as it is
// dropped; `behave` is what each does once connected. stop() ends them all.
function attacker(port, count, localAddress, behave) {
  let running = true;
  const sockets = new Set();
  let opened = 0;
  const open = () => {
    if (!running) return;
    opened++;
    const socket = net.connect({ port, host: "127.0.0.1", localAddress });
    sockets.add(socket);
    const timers = [];
    socket.on("connect", () => behave(socket, timers));
    socket.on("error", () => {});
    socket.on("close", () => {
      timers.forEach(clearInterval);
      sockets.delete(socket);
      setImmediate(open);
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    opened: () => opened,
    stop() {
      running = false;
      for (const s of sockets) s.destroy();
    },
  };
}

// A byte at a time, every few hundred milliseconds.
const trickle = (text) => (socket, timers) => {
  let at = 0;
  timers.push(setInterval(() => { if (at < text.length) socket.write(text[at++]); }, 300));
};

const behaviours = {
  idle: () => {},
  "slow-header": trickle("GET /teachers HTTP/1.1\r\nHost: x\r\nX-Padding: " + "p".repeat(4000) + "\r\n\r\n"),
  "slow-body": (socket, timers) => {
    socket.write("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n");
    trickle("username=" + "u".repeat(99991))(socket, timers);
  },
};

let server;
before(async () => {
  server = await startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_MAX_CONNECTIONS: String(cap), ORVANE_MAX_CONNECTIONS_PER_ADDRESS: "0" });
  const seq = "FROM seq_1_to_200";
  server.query(`INSERT INTO teachers (id, created_at, updated_at, name, surname, username, hours) SELECT seq, NOW(), NOW(), CONCAT('N', seq), CONCAT('S', LPAD(seq, 4, '0')), CONCAT('n', seq), 18 ${seq}`);
});
after(async () => { await server?.stop(); });

for (const [name, behave] of Object.entries(behaviours)) {
  test(`an attacker holding every place (${name}) and reopening what is dropped does not keep the administrator out`, async () => {
    const attack = attacker(server.port, cap, "127.0.0.2", behave);
    try {
      // Let it fill the server before the administrator comes.
      for (let i = 0; i < 100 && attack.opened() < cap; i++) await new Promise((r) => setTimeout(r, 20));
      await new Promise((r) => setTimeout(r, 500));
      const replies = [];
      for (let i = 0; i < 100; i++) replies.push(await timedRequest(server.port, "/teachers", { headers: { cookie } }));
      const good = replies.filter((r) => r.status === 200 && r.ms < 1000 * slower && r.body.includes("S0200"));
      const slowest = Math.max(...replies.map((r) => r.ms));
      assert.ok(good.length >= 99, `${good.length} of 100 answered 200 within ${slower} s (statuses ${[...new Set(replies.map((r) => r.status))]}, slowest ${slowest.toFixed(0)} ms)`);
      assert.ok(attack.opened() > cap, "the attacker's connections were dropped to make room, and reopened");
    } finally {
      attack.stop();
    }
  });
}

test("one address gets only so many connections; another address is still served", async () => {
  const s = await startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_MAX_CONNECTIONS_PER_ADDRESS: "4" });
  const held = [];
  try {
    for (let i = 0; i < 4; i++) {
      const socket = net.connect({ port: s.port, host: "127.0.0.1", localAddress: "127.0.0.2" });
      socket.on("error", () => {});
      held.push(socket);
      await new Promise((r) => socket.on("connect", r));
    }
    await new Promise((r) => setTimeout(r, 100));
    const excess = await timedRequest(s.port, "/login", { localAddress: "127.0.0.2" });
    assert.equal(excess.status, 503);
    assert.equal(excess.headers["retry-after"], "1");
    const other = await timedRequest(s.port, "/login", { localAddress: "127.0.0.3" });
    assert.equal(other.status, 200);
    held.pop().destroy();
    await new Promise((r) => setTimeout(r, 100));
    assert.equal((await timedRequest(s.port, "/login", { localAddress: "127.0.0.2" })).status, 200, "a place freed is a place again");
  } finally {
    held.forEach((h) => h.destroy());
    await s.stop();
  }
});

test("the session cookie is Secure when a trusted proxy says the request came over TLS, and only then", async () => {
  const { admin } = await import("../e2e/server.js");
  const login = form({ username: admin.username, password: admin.password });
  const servers = {
    trusting: await startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_TRUSTED_PROXIES: "127.0.0.1" }),
    default: await startServer({ ORVANE_LOG_LEVEL: "0" }),
  };
  try {
    const cases = [
      ["trusting", "https", true],
      ["trusting", "http", false],
      ["trusting", undefined, false],
      ["default", "https", false],
    ];
    for (const [which, proto, secure] of cases) {
      const headers = { ...login.headers, ...(proto ? { "x-forwarded-proto": proto } : {}) };
      const reply = await timedRequest(servers[which].port, "/login", { method: "POST", headers, body: login.body });
      assert.equal(reply.status, 303, `${which} ${proto}`);
      const cookies = [].concat(reply.headers["set-cookie"] ?? []);
      const session = cookies.find((c) => c.startsWith("login-session="));
      assert.ok(session, `${which} ${proto}: ${cookies}`);
      assert.equal(/;\s*Secure(;|$)/i.test(session), secure, `${which} ${proto}: ${session}`);
    }
  } finally {
    await Promise.all(Object.values(servers).map((s) => s.stop()));
  }
});

// A database server of the test's own, so that it can be frozen.
function ownDatabase() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-lockout-"));
  const db = (...args) => execFileSync(path.join(root, "scripts/db"), args, { env: { ...process.env, ORVANE_DB_DIR: dir } }).toString().trim();
  db("start");
  return {
    dsn: db("dsn", "orvane_dev"),
    pid: Number(readFileSync(path.join(dir, "mariadb.pid"), "utf8")),
    sql: (statement) => db("sql", "-N", "-B", "orvane_dev", "-e", statement),
    stop() { db("stop"); },
    remove() { rmSync(dir, { recursive: true, force: true }); },
  };
}

test("with the database frozen and 256 writes waiting, the login page, a style sheet and the health check answer at once; thawed, every acknowledged write is there", async () => {
  const db = ownDatabase();
  let s;
  let frozen = false;
  try {
    s = await startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_DB_CONNECTION: db.dsn, ORVANE_MAX_CONNECTIONS_PER_ADDRESS: "0" });
    assert.equal((await timedRequest(s.port, "/healthz")).status, 200);
    process.kill(db.pid, "SIGSTOP");
    frozen = true;
    const stopped = () => readdirSync(`/proc/${db.pid}/task`)
      .every((t) => / T /.test(readFileSync(`/proc/${db.pid}/task/${t}/stat`, "utf8").replace(/^.*\)/s, ")")));
    for (let i = 0; i < 100 && !stopped(); i++) await new Promise((r) => setTimeout(r, 20));

    let answered = 0;
    const names = Array.from({ length: 256 }, (_, i) => `Materia ${i}`);
    const writes = names.map((name) => {
      const f = form({ Name: name });
      return timedRequest(s.port, "/subjects/add", { method: "POST", headers: { cookie, ...f.headers }, body: f.body, timeoutMs: 60000 })
        .finally(() => answered++);
    });
    // The health check notices within a second or so that the database stopped answering.
    await new Promise((r) => setTimeout(r, 1500));
    for (const [target, status] of [["/login", 200], ["/css/orvane.css", 200], ["/healthz", 503]]) {
      const reply = await timedRequest(s.port, target);
      assert.equal(reply.status, status, target);
      assert.ok(reply.ms < 100 * slower, `${target} took ${reply.ms.toFixed(1)} ms`);
    }
    assert.equal(answered, 0, "a write answered while its database was frozen");

    process.kill(db.pid, "SIGCONT");
    frozen = false;
    const replies = await Promise.all(writes);
    const done = names.filter((_, i) => replies[i].status === 303);
    const refused = replies.filter((r) => r.status !== 303);
    for (const r of refused) assert.deepEqual([r.status, r.headers?.["retry-after"]], [503, "1"], "a write not acknowledged was refused for a retry");
    assert.ok(done.length > 0);
    const stored = new Set(db.sql("SELECT name FROM subjects WHERE deleted_at IS NULL").split("\n").filter(Boolean));
    for (const name of done) assert.ok(stored.has(name), `${name} was acknowledged and is lost`);
    assert.equal(stored.size, done.length, "only the acknowledged writes were made");
    for (let i = 0; i < 50 && (await timedRequest(s.port, "/healthz")).status !== 200; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal((await timedRequest(s.port, "/healthz")).status, 200);
  } finally {
    if (frozen) process.kill(db.pid, "SIGCONT");
    await s?.stop();
    db.stop();
    db.remove();
  }
});
