// The activity import and the CSV downloads of the lists, through real HTTP.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, loggedIn, form } from "../e2e/server.js";

let server;
const cookie = loggedIn();
after(async () => { await server?.stop(); });

// In English, the language of the texts these tests read; the Italian ones are in
// language.test.js.
function upload(path, field, csv, headers = { "accept-language": "en" }) {
  const body = new FormData();
  body.append(field, new Blob([csv], { type: "text/csv" }), "file.csv");
  return request(server, path, { method: "POST", cookie, body, headers });
}
const importActivities = (csv, query = "") => upload(`/activities/import${query}`, "activities_import", csv);
const add = async (path, fields) => assert.equal((await request(server, path, { method: "POST", cookie, ...form(fields) })).status, 303);
const one = (statement) => server.query(statement)[0][0];
const header = "CLASSE,DOCENTE,MATERIA,ORE\n";

// 40 teachers, 20 classes and 15 subjects: every teacher teaches 15 activities.
const school = { teachers: 40, classes: 20, subjects: 15 };
const teacherName = (i) => ({ Name: `Nome${i}`, Surname: `Cognome${i}` });
const activityRow = (i) => [`${1 + (i % 5)}${"ABCD"[Math.floor(i / 5) % 4]}`, `nome${i % 40}.cognome${i % 40}`, `Materia ${i % 15}`, String(1 + (i % 4))];

before(async () => {
  server = await startServer();
  for (let i = 0; i < school.teachers; i++) await add("/teachers/add", teacherName(i));
  for (let i = 0; i < school.classes; i++) await add("/classes/add", { Name: `${1 + (i % 5)}${"ABCD"[Math.floor(i / 5)]}` });
  for (let i = 0; i < school.subjects; i++) await add("/subjects/add", { Name: `Materia ${i}` });
});

test("600 activities in one upload, with every teacher's hours and join rows", async () => {
  const rows = Array.from({ length: 600 }, (_, i) => activityRow(i));
  const reply = await importActivities(header + rows.map((r) => r.join(",")).join("\r\n") + "\r\n");
  assert.equal(reply.status, 303);
  assert.equal(reply.headers.get("location"), "/activities");
  assert.equal(one("SELECT COUNT(*) FROM activities WHERE deleted_at IS NULL"), "600");
  // CurrHours is the sum of the teacher's activities, and its join rows are exactly the
  // classes and subjects of its activities.
  assert.deepEqual(server.query(`SELECT t.id FROM teachers t WHERE t.curr_hours <>
    (SELECT COALESCE(SUM(a.hours), 0) FROM activities a WHERE a.teacher_id = t.id AND a.deleted_at IS NULL)`), []);
  assert.equal(one("SELECT SUM(curr_hours) FROM teachers"), String(rows.reduce((n, r) => n + Number(r[3]), 0)));
  for (const [join, column] of [["teacher_classes", "class_id"], ["teacher_subjects", "subject_id"]]) {
    assert.deepEqual(server.query(`SELECT teacher_id, ${column} FROM ${join} ORDER BY 1, 2`),
      server.query(`SELECT DISTINCT teacher_id, ${column} FROM activities WHERE deleted_at IS NULL ORDER BY 1, 2`), join);
  }
  assert.deepEqual(server.query("SELECT name, hours FROM activities ORDER BY id LIMIT 2"), [["1A Materia 0 1h", "1"], ["2A Materia 1 2h", "2"]]);
});

test("a file with 3 bad lines stores nothing and names the 3 lines", async () => {
  const before = one("SELECT COUNT(*) FROM activities");
  const hours = one("SELECT SUM(curr_hours) FROM teachers");
  const csv = header + "1A,nome0.cognome0,Materia 0,2\n9Z,nome0.cognome0,Materia 0,2\n1A,nome0.cognome0,Materia 0,2\n" +
    "1A,nome0.cognome0,Latino,2\n\n1A,chi.sa,Materia 0,due\n";
  const reply = await upload("/activities/import", "activities_import", csv, {});
  assert.equal(reply.status, 422);
  assert.equal(reply.headers.get("content-type"), "text/plain; charset=utf-8");
  // In the page's language (Italian unless the browser asks for English), with the
  // file's own line numbers.
  assert.equal(await reply.text(), "Non è stato importato nulla: 3 problemi.\n" +
    "riga 3: nessuna classe si chiama «9Z»\n" +
    "riga 5: nessuna materia si chiama «Latino»\n" +
    "riga 7: nessun docente ha il nome utente «chi.sa»; le ore «due» non sono un numero intero\n");
  assert.equal(one("SELECT COUNT(*) FROM activities"), before);
  assert.equal(one("SELECT SUM(curr_hours) FROM teachers"), hours);
});

