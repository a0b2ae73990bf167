// A backup taken by deploy/orvane-backup while clients keep writing, restored into an
// empty database: the restored school is consistent as it stands (every teacher's hours
// and join rows match its activities, with no recompute) and holds every write
// acknowledged before the backup started; the key file comes back byte for byte.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { root, sql, startServer, request, form, loggedIn } from "../e2e/server.js";

const tool = path.join(root, "deploy/orvane-backup");
const dsn = (database) => execFileSync(path.join(root, "scripts/db"), ["dsn", database]).toString().trim();
let server, work, restored;
const cookie = loggedIn();

before(async () => {
  server = await startServer();
  work = mkdtempSync(path.join(os.tmpdir(), "orvane-backup-"));
  restored = `${server.database}_restored`;
  sql(`CREATE DATABASE \`${restored}\``);
});
after(async () => {
  await server?.stop();
  if (restored) sql(`DROP DATABASE IF EXISTS \`${restored}\``);
  if (work) rmSync(work, { recursive: true, force: true });
});

async function create(target, fields) {
  const reply = await request(server, target, { method: "POST", cookie, ...form(fields) });
  assert.equal(reply.status, 303, `${target}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}

// Each teacher's hours and its class and subject join rows, as its live activities
// make them: the rows where the stored school disagrees.
function inconsistencies(database) {
  const hours = sql(`SELECT t.id, t.curr_hours, COALESCE(SUM(a.hours), 0) FROM teachers t
    LEFT JOIN activities a ON a.teacher_id = t.id AND a.deleted_at IS NULL
    WHERE t.deleted_at IS NULL GROUP BY t.id, t.curr_hours HAVING t.curr_hours <> COALESCE(SUM(a.hours), 0)`, database);
  const joins = [["class", "teacher_classes"], ["subject", "teacher_subjects"]].flatMap(([kind, table]) => sql(`
    SELECT 'missing', n.teacher_id, n.${kind}_id FROM (SELECT DISTINCT teacher_id, ${kind}_id FROM activities WHERE deleted_at IS NULL) n
      LEFT JOIN ${table} j ON j.teacher_id = n.teacher_id AND j.${kind}_id = n.${kind}_id WHERE j.teacher_id IS NULL
    UNION ALL
    SELECT 'unneeded', j.teacher_id, j.${kind}_id FROM ${table} j
      LEFT JOIN activities a ON a.teacher_id = j.teacher_id AND a.${kind}_id = j.${kind}_id AND a.deleted_at IS NULL
      WHERE a.id IS NULL`, database)
    .map((r) => [kind, ...r]));
  return { hours, joins };
}

test("a backup under write load restores consistent, with every write acknowledged before it began", { timeout: 180_000 }, async (t) => {
  // Each writer adds, moves and deletes activities of two teachers of its own, in a class
  // of its own: an activity's name ("W<w> Materia<s> <h>h", its class, subject and hours)
  // is then unique. Hours go up to 40, so each 40 adds take the next subject.
  const writerCount = 4, teachers = [], classes = [];
  for (let i = 0; i < 2 * writerCount; i++) teachers.push(await create("/teachers/add", { Name: `Docente${i}`, Surname: "Salvato" }));
  for (let w = 0; w < writerCount; w++) classes.push(await create("/classes/add", { Name: `W${w}` }));
  const subjects = [];
  for (let s = 0; s < 25; s++) subjects.push(await create("/subjects/add", { Name: `Materia${s}` }));

  // Every request on an activity: when it was sent, when its success came back (never,
  // when it failed), and the state it leaves: { teacher } or null once deleted.
  const history = new Map();  // name -> [{ sent, acked, state }]
  const failures = [];
  let stop = false;
  const pick = (list) => list[Math.floor(Math.random() * list.length)];
  async function writer(w) {
    const mine = [], own = teachers.slice(2 * w, 2 * w + 2);
    for (let n = 1; !stop; n++) {
      const full = n > 40 * subjects.length;
      if (full && !mine.length) break;
      const op = full ? pick(["move", "move", "delete"]) : mine.length < 4 ? "add" : pick(["add", "move", "move", "delete"]);
      const sent = Date.now();
      let reply, step;
      if (op === "add") {
        const s = Math.floor((n - 1) / 40), hours = (n - 1) % 40 + 1, subject = subjects[s];
        const name = `W${w} Materia${s} ${hours}h`, teacher = pick(own);
        step = { sent, acked: 0, state: { teacher } };
        history.set(name, [step]);
        reply = await request(server, "/activities/add", { method: "POST", cookie,
          ...form({ class_id: classes[w], subject_id: subject, teacher_id: teacher, Hours: hours }) });
        if (reply.status === 303) mine.push({ name, hours, subject, teacher });
      } else {
        const entry = pick(mine);
        if (!entry.id) {
          const row = sql(`SELECT id FROM activities WHERE name = '${entry.name}' AND deleted_at IS NULL`, server.database);
          entry.id = Number(row[0][0]);
        }
        step = { sent, acked: 0, state: op === "move" ? { teacher: own.find((t) => t !== entry.teacher) } : null };
        history.get(entry.name).push(step);
        reply = op === "move"
          ? await request(server, `/activities/${entry.id}/update`, { method: "POST", cookie,
            ...form({ class_id: classes[w], subject_id: entry.subject, teacher_id: step.state.teacher, Hours: entry.hours }) })
          : await request(server, `/activities/${entry.id}/delete`, { method: "DELETE", cookie });
        if (op === "move") entry.teacher = step.state.teacher;
        if (op === "delete") mine.splice(mine.indexOf(entry), 1);
      }
      if (reply.status === (op === "delete" ? 200 : 303)) step.acked = Date.now();
      else failures.push(`${op} ${reply.status} ${(await reply.text()).slice(0, 200)}`);
    }
  }
  const writers = Promise.all(Array.from({ length: writerCount }, (_, w) => writer(w)));
  await new Promise((r) => setTimeout(r, 1500));

  const keyFile = path.join(work, "orvane.keys");
  writeFileSync(keyFile, "session=00112233\nsigning=44556677\n", { mode: 0o600 });
  const env = { ...process.env, ORVANE_DB_CONNECTION: dsn(server.database), ORVANE_KEY_FILE: keyFile };
  const began = Date.now();
  const { stdout } = await promisify(execFile)(tool, ["backup", path.join(work, "backups")], { env });
  const file = stdout.trim();
  await new Promise((r) => setTimeout(r, 500));
  stop = true;
  await writers;
  assert.deepEqual(failures, []);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  // The live school itself is consistent once the writers stop: the check is sound.
  assert.deepEqual(inconsistencies(server.database), { hours: [], joins: [] });

  // The restore replaces the whole database: a table made since goes too.
  sql("CREATE TABLE made_since (id INT PRIMARY KEY)", restored);
  const restoredKeys = path.join(work, "restored.keys");
  execFileSync(tool, ["restore", file], { env: { ...env, ORVANE_DB_CONNECTION: dsn(restored), ORVANE_KEY_FILE: restoredKeys } });
  assert.equal(readFileSync(restoredKeys, "utf8"), readFileSync(keyFile, "utf8"));
  assert.equal(statSync(restoredKeys).mode & 0o777, 0o600);
  assert.deepEqual(sql("SHOW TABLES", restored).flat().sort(), sql("SHOW TABLES", server.database).flat().sort());
  assert.deepEqual(inconsistencies(restored), { hours: [], joins: [] });

  // Each activity is as the last write acknowledged before the backup began left it, or
  // as a write not acknowledged by then left it (the snapshot may be a little later).
  const rows = new Map(sql("SELECT name, teacher_id FROM activities WHERE deleted_at IS NULL", restored).map(([n, te]) => [n, Number(te)]));
  let checked = 0, writes = 0, later = 0;
  for (const [name, steps] of history) {
    const before = steps.filter((s) => s.acked && s.acked < began);
    writes += steps.length;
    if (!before.length) continue;
    checked++;
    const allowed = [before.at(-1).state, ...steps.filter((s) => !(s.acked && s.acked < began)).map((s) => s.state)];
    const found = rows.has(name) ? { teacher: rows.get(name) } : null;
    assert.ok(allowed.some((s) => JSON.stringify(s) === JSON.stringify(found)),
      `${name}: restored as ${JSON.stringify(found)}, acknowledged before the backup: ${JSON.stringify(before.at(-1).state)}`);
    if (JSON.stringify(found) !== JSON.stringify(before.at(-1).state)) later++;
  }
  t.diagnostic(`${writes} writes on ${history.size} activities, ${checked} acknowledged before the backup checked, ${later} restored as a later write left them`);
  assert.ok(checked >= 10, `only ${checked} activities were written before the backup`);
  assert.ok(readdirSync(path.join(work, "backups")).length === 1);
});

test("retention keeps the newest backups; a restore refuses what is not a backup", async () => {
  const env = { ...process.env, ORVANE_DB_CONNECTION: dsn(server.database), ORVANE_KEY_FILE: path.join(work, "none.keys") };
  const dir = path.join(work, "kept");
  execFileSync("mkdir", ["-p", dir]);
  // Older backups by name; a file of another kind is left alone.
  for (const stamp of ["20260101T000000Z", "20260102T000000Z", "20260103T000000Z"]) writeFileSync(path.join(dir, `orvane-${stamp}.tar`), "");
  writeFileSync(path.join(dir, "notes.txt"), "");
  const made = path.basename(execFileSync(tool, ["backup", "--keep", "2", dir], { env }).toString().trim());
  assert.deepEqual(readdirSync(dir).sort(), [made, "notes.txt", "orvane-20260103T000000Z.tar"].sort());
  const bogus = path.join(work, "bogus.tar");
  writeFileSync(bogus, "not a tar file");
  const run = promisify(execFile)(tool, ["restore", bogus], { env });
  await assert.rejects(run, (e) => e.code === 1 && /is not a backup/.test(e.stderr));
});
