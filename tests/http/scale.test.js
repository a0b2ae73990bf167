// The list pages over 70,000 rows: more identifiers than one statement can bind, so
// every relation they show is read in chunks.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, loggedIn } from "../e2e/server.js";

const rows = 70000;
let server;
const cookie = loggedIn();
before(async () => {
  server = await startServer({ ORVANE_LOG_LEVEL: "0" });
  const seq = `FROM seq_1_to_${rows}`;
  // Teacher t teaches subject t in class t through activity t, and sits in class 1.
  server.query(`INSERT INTO teachers (id, created_at, updated_at, name, surname, hours) SELECT seq, NOW(), NOW(), CONCAT('N', seq), CONCAT('S', seq), 18 ${seq}`);
  server.query(`INSERT INTO subjects (id, created_at, updated_at, name) SELECT seq, NOW(), NOW(), CONCAT('Subject ', seq) ${seq}`);
  server.query(`INSERT INTO classes (id, created_at, updated_at, name) SELECT seq, NOW(), NOW(), CONCAT('Class ', seq) ${seq}`);
  server.query(`INSERT INTO activities (created_at, updated_at, name, class_id, teacher_id, subject_id, hours) SELECT NOW(), NOW(), CONCAT('A', seq), seq, seq, seq, 2 ${seq}`);
  server.query(`INSERT INTO teacher_subjects (subject_id, teacher_id) SELECT seq, seq ${seq}`);
  server.query(`INSERT INTO teacher_classes (teacher_id, class_id) SELECT seq, 1 ${seq}`);
});
after(async () => { await server?.stop(); });

const page = async (path) => {
  const reply = await request(server, path, { cookie });
  const body = await reply.text();
  assert.equal(reply.status, 200, `${path}: ${body.slice(0, 300)}`);
  return body;
};
const count = (text, pattern) => text.match(pattern)?.length ?? 0;

test("/teachers shows every teacher with its class and subject", async () => {
  const html = await page("/teachers");
  assert.equal(count(html, /href="\/teachers\/\d+\/update"/g), rows);
  assert.equal(count(html, />Class 1</g), rows);
  for (const t of [1, 4096, 4097, rows]) assert.match(html, new RegExp(`>Subject ${t}<`));
});

test("/subjects and /classes show every row with its teachers", async () => {
  const subjects = await page("/subjects");
  assert.equal(count(subjects, /href="\/subjects\/\d+\/update"/g), rows);
  for (const t of [1, 4097, rows]) assert.match(subjects, new RegExp(`N${t}\\b`));
  const classes = await page("/classes");
  assert.equal(count(classes, /href="\/classes\/\d+\/update"/g), rows);
  const shown = await page("/classes/1");
  for (const t of [1, 4097, rows]) assert.match(shown, new RegExp(`href="/teachers/${t}"`));
});

test("/activities shows every activity with its class, subject and teacher", async () => {
  const html = await page("/activities");
  assert.equal(count(html, /href="\/activities\/\d+\/update"/g), rows);
  for (const t of [1, 8193, rows]) {
    assert.match(html, new RegExp(`href="/classes/${t}"`));
    assert.match(html, new RegExp(`href="/subjects/${t}"`));
    assert.match(html, new RegExp(`href="/teachers/${t}"`));
  }
});
