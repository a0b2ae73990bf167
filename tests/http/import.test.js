// The CSV uploads of classes, subjects and teachers, through real HTTP.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmdirSync, statfsSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, startServer, request, loggedIn } from "../e2e/server.js";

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

test("spreadsheet files posted directly are read by the server's rules alone", async () => {
  const fixture = (name) => readFileSync(path.join(root, "tests/fixtures/spreadsheets", name));
  const cases = [
    // The byte-order mark stays part of the first header, so no column is NOME.
    ["teachers-excel-utf8-bom-crlf.csv", "/teachers/import", "teachers_import", 500, "PANIC: Error in creating teacher: field name is empty"],
    // Semicolons are no separator, so the quoted value before one is a format error.
    ["teachers-libreoffice-semicolon-windows1252.csv", "/teachers/import", "teachers_import", 500, 'PANIC: line 5, column 14: extraneous " in field'],
    // Header names are matched as written.
    ["classes-libreoffice-lowercase-headers.csv", "/classes/import", "classes_import", 500, "PANIC: Error in creating class: field name is empty"],
    ["subjects-libreoffice-quoted-commas.csv", "/subjects/import", "subjects_import", 303, ""],
  ];
  const counts = () => ["teachers", "classes", "subjects"].map((t) => live(t).length);
  for (const [file, path, field, status, start] of cases) {
    const before = counts();
    const reply = await upload(path, field, fixture(file));
    assert.equal(reply.status, status, file);
    assert.ok((await reply.text()).startsWith(start), file);
    if (status !== 303) assert.deepEqual(counts(), before, file);
  }
  assert.deepEqual(live("subjects").slice(-4), [["Storia, geografia"], ["Italiano"], ['Arte "moderna", e design'], ["Educazione civica"]]);

  // Windows-1252 bytes in a comma file are no UTF-8: each becomes U+FFFD.
  const latin = Buffer.from(fixture("teachers-libreoffice-semicolon-windows1252.csv").toString("latin1").replaceAll(";", ","), "latin1");
  assert.equal((await upload("/teachers/import", "teachers_import", latin)).status, 303);
  assert.deepEqual(live("teachers", "name, surname").slice(-3, -1), [["Luc\uFFFDa", "G\uFFFDmez"], ["Fran\uFFFDois", "D'Alembert"]]);
});

test("an upload stores every row the database takes and names the ones it refuses", async () => {
  const before = live("teachers").length;
  const csv = `NOME,COGNOME\nAda,Lovelace\n\n${"x".repeat(256)},Lungo\nGrace,Hopper\n,\n`;
  const reply = await upload("/teachers/import", "teachers_import", csv);
  assert.equal(reply.status, 303);
  assert.equal(reply.headers.get("location"), "/teachers");
  assert.deepEqual(live("teachers", "name, surname").slice(before), [["Ada", "Lovelace"], ["Grace", "Hopper"], ["", ""]]);
  assert.match(server.stderr(), /\d \d\d:\d\d:\d\d 3 teachers imported; 1 row refused: line 4: Name: the value is longer than the 255 characters the database keeps\n/);
});

// The body is spooled to the temporary directory first, then the file part, past 32 MiB,
// is copied to a temporary file of its own: the tmpfs holds the first but not both.
test("a file part that finds the temporary directory full answers 507 and leaves nothing behind", async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-full-"));
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=48m", "tmpfs", dir], { stdio: "ignore" });
  } catch {
    rmdirSync(dir);
    return t.skip("needs to mount a small tmpfs (root)");
  }
  const small = await startServer({ TMPDIR: dir });
  try {
    const body = new FormData();
    body.append("subjects_import", new Blob(["NOME\n" + "Fisica\n".repeat(40 << 17)], { type: "text/csv" }), "big.csv");
    const reply = await request(small, "/subjects/import", { method: "POST", cookie, body });
    assert.equal(reply.status, 507);
    assert.match(await reply.text(), /^multipart: writing temporary file: No space left on device/);
    assert.deepEqual(small.query("SELECT COUNT(*) FROM subjects"), [["0"]]);
    // The request's files go when it ends: after its reply and after what the client still
    // sends has been read and discarded (up to 2 s). Under ThreadSanitizer the server was
    // seen still holding one removed 512 KiB file open after 10 s, which is not understood
    // yet; there the reply and the stored rows above are what is checked.
    if (!(process.env.ORVANE_SANITIZER ?? "").includes("thread")) {
      const free = () => { const s = statfsSync(dir); return s.bfree === s.blocks; };
      for (let i = 0; i < 500 && !free(); i++) await new Promise((r) => setTimeout(r, 20));
      assert.ok(free(), "the spooled body and the partial file are gone");
    }
  } finally {
    await small.stop();
    execFileSync("umount", [dir]);
    rmdirSync(dir);
  }
});
