// The health check a balancer or service manager asks: open, telling only whether the
// database answered a ping within the last second.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, startServer, request, loggedIn } from "../e2e/server.js";

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

test("a live database gives 200 without a login, and sets no cookie", async () => {
  const reply = await request(server, "/healthz");
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get("content-type"), "text/plain; charset=utf-8");
  assert.equal(reply.headers.get("cache-control"), "no-store");
  assert.equal(reply.headers.get("set-cookie"), null);
  assert.equal(await reply.text(), "ok\n");
});

test("only GET of the exact path is the check; the rest still goes to the static files", async () => {
  for (const [method, target] of [["POST", "/healthz"], ["DELETE", "/healthz"], ["GET", "/healthz/"], ["GET", "/healthz/x"]]) {
    const reply = await request(server, target, { method, cookie: loggedIn() });
    assert.equal(reply.status, 404, `${method} ${target}`);
    assert.equal(await reply.text(), "404 page not found\n");
  }
});

// A database server of the test's own, so that it can be frozen and stopped.
function ownDatabase() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-health-"));
  const db = (...args) => execFileSync(path.join(root, "scripts/db"), args, { env: { ...process.env, ORVANE_DB_DIR: dir } }).toString().trim();
  db("start");
  return {
    dsn: db("dsn", "orvane_dev"),
    pid: Number(readFileSync(path.join(dir, "mariadb.pid"), "utf8")),
    stop() { db("stop"); },
    remove() { rmSync(dir, { recursive: true, force: true }); },
  };
}

async function health(s) {
  const started = Date.now();
  const reply = await request(s, "/healthz");
  return { status: reply.status, body: await reply.text(), seconds: (Date.now() - started) / 1000 };
}

async function until(s, status) {
  for (let i = 0; i < 50; i++) {
    if ((await health(s)).status === status) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.fail(`/healthz never answered ${status}`);
}

test("a frozen database gives 503 within about a second while the login page and static files still answer; thawed, 200 again; stopped, 503", async () => {
  const db = ownDatabase();
  let s, pages = [];
  try {
    s = await startServer({ ORVANE_DB_CONNECTION: db.dsn });
    assert.equal((await health(s)).status, 200);
    process.kill(db.pid, "SIGSTOP");
    try {
      // The signal is delivered asynchronously: wait until every thread has stopped.
      const stopped = () => readdirSync(`/proc/${db.pid}/task`)
        .every((t) => / T /.test(readFileSync(`/proc/${db.pid}/task/${t}/stat`, "utf8").replace(/^.*\)/s, ")")));
      for (let i = 0; i < 100 && !stopped(); i++) await new Promise((r) => setTimeout(r, 20));
      // The check answers at once from the database's monitor, which notices within a
      // second or so that its pings go unanswered; none waits for the 30-second read timeout.
      let replies = [];
      const frozenAt = Date.now();
      for (let i = 0; i < 50; i++) {
        replies = await Promise.all([health(s), health(s)]);
        for (const r of replies) assert.ok(r.seconds < 0.5, `answered after ${r.seconds} s`);
        if (replies.every((r) => r.status === 503)) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      for (const r of replies) assert.deepEqual([r.status, r.body], [503, "database unavailable\n"], JSON.stringify(replies));
      assert.ok(Date.now() - frozenAt < 4000, "noticed within a few seconds");
      // Pages waiting on the frozen database hold workers, not the event loops: the login
      // page and a static file still answer while those pages wait.
      let waiting = 0;
      pages = [1, 2].map(() => {
        waiting++;
        return request(s, "/teachers", { cookie: loggedIn() }).finally(() => waiting--);
      });
      for (const target of ["/login", "/css/orvane.css"]) {
        const reply = await request(s, target);
        assert.equal(reply.status, 200, target);
        await reply.arrayBuffer();
      }
      assert.equal(waiting, 2, "a page waiting on the database answered before the login page");
    } finally {
      process.kill(db.pid, "SIGCONT");
    }
    for (const reply of await Promise.all(pages)) assert.equal(reply.status, 200);
    await until(s, 200);
    db.stop();
    const stopped = await health(s);
    assert.equal(stopped.status, 503);
  } finally {
    await s?.stop();
    db.stop();
    db.remove();
  }
});
