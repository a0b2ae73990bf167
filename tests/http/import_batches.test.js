// Imports told what to do with the rows already stored, their recorded batches and their
// undo, unique user names, and the guards of the import and export routes, through real
// HTTP.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, loggedIn, form } from "../e2e/server.js";

let server;
const cookie = loggedIn();
after(async () => { await server?.stop(); });
before(async () => { server = await startServer(); });

function upload(path, field, csv, headers = {}) {
  const body = new FormData();
  body.append(field, new Blob([csv], { type: "text/csv" }), "scuola.csv");
  return request(server, path, { method: "POST", cookie, body, headers });
}
const imported = (kind, csv, query) => upload(`/${kind}/import${query}`, `${kind}_import`, csv);
const add = async (path, fields) => assert.equal((await request(server, path, { method: "POST", cookie, ...form(fields) })).status, 303);
const rows = (sql) => server.query(sql);
const one = (sql) => rows(sql)[0][0];
// The one-time message the last reply carried, as the next page shows it.
async function noticeOf(reply) {
  const set = reply.headers.getSetCookie().find((c) => c.startsWith("orvane-notice="));
  assert.ok(set, "the reply carries a notice");
  const page = await request(server, "/imports", { cookie: `${cookie}; ${set.split(";")[0]}` });
  return /<p class="notice"[^>]*>([^<]*)<\/p>/.exec(await page.text())?.[1].replaceAll("&#39;", "'").replaceAll("&#34;", '"');
}

// The school as the office sees it: every live row that an import or its undo can touch.
const school = () => ({
  teachers: rows("SELECT name, surname, username, email, hours, curr_hours, telephone_number FROM teachers WHERE deleted_at IS NULL ORDER BY id"),
  classes: rows("SELECT name FROM classes WHERE deleted_at IS NULL ORDER BY id"),
  subjects: rows("SELECT name FROM subjects WHERE deleted_at IS NULL ORDER BY id"),
  activities: rows("SELECT class_id, teacher_id, subject_id, hours, name FROM activities WHERE deleted_at IS NULL ORDER BY id"),
  joins: [rows("SELECT * FROM teacher_classes ORDER BY 1, 2"), rows("SELECT * FROM teacher_subjects ORDER BY 1, 2")],
});

test("two teachers of one name get two user names and two addresses; stored ones keep theirs", async () => {
  await add("/teachers/add", { Name: "Giuseppe", Surname: "Russo", Username: "chosen.by.form" });
  await add("/teachers/add", { Name: "Giuseppe", Surname: "Russo" });
  await add("/teachers/add", { Name: "Giuseppe", Surname: "Russo" });
  const russo = () => rows("SELECT id, username, email FROM teachers WHERE surname = 'Russo' AND deleted_at IS NULL ORDER BY id");
  assert.deepEqual(russo().map((r) => r.slice(1)), [
    ["giuseppe.russo", "giuseppe.russo@scuola.example.org"],
    ["giuseppe.russo2", "giuseppe.russo2@scuola.example.org"],
    ["giuseppe.russo3", "giuseppe.russo3@scuola.example.org"],
  ]);
  // Saving the second again keeps its name; deleting the first frees giuseppe.russo,
  // which a saved teacher does not take over but the next new one gets.
  const [first, second] = russo();
  await add(`/teachers/${second[0]}/update`, { Name: "Giuseppe", Surname: "Russo", Hours: "18" });
  assert.equal((await request(server, `/teachers/${first[0]}/delete`, { method: "DELETE", cookie })).status, 200);
  await add(`/teachers/${second[0]}/update`, { Name: "Giuseppe", Surname: "Russo", Hours: "18" });
  await add("/teachers/add", { Name: "Giuseppe", Surname: "Russo" });
  assert.deepEqual(russo().map((r) => r[1]), ["giuseppe.russo2", "giuseppe.russo3", "giuseppe.russo"]);
  // A change of name gives the name's own user name.
  await add(`/teachers/${second[0]}/update`, { Name: "Rosa", Surname: "Russo" });
  assert.equal(one(`SELECT username FROM teachers WHERE id = ${second[0]}`), "rosa.russo");
});

