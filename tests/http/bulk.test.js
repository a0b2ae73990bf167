// Bulk changes and deletes with their activities' fate, the weekly-hours bounds of the
// add and change forms, and the return to the page an activity was opened from: through
// real HTTP against the real binary, with the hours and join rows checked in the database.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";
import { assertBookkeeping as checkBookkeeping } from "../e2e/bookkeeping.js";

let server;
const cookie = loggedIn();
after(async () => { await server?.stop(); });

const post = (path, fields, headers = {}) => {
  const f = form(fields);
  return request(server, path, { method: "POST", cookie, body: f.body, headers: { ...f.headers, ...headers } });
};
async function create(path, fields) {
  const reply = await post(path, fields);
  assert.equal(reply.status, 303, `${path}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}
// Ids posted as repeated "ids" fields, as the list's boxes send them.
const withIds = (ids, fields) => {
  const body = new URLSearchParams(fields);
  for (const id of ids) body.append("ids", String(id));
  return body;
};
const postIds = (path, ids, fields, headers = {}) =>
  request(server, path, { method: "POST", cookie, body: withIds(ids, fields).toString(), headers: { "content-type": "application/x-www-form-urlencoded", ...headers } });
const json = { accept: "application/json" };
const count = (sql) => Number(server.query(sql)[0][0]);
const live = (table, where = "1") => count(`SELECT COUNT(*) FROM ${table} WHERE deleted_at IS NULL AND ${where}`);
const assertBookkeeping = (message) => checkBookkeeping(server, message);

const ids = { teachers: [], classes: [], subjects: [] };
// activities [class, subject, teacher, hours] by index into ids
async function addActivity(c, s, t, hours) {
  await create("/activities/add", { class_id: String(ids.classes[c]), subject_id: String(ids.subjects[s]), teacher_id: String(t === null ? 0 : ids.teachers[t]), Hours: String(hours) });
  return Number(server.query("SELECT MAX(id) FROM activities")[0][0]);
}

before(async () => {
  server = await startServer();
  for (const [n, s] of [["Ada", "Uno"], ["Bea", "Due"], ["Ciro", "Tre"]]) ids.teachers.push(await create("/teachers/add", { Name: n, Surname: s, Hours: "18" }));
  for (const n of ["1A", "1B", "2A"]) ids.classes.push(await create("/classes/add", { Name: n }));
  for (const n of ["Storia", "Latino"]) ids.subjects.push(await create("/subjects/add", { Name: n }));
});

test("weekly hours must be whole numbers in range in every add and change form", async () => {
  const t = await create("/teachers/add", { Name: "Ore", Surname: "Giuste", Hours: "18" });
  const a = await addActivity(0, 0, null, 2);
  const forms = [
    ["/teachers/add", { Name: "Nuovo", Surname: "Docente" }, () => live("teachers", "surname = 'Docente'")],
    [`/teachers/${t}/update`, { Name: "Ore" }, () => count(`SELECT hours FROM teachers WHERE id = ${t}`)],
    ["/activities/add", { class_id: String(ids.classes[0]), subject_id: String(ids.subjects[0]) }, () => live("activities")],
    [`/activities/${a}/update`, {}, () => count(`SELECT hours FROM activities WHERE id = ${a}`)],
  ];
  for (const [path, fields, state] of forms) {
    const before = state();
    for (const hours of ["-3", "3.5", "41", "1e2", "many", " 7 ", "+7", "99999999999999999999"]) {
      const reply = await post(path, { ...fields, Hours: hours });
      const page = await reply.text();
      assert.equal(reply.status, 422, `${path} ${hours}`);
      const error = /<p class="error" id="hours-error">([^<]*)<\/p>/.exec(page)?.[1] ?? "";
      const unescaped = error.replace(/&#(\d+);/g, (_, n) => String.fromCharCode(n)).replace(/&quot;/g, '"').replace(/&amp;/g, "&");
      assert.equal(unescaped, `Le ore settimanali devono essere un numero intero da 0 a 40: "${hours}" non lo è.`, path);
      assert.ok(!page.includes("PANIC"), path);
      assert.match(page, /aria-invalid="true" aria-describedby="hours-error"/);
      assert.equal(state(), before, `${path} ${hours} stored something`);
    }
    // The key is matched in any letter case, as the decoder matches it.
    assert.equal((await post(path, { ...fields, hours: "-3" })).status, 422, `${path} lower-case key`);
  }
  for (const [hours, stored] of [["0", 0], ["40", 40], ["007", 7]]) {
    assert.equal((await post(`/activities/${a}/update`, { Hours: hours })).status, 303, hours);
    assert.equal(count(`SELECT hours FROM activities WHERE id = ${a}`), stored);
    assert.equal((await post(`/teachers/${t}/update`, { Hours: hours })).status, 303, hours);
    assert.equal(count(`SELECT hours FROM teachers WHERE id = ${t}`), stored);
  }
  // A change form sent back keeps what else was typed.
  const back = await (await post(`/teachers/${t}/update`, { Name: "Typed", Hours: "-1" })).text();
  assert.match(back, /value="Typed"/);
  assert.equal(server.query(`SELECT name FROM teachers WHERE id = ${t}`)[0][0], "Ore");
  await request(server, `/activities/${a}/delete`, { method: "DELETE", cookie });
});

test("an activity opened from a teacher's page returns there once saved", async () => {
  const t = ids.teachers[2];
  const a = await addActivity(1, 1, 2, 3);
  const teacherPage = await (await request(server, `/teachers/${t}`, { cookie })).text();
  assert.ok(teacherPage.includes(`href="/activities/${a}/update?back=/teachers/${t}"`));
  const formPage = await (await request(server, `/activities/${a}/update?back=/teachers/${t}`, { cookie })).text();
  assert.match(formPage, new RegExp(`action="/activities/${a}/update\\?back=%2fteachers%2f${t}"`, "i"));
  const cases = [
    [`?back=/teachers/${t}`, `/teachers/${t}`],
    ["", "/activities"],
    ["?back=https://elsewhere.example/x", "/activities"],
    ["?back=//elsewhere.example", "/activities"],
    [`?back=/teachers/${t}/delete`, "/activities"],
  ];
  for (const [query, location] of cases) {
    const reply = await post(`/activities/${a}/update${query}`, { Hours: "3" });
    assert.equal(reply.status, 303, query);
    assert.equal(reply.headers.get("location"), location, query);
  }
  await request(server, `/activities/${a}/delete`, { method: "DELETE", cookie });
});

test("a bulk change asks first, then makes the change in one go with the bookkeeping", async () => {
  const made = [];
  for (let i = 0; i < 12; i++) made.push(await addActivity(i % 3, i % 2, i % 2, 1 + (i % 3)));
  assertBookkeeping("seeded");
  const chosen = made.slice(0, 6);

  // The question, as a script asks it and as the plain form's page; nothing changes.
  const ask = await postIds("/activities/bulk", chosen, { action: "teacher", teacher_id: String(ids.teachers[2]) }, json);
  const question = await ask.json();
  assert.equal(question.ok, true);
  assert.equal(question.count, 6);
  assert.match(question.text, /^Assegnare 6 attività a Ciro Tre\? In tutto 12 ore settimanali\. Ore, classi e materie dei loro docenti vengono ricalcolate: 3 docenti\.$/);
  // A "confirmed" other than 1 asks too; the page's own post carries the one that counts.
  const page = await (await postIds("/activities/bulk", chosen, { action: "teacher", teacher_id: String(ids.teachers[2]), confirmed: "0" })).text();
  assert.ok(page.includes(question.text));
  assert.deepEqual(page.match(/<input type="hidden" name="confirmed" value="[^"]*">/g), ['<input type="hidden" name="confirmed" value="1">']);
  assert.equal((page.match(/<input type="hidden" name="ids"/g) ?? []).length, 6);
  assert.equal(live("activities", `teacher_id = ${ids.teachers[2]}`), 0);

  const cases = [
    [{ action: "teacher", teacher_id: String(ids.teachers[2]) }, /^Assegnate 6 attività a Ciro Tre\. Ricalcolate le ore di 3 docenti\.$/,
      () => assert.equal(live("activities", `teacher_id = ${ids.teachers[2]} AND id IN (${chosen})`), 6)],
    [{ action: "class", class_id: String(ids.classes[2]) }, /^Spostate 6 attività nella classe 2A\./,
      () => assert.equal(live("activities", `id IN (${chosen}) AND class_id = ${ids.classes[2]} AND name LIKE '2A %'`), 6)],
    [{ action: "hours", hours: "4" }, /^Impostate a 4 le ore settimanali di 6 attività\./,
      () => assert.equal(count(`SELECT SUM(hours) FROM activities WHERE id IN (${chosen})`), 24)],
    [{ action: "teacher", teacher_id: "0" }, /^Tolto il docente da 6 attività\./,
      () => assert.equal(live("activities", `teacher_id = 0 AND id IN (${chosen})`), 6)],
  ];
  for (const [fields, outcome, check] of cases) {
    const reply = await postIds("/activities/bulk", chosen, { ...fields, confirmed: "1", back: "/activities?q=Storia" });
    assert.equal(reply.status, 303, JSON.stringify(fields));
    assert.equal(reply.headers.get("location"), "/activities?q=Storia");
    const list = await (await request(server, "/activities", { cookie: `${cookie}; ${reply.headers.get("set-cookie").split(";")[0]}` })).text();
    const notice = /<p class="notice" role="status" data-notice>([^<]*)<\/p>/.exec(list)?.[1];
    assert.match(notice ?? "", outcome, JSON.stringify(fields));
    check();
    assertBookkeeping(JSON.stringify(fields));
  }

  const del = await postIds("/activities/bulk", made, { action: "delete", confirmed: "1" });
  assert.equal(del.headers.get("location"), "/activities");
  assert.equal(live("activities", `id IN (${made})`), 0);
  assertBookkeeping("deleted");
});

test("a bulk change that cannot be made changes nothing and says why", async () => {
  const a = await addActivity(0, 0, 0, 2);
  const gone = await addActivity(0, 0, 0, 2);
  await request(server, `/activities/${gone}/delete`, { method: "DELETE", cookie });
  const cases = [
    [[], { action: "delete" }, "Non è stata scelta nessuna riga."],
    [[a, gone], { action: "delete" }, "Alcune delle righe scelte non esistono più"],
    [[a, "7x"], { action: "delete" }, "Alcune delle righe scelte non esistono più"],
    [[a], { action: "teacher", teacher_id: "999999" }, "Il record in cui spostarle non esiste."],
    [[a], { action: "class", class_id: "0" }, "Il record in cui spostarle non esiste."],
    [[a], { action: "hours", hours: "-3" }, "Le ore devono essere un numero intero da 0 a 40."],
    [[a], { action: "hours", hours: "2.5" }, "Le ore devono essere un numero intero da 0 a 40."],
    [[ids.classes[0]], { dependents: "move", to: String(ids.classes[0]) }, "Il record in cui spostarle è tra quelli da eliminare.", "/classes/bulk"],
  ];
  const before = JSON.stringify(server.query("SELECT id, class_id, teacher_id, subject_id, hours, deleted_at FROM activities ORDER BY id"));
  for (const [chosen, fields, why, path = "/activities/bulk"] of cases) {
    const question = await (await postIds(path, chosen, fields, json)).json();
    assert.equal(question.ok, false, why);
    assert.ok(question.text.startsWith(why), `${question.text} / ${why}`);
    const reply = await postIds(path, chosen, { ...fields, confirmed: "1" });
    assert.equal(reply.status, 303, why);
  }
  assert.equal(JSON.stringify(server.query("SELECT id, class_id, teacher_id, subject_id, hours, deleted_at FROM activities ORDER BY id")), before);
  assert.equal(live("classes", `id = ${ids.classes[0]}`), 1);
  await request(server, `/activities/${a}/delete`, { method: "DELETE", cookie });
});

test("deleting classes, subjects or teachers deletes, moves or leaves their activities", async () => {
  const extra = async (table, fields) => create(`/${table}/add`, fields);
  const cases = [
    // [list, make the record, its activities' [class, subject, teacher] slot, dependents, check]
    ["classes", () => extra("classes", { Name: "5E" }), "class", { dependents: "delete" }, (id, acts) => {
      assert.equal(live("activities", `id IN (${acts})`), 0);
    }],
    ["classes", () => extra("classes", { Name: "5F" }), "class", { dependents: "move", to: () => String(ids.classes[1]) }, (id, acts) => {
      assert.equal(live("activities", `id IN (${acts}) AND class_id = ${ids.classes[1]}`), acts.length);
      assert.equal(live("activities", `id IN (${acts}) AND name LIKE '1B %'`), acts.length);
    }],
    ["classes", () => extra("classes", { Name: "5G" }), "class", { dependents: "leave" }, (id, acts) => {
      assert.equal(live("activities", `id IN (${acts}) AND class_id = ${id}`), acts.length);
    }],
    ["subjects", () => extra("subjects", { Name: "Greco" }), "subject", { dependents: "move", to: () => String(ids.subjects[0]) }, (id, acts) => {
      assert.equal(live("activities", `id IN (${acts}) AND subject_id = ${ids.subjects[0]}`), acts.length);
    }],
    ["teachers", () => extra("teachers", { Name: "Dino", Surname: "Quattro" }), "teacher", { dependents: "move", to: () => String(ids.teachers[1]) }, (id, acts) => {
      assert.equal(live("activities", `id IN (${acts}) AND teacher_id = ${ids.teachers[1]}`), acts.length);
    }],
    ["teachers", () => extra("teachers", { Name: "Elio", Surname: "Cinque" }), "teacher", { dependents: "move", to: () => "0" }, (id, acts) => {
      assert.equal(live("activities", `id IN (${acts}) AND teacher_id = 0`), acts.length);
    }],
    ["teachers", () => extra("teachers", { Name: "Fede", Surname: "Sei" }), "teacher", { dependents: "delete" }, (id, acts) => {
      assert.equal(live("activities", `id IN (${acts})`), 0);
    }],
  ];
  for (const [list, make, slot, dependents, check] of cases) {
    const id = await make();
    const acts = [];
    for (let i = 0; i < 3; i++) {
      const fields = { class_id: String(ids.classes[i]), subject_id: String(ids.subjects[i % 2]), teacher_id: String(ids.teachers[i]), Hours: String(i + 1) };
      fields[`${slot}_id`] = String(id);
      await create("/activities/add", fields);
      acts.push(Number(server.query("SELECT MAX(id) FROM activities")[0][0]));
    }
    assertBookkeeping(`${list} seeded`);
    const fields = { ...dependents, ...(dependents.to ? { to: dependents.to() } : {}) };
    const dependentsReply = await (await request(server, `/${list}/${id}/dependents`, { cookie })).json();
    assert.equal(dependentsReply.activities, 3);
    assert.equal(dependentsReply.bulk, `/${list}/bulk`);
    assert.ok(!dependentsReply.move_to.some((c) => c.id === id) && dependentsReply.move_to.length > 0);
    const question = await (await postIds(`/${list}/bulk`, [id], fields, json)).json();
    assert.equal(question.ok, true);
    assert.match(question.text, /Hanno 3 attività \(6 ore settimanali\)\./);
    const reply = await postIds(`/${list}/bulk`, [id], { ...fields, confirmed: "1" });
    assert.equal(reply.status, 303, `${list} ${JSON.stringify(fields)}`);
    assert.equal(reply.headers.get("location"), `/${list}`);
    assert.equal(live(list, `id = ${id}`), 0);
    check(id, acts);
    if (dependents.dependents !== "leave") assertBookkeeping(`${list} ${JSON.stringify(fields)}`);
    // Left behind, the activities of a deleted class can still be moved or deleted in bulk.
    if (dependents.dependents === "leave") {
      await postIds("/activities/bulk", acts, { action: "class", class_id: String(ids.classes[0]), confirmed: "1" });
      assert.equal(live("activities", `id IN (${acts}) AND class_id = ${ids.classes[0]}`), 3);
      assertBookkeeping("orphans moved");
    }
  }
});

test("a bulk change is one transaction: a write that fails part way leaves every activity as it was", async () => {
  const subject = await create("/subjects/add", { Name: "Effimera" });
  const fine = await addActivity(0, 0, 0, 2);
  await create("/activities/add", { class_id: String(ids.classes[0]), subject_id: String(subject), teacher_id: String(ids.teachers[0]), Hours: "3" });
  const orphan = Number(server.query("SELECT MAX(id) FROM activities")[0][0]);
  // The subject goes, its activity stays: moving that one fails in its bookkeeping, after
  // the first activity was already moved inside the same transaction.
  assert.equal((await request(server, `/subjects/${subject}/delete`, { method: "DELETE", cookie })).status, 200);
  const before = JSON.stringify(server.query("SELECT id, class_id, name, updated_at FROM activities ORDER BY id"));
  const hoursBefore = server.query("SELECT id, curr_hours FROM teachers ORDER BY id");
  const reply = await postIds("/activities/bulk", [fine, orphan], { action: "class", class_id: String(ids.classes[1]), confirmed: "1" });
  assert.equal(reply.status, 500);
  assert.match(await reply.text(), /^PANIC: record not found/);
  assert.equal(JSON.stringify(server.query("SELECT id, class_id, name, updated_at FROM activities ORDER BY id")), before);
  assert.deepEqual(server.query("SELECT id, curr_hours FROM teachers ORDER BY id"), hoursBefore);
  for (const id of [fine, orphan]) await request(server, `/activities/${id}/delete`, { method: "DELETE", cookie });
});
