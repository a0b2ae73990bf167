// The CSV uploads of classes, subjects and teachers, through real HTTP.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, loggedIn } from "../e2e/server.js";

let server;
const cookie = loggedIn();
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

function upload(path, field, csv) {
  const body = new FormData();
  body.append("note", "other fields are ignored");
  body.append(field, new Blob([csv], { type: "text/csv" }), "file.csv");
  return request(server, path, { method: "POST", cookie, body });
}

const live = (table, columns = "name") => server.query(`SELECT ${columns} FROM ${table} WHERE deleted_at IS NULL ORDER BY id`);

test("a teacher file is read by its headers, in any order, and gets credentials", async () => {
  const reply = await upload("/teachers/import", "teachers_import", "COGNOME,NOME,EMAIL\nD'Angelo-Rossi,Anna Maria,x@y\r\nPérez,JOSÉ,\n");
  assert.equal(reply.status, 303);
  assert.equal(reply.headers.get("location"), "/teachers");
  assert.equal(await reply.text(), "");
  const rows = live("teachers", "name, surname, username, LENGTH(password), email");
  assert.deepEqual(rows.map((r) => r.slice(0, 4)), [
    ["Anna Maria", "D'Angelo-Rossi", "annamaria.dangelorossi", "32"],
    ["JOSÉ", "Pérez", "josé.pérez", "32"],
  ]);
  assert.match(rows[0][4], /^annamaria\.dangelorossi@/);
});

test("a teacher file without COGNOME stores nothing and says why", async () => {
  const before = live("teachers").length;
  const reply = await upload("/teachers/import", "teachers_import", "NOME\nAda\nBea\n");
  assert.equal(reply.status, 500);
  assert.ok((await reply.text()).startsWith("PANIC: Error in creating teacher: field surname is empty"));
  assert.equal(live("teachers").length, before);
});

test("classes: NOME or name, other columns ignored, header only creates nothing", async () => {
  assert.equal((await upload("/classes/import", "classes_import", "NOME,AULA\n1A,12\n2B,13\n")).status, 303);
  assert.equal((await upload("/classes/import", "classes_import", "name\n3C\n")).status, 303);
  const header = await upload("/classes/import", "classes_import", "NOME\n");
  assert.equal(header.status, 303);
  assert.equal(header.headers.get("location"), "/classes");
  assert.deepEqual(live("classes"), [["1A"], ["2B"], ["3C"]]);
});

test("the same subject file twice stores every subject twice", async () => {
  for (let i = 0; i < 2; i++) assert.equal((await upload("/subjects/import", "subjects_import", "NOME\nFisica\n")).status, 303);
  assert.deepEqual(live("subjects").filter(([n]) => n === "Fisica"), [["Fisica"], ["Fisica"]]);
});

test("a malformed file stores nothing and names the line and column", async () => {
  const reply = await upload("/subjects/import", "subjects_import", "NOME\nChimica\nRos\"si\n");
  assert.equal(reply.status, 500);
  assert.ok((await reply.text()).startsWith('PANIC: line 3, column 3: bare " in non-quoted-field'));
  assert.ok(!live("subjects").some(([n]) => n === "Chimica"));
});

test("uploads that are not what the endpoint expects", async () => {
  const cases = [
    [await upload("/subjects/import", "wrong_field", "NOME\nX\n"), "PANIC: http: no such file"],
    [await request(server, "/subjects/import", { method: "POST", cookie, body: "NOME=x", headers: { "content-type": "application/x-www-form-urlencoded" } }), "PANIC: request Content-Type isn't multipart/form-data"],
    [await request(server, "/subjects/import", { method: "POST", cookie, body: "x", headers: { "content-type": "multipart/form-data" } }), "PANIC: no multipart boundary param in Content-Type"],
    [await request(server, "/subjects/import", { method: "POST", cookie, body: "garbage", headers: { "content-type": "multipart/form-data; boundary=XYZ" } }), "PANIC: "],
    [await request(server, "/subjects/import", { cookie }), "PANIC: record not found"],
  ];
  for (const [reply, start] of cases) {
    assert.equal(reply.status, 500);
    const body = await reply.text();
    assert.ok(body.startsWith(start), body.slice(0, 120));
  }
});
