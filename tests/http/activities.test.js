// The activity pages and the bookkeeping they set off, through real HTTP against the real
// binary.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";

let server;
const cookie = loggedIn();
after(async () => { await server?.stop(); });

async function create(path, fields) {
  const reply = await request(server, path, { method: "POST", cookie, ...form(fields) });
  assert.equal(reply.status, 303, `${path}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}
const post = (path, fields) => request(server, path, { method: "POST", cookie, ...form(fields) });
const html = async (path) => (await request(server, path, { cookie })).text();
const lastActivity = () => server.query("SELECT id, name, teacher_id, hours FROM activities ORDER BY id DESC LIMIT 1")[0];
const joins = (t) => ({
  classes: server.query(`SELECT class_id FROM teacher_classes WHERE teacher_id = ${t} ORDER BY class_id`).map((r) => Number(r[0])),
  subjects: server.query(`SELECT subject_id FROM teacher_subjects WHERE teacher_id = ${t} ORDER BY subject_id`).map((r) => Number(r[0])),
  hours: Number(server.query(`SELECT curr_hours FROM teachers WHERE id = ${t}`)[0][0]),
});

let t, c, s;
before(async () => {
  server = await startServer();
  t = await create("/teachers/add", { Name: "Ada", Surname: "Orari" });
  c = await create("/classes/add", { Name: "1B" });
  s = await create("/subjects/add", { Name: "Storia" });
});

test("the name is composed from class, subject and hours, whatever is posted", async () => {
  const cases = [
    [{ Hours: "2" }, "1B Storia 2h"],
    [{ Hours: "0" }, "1B Storia 0h"],
    [{ Hours: "5", Name: "typed" }, "1B Storia 5h"],
  ];
  for (const [fields, name] of cases) {
    const reply = await post("/activities/add", { class_id: String(c), subject_id: String(s), ...fields });
    assert.equal(reply.status, 303);
    assert.equal(reply.headers.get("location"), "/activities");
    assert.equal(lastActivity()[1], name);
  }
  const unnamed = await create("/classes/add", { Name: "" });
  await post("/activities/add", { class_id: String(unnamed), subject_id: String(s), Hours: "1" });
  assert.equal(lastActivity()[1], " Storia 1h");
  const [id] = lastActivity();
  const change = await post(`/activities/${id}/update`, { Name: "renamed", Hours: "3" });
  assert.equal(change.status, 303);
  assert.equal(change.headers.get("location"), "/activities");
  assert.deepEqual(lastActivity().slice(1), [" Storia 3h", "0", "3"]);
});

test("storing, moving and deleting an activity shows on the teacher's page", async () => {
  await post("/activities/add", { class_id: String(c), subject_id: String(s), teacher_id: String(t), Hours: "3" });
  const [a] = lastActivity();
  assert.deepEqual(joins(t), { classes: [c], subjects: [s], hours: 3 });
  const page = await html(`/teachers/${t}`);
  assert.ok(page.includes("<dd>3</dd>") && page.includes(`>1B</a>`) && page.includes(`>Storia</a>`) && page.includes(">1B Storia 3h<"));

  // A second activity in the same class: deleting it leaves the class and the subject,
  // which the first one still needs.
  await post("/activities/add", { class_id: String(c), subject_id: String(s), teacher_id: String(t), Hours: "4" });
  const [b] = lastActivity();
  assert.equal(joins(t).hours, 7);
  const del = await request(server, `/activities/${b}/delete`, { method: "DELETE", cookie });
  assert.equal(del.headers.get("content-type"), "application/json");
  assert.equal(await del.text(), '{"redirect_url":"/activities"}\n');
  assert.deepEqual(joins(t), { classes: [c], subjects: [s], hours: 3 });
  assert.ok((await html(`/teachers/${t}`)).includes(`>1B</a>`));

  // Moving the remaining one to no teacher leaves the teacher nothing.
  assert.equal((await post(`/activities/${a}/update`, { teacher_id: "0" })).status, 303);
  assert.deepEqual(joins(t), { classes: [], subjects: [], hours: 0 });
});

test("an activity whose teacher or class was deleted can still be deleted or given to another teacher", async () => {
  const remove = (path) => request(server, path, { method: "DELETE", cookie });
  const add = async (fields) => {
    await post("/activities/add", { subject_id: String(s), Hours: "2", ...fields });
    return lastActivity()[0];
  };
  // The teacher is gone: the delete and the move pass it over.
  const gone = await create("/teachers/add", { Name: "Gina", Surname: "Via" });
  const [first, second] = [await add({ class_id: String(c), teacher_id: String(gone) }), await add({ class_id: String(c), teacher_id: String(gone) })];
  assert.equal((await remove(`/teachers/${gone}/delete`)).status, 200);
  const del = await remove(`/activities/${first}/delete`);
  assert.equal(await del.text(), '{"redirect_url":"/activities"}\n');
  assert.deepEqual(server.query(`SELECT deleted_at IS NOT NULL FROM activities WHERE id = ${first}`), [["1"]]);
  const heir = await create("/teachers/add", { Name: "Ugo", Surname: "Erede" });
  assert.equal((await post(`/activities/${second}/update`, { teacher_id: String(heir) })).status, 303);
  assert.deepEqual(joins(heir), { classes: [c], subjects: [s], hours: 2 });

  // The class is gone: the teacher lets go of it and keeps its hours right.
  const lost = await create("/classes/add", { Name: "5Z" });
  const inLost = await add({ class_id: String(lost), teacher_id: String(heir) });
  assert.deepEqual(joins(heir), { classes: [c, lost], subjects: [s], hours: 4 });
  assert.equal((await remove(`/classes/${lost}/delete`)).status, 200);
  assert.equal((await remove(`/activities/${inLost}/delete`)).status, 200);
  assert.deepEqual(joins(heir), { classes: [c], subjects: [s], hours: 2 });
});

test("an activity without teacher: no teacher option chosen on its form, and its delete touches no teacher", async () => {
  await post("/activities/add", { class_id: String(c), subject_id: String(s), Hours: "5" });
  const [id, , teacherID] = lastActivity();
  assert.equal(teacherID, "0");
  const page = await html(`/activities/${id}/update`);
  assert.match(page, new RegExp(`action="/activities/${id}/update"`));
  assert.ok(page.includes(`<option value="${c}" selected="selected">1B</option>`));
  assert.ok(page.includes(`<option value="${s}" selected="selected">Storia</option>`));
  assert.equal(page.match(/selected="selected"/g).length, 2);
  const before = server.query(`SELECT updated_at, curr_hours FROM teachers WHERE id = ${t}`);
  const del = await request(server, `/activities/${id}/delete`, { method: "DELETE", cookie });
  assert.equal(await del.text(), '{"redirect_url":"/activities"}\n');
  assert.deepEqual(server.query(`SELECT updated_at, curr_hours FROM teachers WHERE id = ${t}`), before);
  assert.equal((await request(server, `/activities/${id}/delete`, { method: "DELETE", cookie })).status, 500);
});

test("an add naming no class answers 500 and leaves the blank activity on the list", async () => {
  const reply = await post("/activities/add", { class_id: "999999", subject_id: String(s), Hours: "2" });
  assert.equal(reply.status, 500);
  assert.ok((await reply.text()).startsWith("PANIC: record not found"));
  assert.deepEqual(lastActivity().slice(1), ["", "0", "0"]);
  const list = await html("/activities");
  assert.match(list, /<span class="muted">senza nome<\/span>/);
});

test("a change that fails leaves the stored activity as it was", async () => {
  await post("/activities/add", { class_id: String(c), subject_id: String(s), Hours: "1" });
  const [id] = lastActivity();
  for (const [fields, status] of [[{ subject_id: "999999" }, 500], [{ Hours: "x" }, 422], [{ teacher_id: "999999" }, 500]]) {
    assert.equal((await post(`/activities/${id}/update`, fields)).status, status, JSON.stringify(fields));
    assert.deepEqual(lastActivity(), [String(id), "1B Storia 1h", "0", "1"]);
  }
  assert.equal((await request(server, "/activities/999999/update", { cookie })).status, 500);
});

test("the list shows each activity with its class, subject and teacher; the add form lists every choice", async () => {
  await post("/activities/add", { class_id: String(c), subject_id: String(s), teacher_id: String(t), Hours: "2" });
  const list = await html("/activities");
  assert.match(list, new RegExp(`<td data-filter-teacher="${t}"><a href="/teachers/${t}">Ada Orari</a></td>`));
  const add = await html("/activities/add");
  assert.match(add, /action="\/activities\/add"/);
  assert.match(add, new RegExp(`<option value="${t}">Orari Ada \\(\\d+ ore\\)</option>`));
  for (const option of [`<option value="${c}">1B</option>`, `<option value="${s}">Storia</option>`]) assert.ok(add.includes(option), option);
});
