// GET /metrics: the requests by route and status, their latency histograms, the database
// pool, in the Prometheus text format; open to the machine itself or to the token's holder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, loggedIn } from "../e2e/server.js";

let server;
before(async () => { server = await startServer({ ORVANE_DB_POOL_SIZE: "5" }); });
after(async () => { await server?.stop(); });

// The samples of a scrape: "name{labels}" -> value; every line is a comment or a sample.
async function scrape(target = server, headers = {}) {
  const reply = await request(target, "/metrics", { headers });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  const samples = new Map();
  for (const line of (await reply.text()).split("\n").filter(Boolean)) {
    if (line.startsWith("# ")) { assert.match(line, /^# (HELP|TYPE) orvane_\w+ /); continue; }
    const m = /^(orvane_\w+(?:\{\w+="(?:[^"\\]|\\.)*"(?:,\w+="(?:[^"\\]|\\.)*")*\})?) (\S+)$/.exec(line);
    assert.ok(m, line);
    samples.set(m[1], Number(m[2]));
  }
  return samples;
}

test("requests are counted by route and status, with a latency histogram per route", async () => {
  const before = await scrape();
  for (const target of ["/login", "/login", "/teachers/12/update", "/teachers/13/update", "/no/such/file"]) await request(server, target);
  const after = await scrape();
  const delta = (name) => (after.get(name) ?? 0) - (before.get(name) ?? 0);
  assert.equal(delta('orvane_http_requests_total{route="/login",status="200"}'), 2);
  // Both guarded pages, sent to the login, count as one route.
  assert.equal(delta('orvane_http_requests_total{route="/teachers/{id}/update",status="307"}'), 2);
  assert.equal(delta('orvane_http_requests_total{route="unmatched",status="404"}'), 1);
  assert.equal(delta('orvane_http_request_duration_seconds_count{route="/login"}'), 2);
  // Buckets are cumulative and end with every request.
  const buckets = [...after].filter(([k]) => k.startsWith('orvane_http_request_duration_seconds_bucket{route="/login",')).map(([, v]) => v);
  assert.equal(buckets.length, 12);
  assert.deepEqual([...buckets].sort((a, b) => a - b), buckets);
  assert.equal(buckets.at(-1), after.get('orvane_http_request_duration_seconds_count{route="/login"}'));
  assert.ok(after.get('orvane_http_request_duration_seconds_sum{route="/login"}') > 0);
});

test("the database pool: its size, connections in use and idle, requests waiting", async () => {
  const s = await scrape();
  assert.equal(s.get("orvane_db_pool_size"), 5);
  const inUse = s.get('orvane_db_pool_connections{state="in_use"}'), idle = s.get('orvane_db_pool_connections{state="idle"}');
  assert.ok(inUse >= 0 && idle >= 0 && inUse + idle <= 5, `${inUse} + ${idle}`);
  assert.equal(s.get("orvane_db_pool_waiting"), 0);
  assert.equal(s.get("orvane_page_memory_budget_bytes"), 64 * 1024 * 1024);
});

test("with a token set, only a request bringing it gets the figures", async () => {
  const guarded = await startServer({ ORVANE_METRICS_TOKEN: "metrics-7c1f" });
  try {
    for (const headers of [{}, { authorization: "Bearer metrics-7c1e" }, { authorization: "metrics-7c1f" }]) {
      const reply = await request(guarded, "/metrics", { headers });
      assert.equal(reply.status, 403, JSON.stringify(headers));
      assert.ok(!(await reply.text()).includes("orvane_"));
    }
    assert.ok((await scrape(guarded, { authorization: "Bearer metrics-7c1f" })).has("orvane_db_pool_size"));
  } finally {
    await guarded.stop();
  }
});

test("database failures are counted by the server's error number", async () => {
  const broken = await startServer();
  try {
    broken.query("DROP TABLE subjects");
    const before = (await scrape(broken)).get('orvane_db_errors_total{code="1146"}') ?? 0;
    assert.equal((await request(broken, "/subjects", { cookie: loggedIn() })).status, 500);
    assert.ok((await scrape(broken)).get('orvane_db_errors_total{code="1146"}') > before);
  } finally {
    await broken.stop();
  }
});
