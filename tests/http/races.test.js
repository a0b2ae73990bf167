// Two clients race requests that touch one teacher's hours and join rows, each after a
// random pause of 0-15 ms; after every round the database must hold what some serial
// order of the two would leave: each live teacher's CurrHours the sum of its live
// activities, its join rows exactly those its activities imply plus those given by hand,
// and no acknowledged edit lost. ORVANE_RACE_ROUNDS sets the rounds (default 504).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";

const rounds = Number(process.env.ORVANE_RACE_ROUNDS || 504);
let server;
const cookie = loggedIn();
after(async () => { await server?.stop(); });

const pause = () => new Promise((r) => setTimeout(r, Math.random() * 15));
const post = (path, fields) => request(server, path, { method: "POST", cookie, ...form(fields) });
const remove = (path) => request(server, path, { method: "DELETE", cookie });
async function create(path, fields) {
  const reply = await post(path, fields);
  assert.equal(reply.status, 303, `${path}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}
const lastActivity = () => Number(server.query("SELECT max(id) FROM activities")[0][0]);
async function activity(teacher, cls, subject, hours) {
  const reply = await post("/activities/add", { teacher_id: String(teacher), class_id: String(cls), subject_id: String(subject), Hours: String(hours) });
  assert.equal(reply.status, 303, await reply.text());
  return lastActivity();
}
// The version the teacher's change form is opened on.
async function version(teacher) {
  const page = await (await request(server, `/teachers/${teacher}/update`, { cookie })).text();
  return /name="version" value="([^"]+)"/.exec(page)[1];
}

let teachers, classes, subjects, handClass, handSubject;

// Everything that breaks the invariants, one line each; empty when they hold.
function broken() {
  const live = "JOIN teachers t ON t.id = j.teacher_id AND t.deleted_at IS NULL";
  const implied = (col) => `EXISTS (SELECT 1 FROM activities a WHERE a.deleted_at IS NULL AND a.teacher_id = j.teacher_id AND a.${col} = j.${col})`;
  const rows = server.query(`
    SELECT 'hours', t.id, t.curr_hours FROM teachers t WHERE t.deleted_at IS NULL AND t.curr_hours <>
      (SELECT coalesce(sum(a.hours), 0) FROM activities a WHERE a.deleted_at IS NULL AND a.teacher_id = t.id)
    UNION ALL SELECT 'stale class', j.teacher_id, j.class_id FROM teacher_classes j ${live} WHERE j.class_id <> ${handClass} AND NOT ${implied("class_id")}
    UNION ALL SELECT 'stale subject', j.teacher_id, j.subject_id FROM teacher_subjects j ${live} WHERE j.subject_id <> ${handSubject} AND NOT ${implied("subject_id")}
    UNION ALL SELECT 'missing class', a.teacher_id, a.class_id FROM activities a JOIN teachers t ON t.id = a.teacher_id AND t.deleted_at IS NULL
      WHERE a.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM teacher_classes j WHERE j.teacher_id = a.teacher_id AND j.class_id = a.class_id)
    UNION ALL SELECT 'missing subject', a.teacher_id, a.subject_id FROM activities a JOIN teachers t ON t.id = a.teacher_id AND t.deleted_at IS NULL
      WHERE a.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM teacher_subjects j WHERE j.teacher_id = a.teacher_id AND j.subject_id = a.subject_id)
    UNION ALL SELECT 'hand class gone', t.id, ${handClass} FROM teachers t WHERE t.id IN (${teachers}) AND NOT EXISTS
      (SELECT 1 FROM teacher_classes j WHERE j.teacher_id = t.id AND j.class_id = ${handClass})
    UNION ALL SELECT 'hand subject gone', t.id, ${handSubject} FROM teachers t WHERE t.id IN (${teachers}) AND NOT EXISTS
      (SELECT 1 FROM teacher_subjects j WHERE j.teacher_id = t.id AND j.subject_id = ${handSubject})`);
  return rows.map((r) => r.join(" "));
}

// A reply of either side of a race: what it may answer, and never a trace or a database error.
async function settled(reply, allowed, what) {
  const body = await reply.text();
  assert.ok(allowed.includes(reply.status), `${what}: ${reply.status} ${body.slice(0, 300)}`);
  assert.ok(!/STACKTRACE|Duplicate entry|Deadlock/.test(body) || reply.status === 500 && /^PANIC: record not found/.test(body),
    `${what}: ${body.slice(0, 300)}`);
  return reply.status;
}
const race = (a, b) => Promise.all([pause().then(a), pause().then(b)]);
const pick = (list) => list[Math.floor(Math.random() * list.length)];
const telephone = (teacher) => server.query(`SELECT telephone_number FROM teachers WHERE id = ${teacher}`)[0][0];

// Each race sets up its records, runs the pair, and checks what is its own.
const races = {
  async "teacher edit against an activity added for that teacher"() {
    const t = pick(teachers), phone = `0${Math.floor(Math.random() * 1e9)}`;
    const v = await version(t);
    const [edit] = await race(
      () => post(`/teachers/${t}/update`, { version: v, TelephoneNumber: phone }),
      () => post("/activities/add", { teacher_id: String(t), class_id: String(pick(classes)), subject_id: String(pick(subjects)), Hours: "2" }));
    assert.equal(edit.status, 303, await edit.text());
    assert.equal(telephone(t), phone);
  },
  async "activity moved to another teacher against its delete"() {
    const [t1, t2] = [teachers[0], teachers[1]];
    const a = await activity(t1, pick(classes), pick(subjects), 3);
    const [moved, deleted] = await race(
      () => post(`/activities/${a}/update`, { teacher_id: String(t2) }),
      () => remove(`/activities/${a}/delete`));
    await settled(moved, [303, 500], "move");
    assert.equal(await settled(deleted, [200], "delete"), 200);
  },
  async "teacher edit against the teacher's delete"() {
    const t = await create("/teachers/add", { Name: "Breve", Surname: `Vita${Math.floor(Math.random() * 1e6)}` });
    await activity(t, pick(classes), pick(subjects), 1);
    const v = await version(t);
    const [edit, deleted] = await race(
      () => post(`/teachers/${t}/update`, { version: v, TelephoneNumber: "123" }),
      () => remove(`/teachers/${t}/delete`));
    const status = await settled(edit, [303, 404], "edit");
    assert.equal(await settled(deleted, [200, 500], "delete"), 200);
    assert.equal(server.query(`SELECT count(*) FROM teachers WHERE id = ${t}`)[0][0], "1");  // never brought back
    if (status === 303) assert.equal(telephone(t), "123");
  },
  async "two activities added for one teacher at once"() {
    const t = pick(teachers);
    const [a, b] = await race(
      () => post("/activities/add", { teacher_id: String(t), class_id: String(pick(classes)), subject_id: String(pick(subjects)), Hours: "1" }),
      () => post("/activities/add", { teacher_id: String(t), class_id: String(pick(classes)), subject_id: String(pick(subjects)), Hours: "2" }));
    assert.equal(a.status, 303);
    assert.equal(b.status, 303);
  },
  async "teacher edit against the delete of one of its activities"() {
    const t = pick(teachers), phone = `1${Math.floor(Math.random() * 1e9)}`;
    const a = await activity(t, pick(classes), pick(subjects), 4);
    const v = await version(t);
    const [edit, deleted] = await race(
      () => post(`/teachers/${t}/update`, { version: v, TelephoneNumber: phone }),
      () => remove(`/activities/${a}/delete`));
    assert.equal(edit.status, 303, await edit.text());
    assert.equal(deleted.status, 200, await deleted.text());
    assert.equal(telephone(t), phone);  // the acknowledged edit stays
  },
  async "the last two activities of a teacher in a class deleted at once"() {
    const t = pick(teachers), c = pick(classes), s = pick(subjects);
    const a = await activity(t, c, s, 1), b = await activity(t, c, s, 2);
    const [x, y] = await race(() => remove(`/activities/${a}/delete`), () => remove(`/activities/${b}/delete`));
    assert.equal(x.status, 200, await x.text());
    assert.equal(y.status, 200, await y.text());
  },
};

before(async () => {
  server = await startServer();
  teachers = [];
  for (const name of ["Ada", "Bruno", "Carla"]) teachers.push(await create("/teachers/add", { Name: name, Surname: "Gara" }));
  classes = [await create("/classes/add", { Name: "1A" }), await create("/classes/add", { Name: "1B" })];
  subjects = [await create("/subjects/add", { Name: "Storia" }), await create("/subjects/add", { Name: "Arte" })];
  handClass = await create("/classes/add", { Name: "Laboratorio" });
  handSubject = await create("/subjects/add", { Name: "Tutorato" });
  for (const t of teachers) {
    for (const [what, id] of [["classes", handClass], ["subjects", handSubject]]) {
      const reply = await request(server, `/teachers/${t}/${what}/add`, { method: "POST", cookie, body: JSON.stringify({ ids: [String(id)] }), headers: { "content-type": "application/json" } });
      assert.equal(reply.status, 200, await reply.text());
    }
  }
});

test(`${rounds} rounds of racing requests leave hours and join rows as a serial order would`, async () => {
  const names = Object.keys(races);
  for (let round = 0; round < rounds; round++) {
    const name = names[round % names.length];
    await races[name]();
    assert.deepEqual(broken(), [], `round ${round}, ${name}`);
  }
});

test("a change form's save: stale, unchanged, gone, and without a version", async () => {
  const t = await create("/teachers/add", { Name: "Vera", Surname: "Versione", TelephoneNumber: "1" });
  const opened = await version(t);
  assert.equal((await post(`/teachers/${t}/update`, { version: opened, TelephoneNumber: "2" })).status, 303);
  // The same form again: the stored record has changed since it was opened.
  const stale = await post(`/teachers/${t}/update`, { version: opened, Name: "Vera", TelephoneNumber: "3" });
  assert.equal(stale.status, 409);
  const page = await stale.text();
  assert.match(page, /<td data-stored>2<\/td><td data-yours>3<\/td>/);
  assert.match(page, /name="TelephoneNumber" value="3"/);
  assert.ok(!page.includes("data-stored>Vera<"), "a field the form leaves as stored is no conflict");
  assert.equal(telephone(t), "2");
  // Stale, but changing nothing of the stored record: saved.
  assert.equal((await post(`/teachers/${t}/update`, { version: opened, TelephoneNumber: "2" })).status, 303);
  // The conflict page's own form, with the stored version: applied.
  const current = /name="version" value="([^"]+)"/.exec(page)[1];
  assert.equal((await post(`/teachers/${t}/update`, { version: current, Name: "Vera", TelephoneNumber: "3" })).status, 303);
  assert.equal(telephone(t), "3");

  assert.equal((await remove(`/teachers/${t}/delete`)).status, 200);
  const gone = await request(server, `/teachers/${t}/update`, { method: "POST", cookie, ...form({ version: current, TelephoneNumber: "4" }),
    headers: { ...form({}).headers, "accept-language": "en" } });
  assert.equal(gone.status, 404);
  assert.match(await gone.text(), /This teacher was deleted meanwhile\.[\s\S]*<a href="\/teachers">All teachers<\/a>/);
  // Without a version, and the delete of a gone record, answer as ever.
  for (const reply of [await post(`/teachers/${t}/update`, { TelephoneNumber: "4" }), await remove(`/teachers/${t}/delete`)]) {
    assert.equal(reply.status, 500);
    assert.match(await reply.text(), /^PANIC: record not found/);
  }
  assert.equal(server.query(`SELECT count(*) FROM teachers WHERE id = ${t}`)[0][0], "1");
});