test("the teacher file's preview marks each row, naming the stored teacher or the user name a new one gets", async () => {
  await add("/teachers/add", { Name: "Anna", Surname: "Verdi" });
  await add("/teachers/add", { Name: "Carla", Surname: "Neri" });
  await add("/teachers/add", { Name: "Carla", Surname: "Neri" });
  const csv = "NOME,COGNOME,NOME_UTENTE,ORE_SETTIMANALI\n" +
    "Anna,Verdi,,18\n" + // present by name and surname
    "Anna,Bianchi,anna.verdi,18\n" + // the user name of another person: a conflict
    "Carla,Neri,,\n" + // two stored teachers have the name: a conflict
    "Paolo,Gialli,,-3\n" + // new, but its hours are refused
    "Anna,Verdi,anna.verdi5,\n"; // the name of a stored teacher, under a user name nobody has
  const reply = await imported("teachers", csv, "/preview");
  assert.equal(reply.status, 200);
  const preview = await reply.json();
  assert.deepEqual(preview.rows.map((r) => [r.line, r.status, r.username, r.problems]), [
    [2, "present", "anna.verdi", []],
    [3, "conflict", "anna.verdi", []],
    [4, "conflict", "carla.neri3", []],
    [5, "new", "paolo.gialli", ["le ore «-3» non sono tra 0 e 40"]],
    [6, "conflict", "anna.verdi5", []],
  ]);
  assert.deepEqual(preview.counts, { new: 0, present: 1, conflict: 3, refused: 1 });
});

test("skip, update and add anyway, each a recorded batch that undoes exactly", async () => {
  await add("/teachers/add", { Name: "Marta", Surname: "Blu", Hours: "10", TelephoneNumber: "111" });
  const start = school();
  const csv = "NOME,COGNOME,ORE_SETTIMANALI,TELEFONO\nMarta,Blu,18,222\nLuca,Rosa,12,333\n";

  // Skip: only the new row is stored.
  let reply = await imported("teachers", csv, "?existing=skip");
  assert.equal(reply.status, 303);
  assert.equal(await noticeOf(reply), "1 docente importato; 1 già presente, lasciato com'era");
  assert.deepEqual(rows("SELECT hours, telephone_number FROM teachers WHERE surname IN ('Blu', 'Rosa') ORDER BY id"), [["10", "111"], ["12", "333"]]);
  const afterSkip = school();
  // The same file again adds nobody.
  await imported("teachers", csv, "?existing=skip");
  assert.deepEqual(school(), afterSkip);

  // Update: the stored teachers take the file's hours and telephone.
  reply = await imported("teachers", "NOME,COGNOME,ORE_SETTIMANALI,TELEFONO\nMarta,Blu,18,222\nLuca,Rosa,12,333\n", "?existing=update");
  assert.equal(await noticeOf(reply), "0 docenti importati; 1 aggiornato; 1 già presente, lasciato com'era");
  assert.deepEqual(rows("SELECT hours, telephone_number FROM teachers WHERE surname = 'Blu'"), [["18", "222"]]);
  const afterUpdate = school();

  // Add anyway: two more teachers, the new ones with the next free user names.
  reply = await imported("teachers", csv, "?existing=add");
  assert.equal(await noticeOf(reply), "2 docenti importati");
  assert.deepEqual(rows("SELECT username FROM teachers WHERE surname IN ('Blu', 'Rosa') AND deleted_at IS NULL ORDER BY id"),
    [["marta.blu"], ["luca.rosa"], ["marta.blu2"], ["luca.rosa2"]]);

  const batches = rows("SELECT id, kind, file_name, created, updated, skipped, refused FROM import_batches ORDER BY id DESC LIMIT 4");
  assert.deepEqual(batches.map((b) => b.slice(1)), [
    ["teachers", "scuola.csv", "2", "0", "0", "0"],
    ["teachers", "scuola.csv", "0", "1", "1", "0"],
    ["teachers", "scuola.csv", "0", "0", "2", "0"],
    ["teachers", "scuola.csv", "1", "0", "1", "0"],
  ]);
  const page = await (await request(server, "/imports", { cookie })).text();
  assert.match(page, /<h1>Importazioni<\/h1>/);
  assert.equal(page.match(/Annulla importazione/g).length, rows("SELECT id FROM import_batches WHERE undone_at IS NULL").length);

  // Undone newest first, each leaves the school as it was before it.
  const undo = (id) => request(server, `/imports/${id}/undo`, { method: "POST", cookie });
  reply = await undo(batches[0][0]);
  assert.equal(reply.status, 303);
  assert.equal(reply.headers.get("location"), "/imports");
  assert.equal(await noticeOf(reply), "L'importazione di scuola.csv è stata annullata: record eliminati 2, riportati com'erano 0.");
  assert.deepEqual(school(), afterUpdate);
  await undo(batches[1][0]);
  assert.deepEqual(school(), afterSkip);
  await undo(batches[3][0]);
  assert.deepEqual(school(), start);
  // Undone once is enough.
  assert.match(await noticeOf(await undo(batches[3][0])), /non è stata annullata e nulla è cambiato: era già stata annullata\.$/);
});

