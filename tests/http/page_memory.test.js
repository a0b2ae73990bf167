// Pages that read whole tables under a memory budget with room for one such page at a
// time, on a pool of two connections (so two workers): a burst of them is answered in
// full, with the pages a server without the budget gives; while they wait their turn,
// small requests pass them by; and the server's peak memory stays near what one page
// takes, where that of the server without the budget grows with the burst.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { startServer, request, loggedIn } from "../e2e/server.js";

const rows = 1500;  // a teachers page of several megabytes
const cookie = loggedIn();
const fill = (server) => {
  const seq = `FROM seq_1_to_${rows}`;
  server.query(`INSERT INTO teachers (id, created_at, updated_at, name, surname, username, hours) SELECT seq, NOW(), NOW(), CONCAT('N', seq), CONCAT('S', LPAD(seq, 4, '0')), CONCAT('n', seq), 18 ${seq};
    INSERT INTO subjects (id, created_at, updated_at, name) SELECT seq, NOW(), NOW(), CONCAT('Subject ', LPAD(seq, 4, '0')) ${seq};
    INSERT INTO classes (id, created_at, updated_at, name, coordinator_id) SELECT seq, NOW(), NOW(), CONCAT('Class ', LPAD(seq, 4, '0')), seq ${seq};
    INSERT INTO activities (created_at, updated_at, name, class_id, teacher_id, subject_id, hours) SELECT NOW(), NOW(), CONCAT('A', seq), seq, seq, seq, 2 ${seq};
    INSERT INTO teacher_subjects (subject_id, teacher_id) SELECT seq, seq ${seq};
    INSERT INTO teacher_classes (teacher_id, class_id) SELECT seq, 1 + (seq + k) % ${rows} ${seq} JOIN (SELECT 0 k UNION SELECT 1 UNION SELECT 2) ks;`);
};
// The large pages, and small ones that take no share and must not wait for a deadlock.
const paths = ["/", "/teachers", "/subjects", "/classes", "/activities", "/activities/add", "/classes/add",
  "/classes/3/update", "/teachers.csv", "/subjects.csv", "/activities.csv", "/teachers/5", "/subjects/5/update", "/login"];

// What the server's resident size rose to above where it stood, in KiB, while `action`
// ran: the kernel's peak is reset first.
const growth = async (server, action) => {
  const status = () => readFileSync(`/proc/${server.pid}/status`, "utf8");
  const kib = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status())[1]);
  writeFileSync(`/proc/${server.pid}/clear_refs`, "5");
  const start = kib("VmRSS");
  await action();
  return kib("VmHWM") - start;
};

let bounded, free;
// What one page takes, on the server without the budget before any page was built: a
// worker that has built one keeps its memory for its next.
let page;
before(async () => {
  [bounded, free] = await Promise.all([
    startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_PAGE_MEMORY: "1", ORVANE_DB_POOL_SIZE: "2", ORVANE_HTTP_THREADS: "4" }),
    startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_PAGE_MEMORY: "0", ORVANE_HTTP_THREADS: "8" }),
  ]);
  fill(bounded);
  fill(free);
  page = await growth(free, () => body(free, "/teachers"));
});
after(async () => {
  await Promise.all([bounded?.stop(), free?.stop()]);
});

const body = async (server, path) => {
  const reply = await request(server, path, { cookie });
  const text = await reply.text();
  assert.equal(reply.status, 200, `${path}: ${text.slice(0, 300)}`);
  return text;
};

test("a burst of large pages is answered in full, each page as without the budget", { timeout: 300000 }, async () => {
  const expected = new Map();
  for (const path of paths) expected.set(path, await body(free, path));
  assert.match(expected.get("/teachers"), new RegExp(`S${rows}`));
  // Three rounds at once: the first build of each page waits for the whole budget, later
  // ones for the share the first measured.
  const burst = [...paths, ...paths, ...paths];
  const pages = await Promise.all(burst.map((path) => body(bounded, path)));
  burst.forEach((path, i) => assert.equal(pages[i], expected.get(path), path));
});

test("small requests are answered while large pages wait their turn", { timeout: 300000 }, async () => {
  // Waiting large pages would hold every worker, and the small requests would queue behind
  // those still to come: they would be answered only once most of the burst was.
  const large = Array(16).fill("/teachers");
  let done = 0;
  const burst = Promise.all(large.map((path) => body(bounded, path).then(() => ++done)));
  while (done === 0) await new Promise((resolve) => setTimeout(resolve, 10));
  for (const path of ["/login", "/teachers/check_username/n5", "/teachers/5"]) {
    await body(bounded, path);
    assert.ok(large.length - done >= large.length / 2,
      `${path} was answered after ${done} of ${large.length} large pages`);
  }
  await burst;
});


// The sanitizers' allocators hold freed memory back on purpose, so resident sizes say
// nothing there.
const sanitized = Boolean(process.env.ASAN_OPTIONS || process.env.TSAN_OPTIONS);

test("with room for one large page, a burst takes about what one page takes", {
  timeout: 300000, skip: sanitized && "a sanitizer's allocator keeps freed memory",
}, async () => {
  const burst = Array(16).fill("/teachers");
  await body(bounded, "/teachers");  // the budget has its measure of the page
  const figures = { page };
  for (const [name, server] of [["bounded", bounded], ["free", free]]) {
    figures[name] = await growth(server, () => Promise.all(burst.map((path) => body(server, path))));
  }
  const shown = JSON.stringify(figures);
  assert.ok(figures.bounded <= 3 * page, `the bounded server grew with the burst (KiB): ${shown}`);
  // The same burst without the budget builds a page on every worker at once: the fixture
  // is large enough to tell the two apart.
  assert.ok(figures.free > 3 * page, `the burst did not show on the server without the budget (KiB): ${shown}`);
});
