// Failed logins slow down whoever repeats them, in every process that serves the school,
// and never hold back the administrator's own browser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { root, admin, startServer, request, form } from "../e2e/server.js";

let first, second;
before(async () => {
  first = await startServer();
  // A second process on the same database, as behind a balancer.
  const dsn = execFileSync(path.join(root, "scripts/db"), ["dsn", first.database]).toString().trim();
  second = await startServer({ ORVANE_DB_CONNECTION: dsn, ORVANE_AUTO_MIGRATE_ON_BOOT: "false" });
});
after(async () => { await second?.stop(); await first?.stop(); });

const guess = "not-the-password-4711";
const logIn = (server, password, { cookie, language = "it" } = {}) => request(server, "/login",
  { method: "POST", cookie, ...form({ username: admin.username, password }), headers: { ...form({}).headers, "accept-language": language } });

test("failures wait longer in both processes; held back, even the right password is refused with the wait said and logged; the administrator's own browser still gets in", async () => {
  // The administrator's browser logged in once (and out again since): it holds a signed
  // proof of that login.
  const login = await logIn(first, admin.password);
  assert.equal(login.status, 303);
  const out = await request(first, "/logout", { cookie: login.headers.get("set-cookie").split(";")[0] });
  const known = out.headers.get("set-cookie").split(";")[0];

  // Guesses from the same address, alternating between the processes, each as soon as it
  // may: three free failures, then waits of 1, 2 and 4 s.
  const waits = [null, null, null, "1", "2", "4"];
  for (const [i, wait] of waits.entries()) {
    const reply = await logIn(i % 2 ? second : first, guess);
    assert.equal(reply.status, 401, `failure ${i + 1}`);
    assert.equal(reply.headers.get("retry-after"), wait, `failure ${i + 1}`);
    if (wait && i < waits.length - 1) await new Promise((r) => setTimeout(r, Number(wait) * 1000 + 100));
  }
  // Within the last wait: a new browser is held back whatever it sends, in either process.
  for (const [server, language, text] of [[first, "it", "Troppi accessi non riusciti: riprova tra {} s."], [second, "en", "Too many failed logins: try again in {} s."]]) {
    const held = await logIn(server, admin.password, { language });
    assert.equal(held.status, 429);
    const retry = held.headers.get("retry-after");
    assert.ok(Number(retry) >= 1 && Number(retry) <= 4, retry);
    assert.equal(held.headers.get("set-cookie"), null);
    const html = await held.text();
    assert.ok(html.includes(text.replace("{}", retry)), html);
    assert.match(html, /<form[^>]*action="\/login"/);
  }
  // The administrator's browser is not held back by the address's or the name's wait.
  assert.equal((await logIn(second, admin.password, { cookie: known })).status, 303);

  const log = first.stderr() + second.stderr();
  assert.match(first.stderr(), /login as admin from 127\.0\.0\.1 refused: 3 recent failures/);
  assert.match(second.stderr(), /login as admin from 127\.0\.0\.1 refused: 6 recent failures/);
  assert.match(first.stderr(), /login as admin from 127\.0\.0\.1 held back: 6 recent failures, [1-4] s to wait/);
  assert.ok(!log.includes(guess) && !log.includes(admin.password), "a password was logged");
});