test("an undo is refused, changing nothing, where a record was changed or is used since", async () => {
  await add("/classes/add", { Name: "Z1" });
  await add("/subjects/add", { Name: "Zoologia" });
  let reply = await imported("teachers", "NOME,COGNOME\nEzio,Zeta\nEva,Zeta\n", "?existing=skip");
  const batch = one("SELECT MAX(id) FROM import_batches");
  const [ezio, eva] = rows("SELECT id FROM teachers WHERE surname = 'Zeta' ORDER BY id").map((r) => r[0]);
  await add(`/teachers/${ezio}/update`, { Name: "Ezio", Surname: "Zeta", Hours: "5" });
  reply = await imported("activities", `CLASSE,DOCENTE,MATERIA,ORE\nZ1,eva.zeta,Zoologia,3\n`, "?existing=skip");
  assert.equal(reply.status, 303);
  const activities = one("SELECT MAX(id) FROM import_batches");
  const before = school();
  reply = await request(server, `/imports/${batch}/undo`, { method: "POST", cookie });
  assert.equal(await noticeOf(reply), "L'importazione di scuola.csv non è stata annullata e nulla è cambiato: " +
    "riga 2 (Ezio Zeta) è stata modificata dopo l'importazione; riga 3 (Eva Zeta) è usata da attività o assegnazioni (1).");
  assert.deepEqual(school(), before);

  // The activity import undone: its activity goes, with Eva's hours and join rows.
  await request(server, `/imports/${activities}/undo`, { method: "POST", cookie });
  assert.deepEqual(rows(`SELECT curr_hours FROM teachers WHERE id = ${eva}`), [["0"]]);
  assert.deepEqual(rows(`SELECT * FROM teacher_classes WHERE teacher_id = ${eva}`), []);
  assert.equal(one("SELECT COUNT(*) FROM activities WHERE deleted_at IS NULL AND name LIKE 'Z1 %'"), "0");
});

test("an activity file imported twice: skipped the second time, doubled when asked", async () => {
  for (const name of ["A1", "A2"]) await add("/classes/add", { Name: name });
  await add("/subjects/add", { Name: "Arte" });
  await add("/teachers/add", { Name: "Ugo", Surname: "Foscolo", Hours: "18" });
  const csv = "CLASSE,DOCENTE,MATERIA,ORE\nA1,ugo.foscolo,Arte,2\nA2,ugo.foscolo,Arte,3\n";
  const hours = () => one("SELECT curr_hours FROM teachers WHERE username = 'ugo.foscolo'");
  assert.equal((await imported("activities", csv, "?existing=skip")).status, 303);
  const first = school();
  assert.equal(hours(), "5");

  const preview = await (await imported("activities", csv, "/preview")).json();
  assert.deepEqual(preview.rows.map((r) => r.status), ["present", "present"]);
  assert.deepEqual(preview.counts, { new: 0, present: 2, conflict: 0, refused: 0 });
  assert.equal(await noticeOf(await imported("activities", csv, "?existing=skip")), "0 attività importate; 2 già presenti, lasciati com'erano");
  assert.deepEqual(school(), first);

  // Update takes the file's hours; add anyway doubles the timetable.
  await imported("activities", csv.replace("Arte,3", "Arte,4"), "?existing=update");
  assert.equal(hours(), "6");
  assert.equal(await noticeOf(await imported("activities", csv, "?existing=add")), "2 attività importate");
  assert.equal(hours(), "11");
  // Now that two activities match each row, update cannot tell which: refused, whole.
  const refused = await imported("activities", csv, "?existing=update");
  assert.equal(refused.status, 422);
  assert.match(await refused.text(), /^Non è stato importato nulla: 2 problemi\.\nriga 2: «A1 Arte 2h» è in conflitto con i dati presenti, quindi non è stato aggiornato\n/);
  assert.equal(hours(), "11");
});

