// The upload forms in a real browser: files as spreadsheet programs save them are read in
// the page, mended, previewed, confirmed and sent with a progress bar; what is stored is
// exactly the cells of the file.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { root, postForms } from "./server.js";
import { serverAndBrowser } from "./browser.js";

const fixture = (name) => path.join(root, "tests/fixtures/spreadsheets", name);

const env = serverAndBrowser();
const live = (table, columns) => env.server.query(`SELECT ${columns} FROM ${table} WHERE deleted_at IS NULL ORDER BY id`);

const files = [
  {
    file: "teachers-excel-utf8-bom-crlf.csv", list: "/teachers", table: "teachers", columns: "name, surname",
    notes: ["byte-order mark"],
    preview: [["2", "Nicolò", "D'Amico", "nicolò.damico", "", "new"], ["3", "Anna Maria", "D'Angelo-Rossi", "annamaria.dangelorossi", "", "new"]],
    stored: [["Nicolò", "D'Amico"], ["Anna Maria", "D'Angelo-Rossi"], ["José", "Pérez"], ["Zoë", "L'Hôte"]],
  },
  {
    file: "teachers-libreoffice-semicolon-windows1252.csv", list: "/teachers", table: "teachers", columns: "name, surname",
    notes: ["Windows-1252 (ANSI)", "separated by semicolons"],
    preview: [["2", "Niccolò", "Dell'Acqua", "niccolò.dellacqua", "", "new"]],
    stored: [["Niccolò", "Dell'Acqua"], ["Lucía", "Gómez"], ["François", "D'Alembert"], ['Gian "Gigi"', "Rossi; Bianchi"]],
  },
  {
    file: "subjects-libreoffice-quoted-commas.csv", list: "/subjects", table: "subjects", columns: "name",
    notes: [],
    preview: [["2", "Storia, geografia", "new"], ["3", "Italiano", "new"]],
    stored: [["Storia, geografia"], ["Italiano"], ['Arte "moderna", e design'], ["Educazione civica"]],
  },
  {
    file: "classes-libreoffice-lowercase-headers.csv", list: "/classes", table: "classes", columns: "name",
    notes: ["«nome » → NOME"],
    preview: [["2", "1A", "new"], ["3", "2B", "new"], ["4", "3C", "new"]],
    stored: [["1A"], ["2B"], ["3C"]],
  },
];

test("spreadsheet files are mended, previewed and stored cell for cell", async () => {
  const { server } = env;
  const { context, page, failures } = await env.open();
  for (const f of files) {
    const before = live(f.table, f.columns).length;
    await page.goto(server.baseURL + f.list);
    await page.getByLabel("CSV file").setInputFiles(fixture(f.file));
    await page.getByText(`Rows to import: ${f.stored.length}.`).waitFor();
    const panel = page.locator(".import-panel");
    for (const note of f.notes) assert.match(await panel.textContent(), new RegExp(note.replace(/[()]/g, "\\$&")), f.file);
    const cells = await panel.locator("tbody tr").evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(cells.slice(0, f.preview.length), f.preview, f.file);
    // Nothing is sent before the confirmation.
    assert.equal(live(f.table, f.columns).length, before);
    await Promise.all([page.waitForNavigation({ url: server.baseURL + f.list }),
      page.getByRole("button", { name: `Import ${f.stored.length} rows` }).click()]);
    assert.deepEqual(live(f.table, f.columns).slice(before), f.stored, f.file);
  }
  assert.deepEqual(failures, []);
  await context.close();
});

