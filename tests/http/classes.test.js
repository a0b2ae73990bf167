// The class pages, through real HTTP against the real binary.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";

let server;
const cookie = loggedIn();
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

async function create(path, fields) {
  const reply = await request(server, path, { method: "POST", cookie, ...form(fields) });
  assert.equal(reply.status, 303, `${path}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}
const teacher = (surname) => create("/teachers/add", { Name: "T", Surname: surname });
const teachersOf = (cls) => server.query(`SELECT teacher_id FROM teacher_classes WHERE class_id = ${cls} ORDER BY teacher_id`).map((r) => Number(r[0]));
const html = async (path) => (await request(server, path, { cookie })).text();

test("the list is sorted by lower-cased name and carries the upload form", async () => {
  const s = await startServer();
  try {
    for (const name of ["3b", "3A", "1c"]) {
      const r = await request(s, "/classes/add", { method: "POST", cookie, ...form({ Name: name }) });
      assert.equal(r.status, 303);
    }
    const page = await (await request(s, "/classes", { cookie })).text();
    const order = ["1c", "3A", "3b"].map((n) => page.indexOf(`>${n}</a>`));
    assert.ok(order[0] > 0 && order[0] < order[1] && order[1] < order[2], order.join());
    assert.match(page, /name="classes_import"/);
  } finally {
    await s.stop();
  }
});

test("coordinator and minuter join the class's teachers once; 0 appends nobody", async () => {
  const [a, b] = [await teacher("Alfa"), await teacher("Beta")];
  const add = await request(server, "/classes/add", { method: "POST", cookie, ...form({ Name: "2A", coordinator_id: String(a), minuter_id: String(a) }) });
  assert.equal(add.status, 303);
  const cls = Number(add.headers.get("location").match(/^\/classes\/(\d+)$/)[1]);
  assert.deepEqual(teachersOf(cls), [a]);
  const none = await create("/classes/add", { Name: "2B", coordinator_id: "0" });
  assert.deepEqual(teachersOf(none), []);

  // A new coordinator joins; the former one stays among the teachers.
  const change = await request(server, `/classes/${cls}/update`, { method: "POST", cookie, ...form({ Name: "", coordinator_id: String(b) }) });
  assert.equal(change.status, 303);
  assert.equal(change.headers.get("location"), `/classes/${cls}`);
  assert.deepEqual(teachersOf(cls), [a, b]);
  assert.deepEqual(server.query(`SELECT name, coordinator_id, minuter_id FROM classes WHERE id = ${cls}`), [["2A", String(b), String(a)]]);

  const show = await html(`/classes/${cls}`);
  assert.ok(show.indexOf(">Alfa T</a>") > 0 && show.indexOf(">Alfa T</a>") < show.indexOf(">Beta T</a>"), "teachers sorted by surname");
  assert.match(show, /<dt>Coordinatore<\/dt>\s*<dd><a href="\/teachers\/\d+">T Beta<\/a>/);
});

test("a minuter naming no teacher aborts after the class and its coordinator were stored", async () => {
  const a = await teacher("Gamma");
  const reply = await request(server, "/classes/add", { method: "POST", cookie, ...form({ Name: "Orphan", coordinator_id: String(a), minuter_id: "999999" }) });
  assert.equal(reply.status, 500);
  assert.ok((await reply.text()).startsWith("PANIC: record not found"));
  const [[cls]] = server.query("SELECT id FROM classes WHERE name = 'Orphan' AND deleted_at IS NULL");
  assert.deepEqual(teachersOf(cls), [a]);
});

test("the change form logs the coordinator id and marks the chosen teachers", async () => {
  const a = await teacher("Delta");
  const plain = await create("/classes/add", { Name: "4A" });
  const page = await html(`/classes/${plain}/update`);
  assert.match(server.stderr(), /\d\d:\d\d:\d\d Coordinator ID 0\n/);
  assert.ok(!page.includes("selected"), "no option may be chosen");
  assert.match(page, new RegExp(`action="/classes/${plain}/update"`));
  const led = await create("/classes/add", { Name: "4B", minuter_id: String(a) });
  const ledPage = await html(`/classes/${led}/update`);
  assert.ok(ledPage.includes(`<option value="${a}" selected="selected">`));
  assert.equal(ledPage.match(/selected="selected"/g).length, 1, "only the minuter is chosen");
  assert.match(await html("/classes/add"), /action="\/classes\/add"/);
});

test("a class whose coordinator was deleted is still shown", async () => {
  const a = await teacher("Epsilon");
  const cls = await create("/classes/add", { Name: "5A", coordinator_id: String(a) });
  await request(server, `/teachers/${a}/delete`, { method: "DELETE", cookie });
  const reply = await request(server, `/classes/${cls}`, { cookie });
  assert.equal(reply.status, 200);
  assert.match(await reply.text(), /<dt>Coordinatore<\/dt>\s*<dd><span class="muted">nessuno<\/span>/);
});

test("delete answers the JSON reply; a second delete, or a missing class, answers 500", async () => {
  const cls = await create("/classes/add", { Name: "Gone" });
  const reply = await request(server, `/classes/${cls}/delete`, { method: "DELETE", cookie });
  assert.equal(reply.headers.get("content-type"), "application/json");
  assert.equal(await reply.text(), '{"redirect_url":"/classes"}\n');
  for (const path of [`/classes/${cls}/delete`, "/classes/abc/delete"]) assert.equal((await request(server, path, { method: "DELETE", cookie })).status, 500, path);
  assert.equal((await request(server, `/classes/${cls}`, { cookie })).status, 500);
  assert.equal((await request(server, `/classes/${cls}/update`, { cookie })).status, 500);
});