test("hours are whole numbers from 0 to 40, in the line report and never a 500", async () => {
  await add("/classes/add", { Name: "H1" });
  await add("/subjects/add", { Name: "Storia" });
  await add("/teachers/add", { Name: "Ora", Surname: "Esatta" });
  const before = one("SELECT COUNT(*) FROM activities");
  const csv = "CLASSE,DOCENTE,MATERIA,ORE\nH1,ora.esatta,Storia,-3\nH1,ora.esatta,Storia,3.5\n" +
    "H1,ora.esatta,Storia,41\nH1,ora.esatta,Storia,99999999999999999999\nH1,ora.esatta,Storia,40\n";
  for (const query of ["", "?existing=skip"]) {
    const reply = await imported("activities", csv, query);
    assert.equal(reply.status, 422);
    assert.equal(await reply.text(), "Non è stato importato nulla: 4 problemi.\n" +
      "riga 2: le ore «-3» non sono tra 0 e 40\nriga 3: le ore «3.5» non sono un numero intero\n" +
      "riga 4: le ore «41» non sono tra 0 e 40\nriga 5: le ore «99999999999999999999» non sono tra 0 e 40\n");
  }
  assert.equal(one("SELECT COUNT(*) FROM activities"), before);
  // A teacher file's weekly hours: the row is refused, the others stored.
  const reply = await imported("teachers", "NOME,COGNOME,ORE_SETTIMANALI\nUno,Ore,3.5\nDue,Ore,40\n", "?existing=skip");
  assert.equal(await noticeOf(reply), "1 docente importato; 1 riga rifiutata: riga 2: le ore «3.5» non sono un numero intero");
  assert.deepEqual(rows("SELECT name, hours FROM teachers WHERE surname = 'Ore'"), [["Due", "40"]]);
  assert.equal(one("SELECT refused FROM import_batches ORDER BY id DESC LIMIT 1"), "1");
  // A row the database refuses is named in plain words, and the rows around it stored.
  const long = await imported("teachers", `NOME,COGNOME\nTre,Ore\n${"x".repeat(256)},Ore\nQuattro,Ore\n`, "?existing=skip");
  assert.equal(await noticeOf(long), "2 docenti importati; 1 riga rifiutata: riga 3: il valore di «Nome» supera i 255 caratteri che il database può contenere");
  assert.deepEqual(rows("SELECT name FROM teachers WHERE surname = 'Ore' ORDER BY id"), [["Due"], ["Tre"], ["Quattro"]]);
});

test("a dry run is asked for with 1 only; any other value, or choice, is refused storing nothing", async () => {
  await add("/classes/add", { Name: "D1" });
  await add("/subjects/add", { Name: "Danza" });
  const before = one("SELECT COUNT(*) FROM activities");
  const csv = "CLASSE,DOCENTE,MATERIA,ORE\nD1,,Danza,2\n";
  for (const [query, status] of [["?dry_run=true", 400], ["?dry_run=0", 400], ["?dry_run=", 400], ["?dry_run=1&dry_run=1", 200],
    ["?existing=all", 400], ["?existing=", 400]]) {
    const reply = await imported("activities", csv, query);
    assert.equal(reply.status, status, query);
    const text = await reply.text();
    assert.ok(!text.includes("STACKTRACE"), text);
  }
  assert.equal((await imported("teachers", "NOME,COGNOME\nA,B\n", "?existing=maybe")).status, 400);
  assert.equal(one("SELECT COUNT(*) FROM activities"), before);
  assert.equal(one("SELECT COUNT(*) FROM teachers WHERE name = 'A'"), "0");
});

