// The timetable's JSON routes through real HTTP against the real binary: a small school
// entered through the pages' forms, its week set, a generation run in the background and
// its result checked here on its own terms, a lesson moved by hand, a long generation
// refused a second start and cancelled.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";

let server;
const cookie = loggedIn();
after(async () => { await server?.stop(); });

const send = (method, path, fields = {}) => request(server, path, { method, cookie, ...form(fields) });
async function json(method, path, fields) {
  const reply = method === "GET" ? await request(server, path, { cookie }) : await send(method, path, fields);
  return { status: reply.status, body: await reply.json() };
}
async function create(path, fields) {
  const reply = await send("POST", path, fields);
  assert.equal(reply.status, 303, `${path}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}
async function until(done, what, seconds = 120) {
  for (const end = Date.now() + seconds * 1000; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const progress = await json("GET", "/timetable/generation");
    if (done(progress.body)) return progress.body;
  }
  throw new Error(`no ${what} within ${seconds} s`);
}

// Three classes of 12 hours in a week of 5 days of 4 periods; Rossi teaches in all three.
const week = { days: "Lun,Mar,Mer,Gio,Ven", periods: "4", period_times: "08:00,09:00,10:00,11:00" };
const activities = [];  // {id, cls, teacher, hours}
before(async () => {
  server = await startServer();
  const teachers = {};
  for (const [name, surname] of [["Anna", "Rossi"], ["Bruno", "Verdi"], ["Carla", "Neri"], ["Dario", "Galli"]])
    teachers[surname] = await create("/teachers/add", { Name: name, Surname: surname });
  const subjects = {};
  for (const name of ["Italiano", "Matematica", "Storia", "Inglese"])
    subjects[name] = await create("/subjects/add", { Name: name });
  for (const cls of ["1A", "2A", "3A"]) {
    const c = await create("/classes/add", { Name: cls });
    for (const [subject, teacher, hours] of [["Italiano", "Rossi", 4], ["Matematica", cls === "1A" ? "Verdi" : "Neri", 4],
                                             ["Storia", "Galli", 2], ["Inglese", cls === "3A" ? "Verdi" : "Galli", 2]]) {
      const reply = await send("POST", "/activities/add", { class_id: String(c), subject_id: String(subjects[subject]),
                                                              teacher_id: String(teachers[teacher]), Hours: String(hours) });
      assert.equal(reply.status, 303);
      const [id] = server.query("SELECT MAX(id) FROM activities")[0];
      activities.push({ id: Number(id), cls, teacher, hours });
    }
  }
});

// Every lesson once and whole in the week, each activity's hours covered exactly, and no
// teacher or class in two places at one time.
function check(result) {
  const hours = new Map(), busy = new Map();
  for (const l of result.lessons) {
    assert.ok(l.day >= 0 && l.day < result.days.length && l.period >= 0 && l.period + l.duration <= result.periods.length,
              `lesson ${l.id} outside the week`);
    hours.set(l.activity_id, (hours.get(l.activity_id) ?? 0) + l.duration);
    for (let p = l.period; p < l.period + l.duration; p++)
      for (const who of [`teacher ${l.teacher}`, `class ${l.class_name}`]) {
        const key = `${who} ${l.day}/${p}`;
        assert.ok(!busy.has(key), `${key}: lessons ${busy.get(key)} and ${l.id}`);
        busy.set(key, l.id);
      }
  }
  for (const a of activities) assert.equal(hours.get(a.id), a.hours, `activity ${a.id}'s hours`);
  assert.equal(hours.size, activities.length);
}

test("the week and an activity's split are set, and wrong ones refused", async () => {
  const set = await json("PUT", "/timetable/week", week);
  assert.equal(set.status, 200);
  assert.deepEqual([set.body.days, set.body.periods, set.body.period_times],
                   [["Lun", "Mar", "Mer", "Gio", "Ven"], 4, ["08:00", "09:00", "10:00", "11:00"]]);
  for (const wrong of [{ periods: "0" }, { days: "" }, { days: "Lun,Lun" }, { period_times: "08:00" }, { max_lesson_hours: "x" }]) {
    const refused = await json("PUT", "/timetable/week", wrong);
    assert.equal(refused.status, 400, JSON.stringify(wrong));
    assert.ok(refused.body.error);
  }
  assert.equal((await json("GET", "/timetable/week")).body.periods, 4, "a refused change keeps the week");

  const italian = activities.find((a) => a.hours === 4);
  for (const wrong of ["2+1", "2+x+1", "0+4"])
    assert.equal((await json("PUT", `/timetable/activities/${italian.id}/split`, { lessons: wrong })).status, 400, wrong);
  const split = await json("PUT", `/timetable/activities/${italian.id}/split`, { lessons: "2+1+1" });
  assert.deepEqual(split, { status: 200, body: { activity_id: italian.id, lessons: [2, 1, 1] } });
  assert.deepEqual((await json("GET", "/timetable/week")).body.splits, [{ activity_id: italian.id, lessons: [2, 1, 1] }]);
  // Without its own split an activity takes the week's default: lessons of at most 2 hours.
  const maths = activities.find((a) => a.hours === 4 && a.id !== italian.id);
  assert.equal((await json("PUT", "/timetable/week", { max_lesson_hours: "2" })).status, 200);
  assert.deepEqual((await json("PUT", `/timetable/activities/${maths.id}/split`, { lessons: "" })).body.lessons, [2, 2]);
  assert.equal((await json("PUT", "/timetable/week", { max_lesson_hours: "1" })).body.max_lesson_hours, 1);
  assert.equal((await json("PUT", "/timetable/activities/99999/split", { lessons: "1" })).status, 404);
});

let result;
test("a generation runs in the background and its timetable holds", async () => {
  assert.equal((await json("GET", "/timetable")).status, 404);
  const started = await json("POST", "/timetable/generation", { seconds: "60", seed: "3" });
  assert.equal(started.status, 202, JSON.stringify(started.body));
  assert.equal(started.body.state, "running");
  const done = await until((p) => p.state !== "running", "end of the generation");
  assert.equal(done.state, "done", JSON.stringify(done));
  assert.equal(done.hard_broken, 0);
  assert.equal(done.placed, done.lessons);
  const read = await json("GET", "/timetable");
  assert.equal(read.status, 200);
  result = read.body;
  assert.equal(result.version, 1);
  assert.deepEqual(result.periods, ["08:00", "09:00", "10:00", "11:00"]);
  // 4 + 4 + 2 + 2 hours a class, one hour a lesson but the split activity's 2+1+1.
  assert.equal(result.lessons.length, 3 * 12 - 1);
  assert.ok(result.lessons.some((l) => l.duration === 2));
  check(result);
  assert.ok(result.lessons.every((l) => l.subject && l.teacher && l.class_name && !l.locked));
});

test("a move onto a clash is refused without confirm, and made and locked with it", async () => {
  const [a, b] = result.lessons.filter((l) => l.class_name === "1A" && l.duration === 1 && l.teacher !== "Anna Rossi");
  const target = { day: String(b.day), period: String(b.period) };
  const refused = await json("POST", `/timetable/lessons/${a.id}/move`, target);
  assert.equal(refused.status, 409);
  assert.equal(refused.body.moved, false);
  assert.ok(refused.body.conflicts.some((c) => c.kind === "class_busy" && c.weight === 100 && c.text.includes("1A")),
            JSON.stringify(refused.body));
  assert.deepEqual((await json("GET", "/timetable")).body.lessons.find((l) => l.id === a.id), a, "a refused move changes nothing");

  assert.equal((await json("POST", `/timetable/lessons/${a.id}/move`, { day: "5", period: "0" })).status, 400);
  assert.equal((await json("POST", `/timetable/lessons/${a.id}/move`, { ...target, confirm: "1", version: "7" })).status, 409,
               "a move against another version is stale");
  const moved = await json("POST", `/timetable/lessons/${a.id}/move`, { ...target, confirm: "1", version: "1" });
  assert.equal(moved.status, 200);
  assert.deepEqual([moved.body.moved, moved.body.version], [true, 2]);
  const after = (await json("GET", "/timetable")).body;
  assert.deepEqual(after.lessons.find((l) => l.id === a.id), { ...a, day: b.day, period: b.period, locked: true });
  assert.equal(after.version, 2);
});

test("a long generation refuses a second start, leaves the other routes answering, and is cancelled", async () => {
  // A preference no timetable of this school meets keeps the search going for its budget.
  server.query("INSERT INTO timetable_constraints (kind, weight, value) VALUES ('class_max_hours_daily', 50, 1)");
  const started = await json("POST", "/timetable/generation", { seconds: "600" });
  assert.equal(started.status, 202, JSON.stringify(started.body));
  const second = await json("POST", "/timetable/generation", { seconds: "5" });
  assert.equal(second.status, 409);
  assert.equal(second.body.running.id, started.body.id);
  assert.match(second.body.error, /running/);
  await until((p) => p.state === "running" && p.soft_broken > 0, "progress");
  assert.equal((await request(server, "/teachers", { cookie })).status, 200);

  const cancelled = await json("POST", "/timetable/generation/cancel");
  assert.equal(cancelled.status, 200);
  const ended = await until((p) => p.state !== "running", "end of the cancelled generation", 60);
  assert.equal(ended.state, "cancelled");
  assert.equal((await json("POST", "/timetable/generation/cancel")).status, 409, "nothing left to cancel");
  assert.equal((await json("GET", "/timetable")).body.version, 2, "a cancelled generation stores nothing");
});

test("a regeneration keeps the locked lesson where it was put", async () => {
  server.query("DELETE FROM timetable_constraints");
  const locked = (await json("GET", "/timetable")).body.lessons.find((l) => l.locked);
  assert.equal((await json("POST", "/timetable/generation", { seconds: "60" })).status, 202);
  assert.equal((await until((p) => p.state !== "running", "end of the generation")).state, "done");
  const again = (await json("GET", "/timetable")).body;
  assert.equal(again.version, 1);
  check(again);
  const kept = again.lessons.find((l) => l.activity_id === locked.activity_id && l.locked);
  assert.deepEqual([kept?.day, kept?.period], [locked.day, locked.period]);
});

test("a school that cannot be timetabled is told why and not started", async () => {
  const [c] = server.query("SELECT id FROM classes WHERE name = '1A'")[0];
  const [s] = server.query("SELECT id FROM subjects WHERE name = 'Storia'")[0];
  assert.equal((await send("POST", "/activities/add", { class_id: c, subject_id: s, Hours: "9" })).status, 303);
  const refused = await json("POST", "/timetable/generation", { seconds: "5" });
  assert.equal(refused.status, 422);
  assert.ok(refused.body.reasons.some((r) => r.includes("1A")), JSON.stringify(refused.body));
  assert.equal((await json("GET", "/timetable/generation")).body.state, "done", "no run was claimed");
});