test("the dry run answers every row's outcome and stores nothing", async () => {
  const before = one("SELECT COUNT(*) FROM activities");
  const good = await importActivities(header + "1A,,Materia 3,4\n", "?dry_run=1");
  assert.equal(good.status, 200);
  assert.equal(good.headers.get("content-type"), "application/json");
  assert.equal(await good.text(), '{"ok":true,"problems":[],"rows":[{"line":2,"class":"1A","teacher":"",' +
    '"subject":"Materia 3","hours":"4","name":"1A Materia 3 4h","problems":[],"status":"new"}],' +
    '"counts":{"new":1,"present":0,"conflict":0,"refused":0}}\n');

  const cases = [
    [header + "1A,x<y,Materia 3,4\n", ['line 2: no teacher has the user name "x<y"']],
    ["CLASSE,MATERIA,ORE\n1A,Materia 3,4\n", ["the file has no DOCENTE column"]],
    // A header row alone is checked like any file.
    ["CLASSE,MATERIA,ORE\n", ["the file has no DOCENTE column"]],
    [header + "1A,,Materia 3\n", ["line 2: the row has a different number of fields than the header row"]],
    ["", ["the file is empty"]],
  ];
  for (const [csv, problems] of cases) {
    const reply = await importActivities(csv, "?dry_run=1");
    assert.equal(reply.status, 200);
    const text = await reply.text();
    assert.ok(!text.includes("<"), text);
    assert.deepEqual(JSON.parse(text).problems, problems, csv);
    assert.equal(JSON.parse(text).ok, false);
  }
  assert.equal(one("SELECT COUNT(*) FROM activities"), before);
});

const download = async (srv, path, c = cookie) => {
  const reply = await request(srv, path, { cookie: c });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get("content-type"), "text/csv; charset=utf-8");
  assert.equal(reply.headers.get("content-disposition"), `attachment; filename="${path.slice(1)}"`);
  return reply.text();
};
const lists = [
  ["teachers", "name, surname, username, hours, telephone_number", "NOME,COGNOME,NOME_UTENTE,ORE_SETTIMANALI,TELEFONO"],
  ["classes", "name", "NOME"],
  ["subjects", "name", "NOME"],
  ["activities", "name, hours", "CLASSE,DOCENTE,MATERIA,ORE"],
];

test("the downloads of a school, imported into an empty one, give the same school", async () => {
  await add("/subjects/add", { Name: 'Arte "moderna", e design' });
  await add("/teachers/add", { Name: "Maria, Luisa", Surname: "D'Amico", Hours: "18", TelephoneNumber: "+39 06 1234" });
  // Two teachers of one name, told apart by their user names, and a cell a spreadsheet
  // would run as a formula.
  await add("/teachers/add", { Name: "Nome7", Surname: "Cognome7", Hours: "12" });
  await add("/subjects/add", { Name: "=SOMMA(1;2)" });
  const copy = await startServer();
  try {
    const copyCookie = loggedIn();
    for (const [list, , head] of lists) {
      const csv = await download(server, `/${list}.csv`);
      assert.ok(csv.startsWith(`${head}\r\n`), csv.slice(0, 40));
      const body = new FormData();
      body.append(`${list}_import`, new Blob([csv]), `${list}.csv`);
      // As the page sends it: told what to do with rows already there.
      const reply = await request(copy, `/${list}/import?existing=skip`, { method: "POST", cookie: copyCookie, body });
      assert.equal(reply.status, 303, await reply.text());
    }
    for (const [list, columns] of lists) {
      const rows = (srv) => srv.query(`SELECT ${columns} FROM ${list} WHERE deleted_at IS NULL ORDER BY ${columns}`);
      assert.deepEqual(rows(copy), rows(server), list);
    }
    const workload = "SELECT username, curr_hours FROM teachers ORDER BY username";
    assert.deepEqual(copy.query(workload), server.query(workload));
    assert.match(await download(copy, "/subjects.csv", copyCookie), /\r\n"Arte ""moderna"", e design"\r\n/);
    assert.match(await download(copy, "/teachers.csv", copyCookie), /\r\n"Maria, Luisa",D'Amico,"maria,luisa.damico",18,'\+39 06 1234\r\n/);
    assert.match(await download(copy, "/subjects.csv", copyCookie), /\r\n'=SOMMA\(1;2\)\r\n/);
  } finally {
    await copy.stop();
  }
});

// Without a choice an import takes every cell as it stands, so a cell the download
// guarded against formulas keeps the apostrophe the download put in front of it.
test("a downloaded list posted without a choice is stored again whole", async () => {
  const guarded = (cell) => (/^'*[=+\-@\t\r]/.test(cell) ? `'${cell}` : cell);
  for (const [list, columns] of [["teachers", "name, surname"], ...lists.slice(1, 3)]) {
    const rows = () => server.query(`SELECT ${columns} FROM ${list} WHERE deleted_at IS NULL ORDER BY id`);
    const stored = rows();
    assert.equal((await upload(`/${list}/import`, `${list}_import`, await download(server, `/${list}.csv`))).status, 303);
    const sorted = (table) => table.map((r) => JSON.stringify(r)).sort();
    assert.deepEqual(sorted(rows()), sorted([...stored, ...stored.map((r) => r.map(guarded))]), list);
  }
});

test("the new routes take nothing from the routes before them", async () => {
  // GET of the import path still reaches nothing but the static files; the list paths
  // keep their pages; a POST to a download path is no download.
  const cases = [
    [await request(server, "/activities/import", { cookie }), 404, "404 page not found\n"],
    [await request(server, "/activities.csv", { method: "POST", cookie }), 404, "404 page not found\n"],
    [await request(server, "/teachers/import", { cookie }), 500, /^PANIC: record not found/],
  ];
  for (const [reply, status, body] of cases) {
    assert.equal(reply.status, status);
    const text = await reply.text();
    if (body instanceof RegExp) assert.match(text, body);
    else assert.equal(text, body);
  }
  assert.equal((await request(server, "/teachers.csv")).status, 307);
  assert.equal((await request(server, "/activities/import", { method: "POST" })).status, 307);
});