test("a file without the needed columns, a header row alone too, or one that does not read is refused", async () => {
  const before = school();
  const cases = [
    ["activities", "CLASSE,MATERIA,ORE\n", "", 422, "Non è stato importato nulla: 1 problema.\nil file non ha la colonna DOCENTE\n"],
    ["activities", "NOME\n", "?existing=skip", 422, /^Non è stato importato nulla: 4 problemi\./],
    ["teachers", "NOME,EMAIL\n", "?existing=skip", 422, "Non è stato importato nulla: il file non ha la colonna COGNOME.\n"],
    ["classes", "CLASSE\nX\n", "?existing=skip", 422, "Non è stato importato nulla: il file non ha la colonna NOME.\n"],
    ["classes", 'NOME\n"X\n', "?existing=skip", 422, 'line 3, column 0: extraneous " in field\n'],
  ];
  for (const [kind, csv, query, status, body] of cases) {
    const reply = await imported(kind, csv, query);
    assert.equal(reply.status, status, csv);
    const text = await reply.text();
    if (body instanceof RegExp) assert.match(text, body);
    else assert.equal(text, body);
  }
  assert.deepEqual(school(), before);
});

test("exports guard cells a spreadsheet would run, and the page's import reads them back", async () => {
  const cells = ['=HYPERLINK("http://x","y")', "@SUM(1)", "+39", "-2", "\tTab", "'=already", "O'Brien", "'plain"];
  for (const name of cells) await add("/subjects/add", { Name: name });
  const csv = await (await request(server, "/subjects.csv", { cookie })).text();
  for (const [cell, written] of [['=HYPERLINK("http://x","y")', `"'=HYPERLINK(""http://x"",""y"")"`], ["@SUM(1)", "'@SUM(1)"],
    ["+39", "'+39"], ["-2", "'-2"], ["\tTab", "'\tTab"], ["'=already", "''=already"], ["O'Brien", "O'Brien"], ["'plain", "'plain"]]) {
    assert.ok(csv.includes(`\r\n${written}\r\n`), `${cell} is written ${written}`);
  }
  // Imported again as the page does, every cell is the same text, so each is present.
  const preview = await (await imported("subjects", csv, "/preview")).json();
  for (const cell of cells) assert.equal(preview.rows.find((r) => r.values.name === cell)?.status, "present", cell);
  const count = one("SELECT COUNT(*) FROM subjects");
  await imported("subjects", csv, "?existing=skip");
  assert.equal(one("SELECT COUNT(*) FROM subjects"), count);
});

test("the activity export leaves out, and says so, activities whose class or teacher is gone", async () => {
  await add("/classes/add", { Name: "G1" });
  await add("/classes/add", { Name: "G2" });
  await add("/subjects/add", { Name: "Geografia" });
  await add("/teachers/add", { Name: "Gino", Surname: "Gone" });
  await imported("activities", "CLASSE,DOCENTE,MATERIA,ORE\nG1,gino.gone,Geografia,1\nG2,,Geografia,2\nG2,gino.gone,Geografia,3\n", "?existing=skip");
  const [g1] = rows("SELECT id FROM classes WHERE name = 'G1'")[0];
  const [gino] = rows("SELECT id FROM teachers WHERE username = 'gino.gone'")[0];
  const live = await (await request(server, "/activities.csv", { cookie })).text();
  assert.equal(await (await request(server, `/classes/${g1}/delete`, { method: "DELETE", cookie })).status, 200);
  assert.equal(await (await request(server, `/teachers/${gino}/delete`, { method: "DELETE", cookie })).status, 200);
  const reply = await request(server, "/activities.csv", { cookie });
  assert.equal(reply.headers.get("x-left-out-rows"), "2");
  assert.equal(await noticeOf(reply), "2 attività lasciate fuori: la loro classe, materia o docente è stata eliminata.");
  const text = await reply.text();
  const lines = (t) => t.split("\r\n").filter((l) => l.includes("Geografia"));
  assert.deepEqual(lines(live), ["G1,gino.gone,Geografia,1", "G2,,Geografia,2", "G2,gino.gone,Geografia,3"]);
  assert.deepEqual(lines(text), ["G2,,Geografia,2"]);
});