test("what cannot be mended is explained and nothing is sent", async () => {
  const { server } = env;
  const { context, page, failures } = await env.open();
  const before = live("teachers", "id").length;
  const cases = [
    ["NOME,SURNAME_X\nAda,Bo\n", /no COGNOME column\. Its columns are: «NOME», «SURNAME_X»\. It needs: NOME, COGNOME\./],
    ["NOME,COGNOME\nAda,Bo\nRossi\n", /Line 3 has 1 fields where the header row has 2\. It holds: «Rossi»/],
    ['NOME,COGNOME\nAda,Ros"si\n', /Line 2, character 8: a double quote inside a value/],
  ];
  await page.goto(`${server.baseURL}/teachers`);
  // The card opens with its heading: no empty band above it.
  const gap = await page.locator("form.upload").evaluate((card) =>
    card.querySelector("h2").getBoundingClientRect().top - card.getBoundingClientRect().top - parseFloat(getComputedStyle(card).paddingTop));
  assert.ok(gap < 2, `the heading starts ${gap}px below the card's padding`);
  for (const [csv, expected] of cases) {
    await page.getByLabel("CSV file").setInputFiles({ name: "teachers.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await page.getByRole("alert").waitFor();
    assert.match(await page.getByRole("alert").textContent(), expected);
    assert.equal(await page.getByRole("button", { name: /^Import \d+ rows$/ }).count(), 0);
  }
  assert.equal(live("teachers", "id").length, before);
  assert.deepEqual(failures, []);
  await context.close();
});

for (const [lang, warning, send] of [
  ["it", "Riga 3: il valore di COGNOME ha 300 caratteri, più dei 255 che un valore può contenere; il database rifiuterà quella riga o taglierà il valore.", "Importa 2 righe"],
  ["en", "Line 3: the COGNOME value has 300 characters, more than the 255 a value can hold; the database will refuse that row or cut the value.", "Import 2 rows"],
]) {
  test(`${lang}: a value longer than the database holds is pointed out before the file is sent`, async () => {
    const { page, failures, close } = await env.open("/teachers", { lang });
    const surname = `Lungo${lang}`.padEnd(300, "o");
    const csv = `NOME,COGNOME\nAda,Bo${lang}\nLeo,${surname}\n`;
    await page.locator("#teachers_import").setInputFiles({ name: "teachers.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await page.locator(".import-panel .warnings").getByText(warning, { exact: true }).waitFor();
    await Promise.all([page.waitForNavigation({ url: `${env.server.baseURL}/teachers` }), page.getByRole("button", { name: send }).click()]);
    // Whatever the database's mode did with the long one, the other row is stored whole.
    const stored = env.server.query(`SELECT name, CHAR_LENGTH(surname) FROM teachers WHERE surname LIKE '%${lang}' OR surname LIKE 'Lungo${lang}%'`);
    assert.deepEqual(stored.filter(([name]) => name === "Ada"), [["Ada", String(`Bo${lang}`.length)]]);
    assert.ok(stored.every(([, length]) => Number(length) <= 255), JSON.stringify(stored));
    assert.deepEqual(failures, []);
    await close();
  });
}

test("a large file shows its progress and can be stopped while the page goes on", async () => {
  const { server } = env;
  const { context, page, failures } = await env.open();
  const before = live("subjects", "id").length;
  const csv = "NOME\n" + Array.from({ length: 40000 }, (_, i) => `Materia numero ${i}`).join("\n") + "\n";
  await page.goto(`${server.baseURL}/subjects`);
  // A slow line, so that the upload lasts long enough to be watched.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 100 * 1024 });
  await page.getByLabel("CSV file").setInputFiles({ name: "subjects.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
  await page.getByRole("button", { name: "Import 40000 rows" }).click();
  await page.getByText(/Sending the file: ([1-9]|[1-9]\d)%/).waitFor();
  assert.ok(await page.locator("progress").evaluate((p) => p.value > 0 && p.value < 1));
  await page.getByRole("button", { name: "Stop sending" }).click();
  await page.getByText("Sending stopped.").waitFor();
  assert.equal(live("subjects", "id").length, before);
  assert.deepEqual(failures, []);
  await context.close();
});

test("activities: the server checks every row before anything is stored", async () => {
  const { server } = env;
  await postForms(server, [["/classes/add", { Name: "4A" }], ["/subjects/add", { Name: "Fisica" }], ["/teachers/add", { Name: "Rita", Surname: "Levi" }]]);
  const { context, page, failures } = await env.open();
  await page.goto(`${server.baseURL}/activities`);
  const upload = (csv) => page.getByLabel("CSV file").setInputFiles({ name: "attivita.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });

  await upload("classe;docente;materia;ore\r\n4A;rita.levi;Fisica;3\r\n4Z;rita.levi;Fisica;tre\r\n");
  await page.getByRole("alert").waitFor();
  assert.match(await page.getByRole("alert").textContent(), /line 3: no class is named "4Z"; the hours "tre" are not a whole number/);
  assert.equal(await page.getByRole("button", { name: /^Import \d+ rows$/ }).count(), 0);

  await upload("classe;docente;materia;ore\r\n4A;rita.levi;Fisica;3\r\n4A;;Fisica;2\r\n");
  await Promise.all([page.waitForNavigation({ url: `${server.baseURL}/activities` }),
    page.getByRole("button", { name: "Import 2 rows" }).click()]);
  assert.deepEqual(live("activities", "name, hours"), [["4A Fisica 3h", "3"], ["4A Fisica 2h", "2"]]);
  assert.deepEqual(server.query("SELECT curr_hours FROM teachers WHERE username = 'rita.levi'"), [["3"]]);
  assert.deepEqual(failures, []);
  await context.close();
});
