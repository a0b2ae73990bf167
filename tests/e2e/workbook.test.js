// Workbooks in the upload forms, in Italian, in Chromium and in Firefox: LibreOffice's
// .ods and .xlsx files import exactly as their CSV files do, and a file that is no
// spreadsheet is told so before anything is sent.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { root, postForms } from "./server.js";
import { serverAndBrowser, launchFirefox, openFirefoxPage } from "./browser.js";

const fixture = (name) => path.join(root, "tests/fixtures/spreadsheets", name);
const env = serverAndBrowser((server) =>
  postForms(server, [["/classes/add", { Name: "4A" }], ["/classes/add", { Name: "5B" }], ["/subjects/add", { Name: "Fisica" }],
    ["/subjects/add", { Name: "Storia, geografia" }], ["/teachers/add", { Name: "Rita", Surname: "Levi" }]]));
const live = (table, columns) => env.server.query(`SELECT ${columns} FROM ${table} WHERE deleted_at IS NULL ORDER BY id`);

// Each file after its CSV twin; each import must add the rows the CSV file added. The twins
// hold the same rows, so each import after the first is told to add them anyway (teachers
// named alike then get user names of their own).
const kinds = [
  { list: "/teachers", field: "#teachers_import", table: "teachers", columns: "name, surname", rows: 4,
    files: ["teachers-libreoffice-semicolon-windows1252.csv", "teachers-libreoffice.ods", "teachers-libreoffice.xlsx"] },
  { list: "/activities", field: "#activities_import", table: "activities", columns: "name, hours, class_id, teacher_id, subject_id", rows: 3,
    files: ["activities-libreoffice.csv", "activities-libreoffice.ods", "activities-libreoffice.xlsx"] },
];

// Imports every file of every kind through `importFile(kind, file)` and checks what each stored.
async function importsLikeItsCSV(importFile) {
  for (const kind of kinds) {
    let twin = null;
    for (const file of kind.files) {
      const before = live(kind.table, kind.columns).length;
      await importFile(kind, file);
      const added = live(kind.table, kind.columns).slice(before);
      assert.equal(added.length, kind.rows, file);
      twin ??= added;
      assert.deepEqual(added, twin, file);
    }
  }
}

test("chromium: an .ods and an .xlsx import like their CSV file", async () => {
  const { page, failures, close } = await env.open(null, { lang: "it" });
  await importsLikeItsCSV(async (kind, file) => {
    await page.goto(env.server.baseURL + kind.list);
    await page.locator(kind.field).setInputFiles(fixture(file));
    const confirm = page.getByRole("button", { name: `Importa ${kind.rows} righe` });
    await confirm.waitFor();
    const addAnyway = page.locator(".import-panel fieldset.existing input[value=add]");
    if (await addAnyway.count()) await addAnyway.check();
    if (!file.endsWith(".csv")) await page.locator(".import-panel").getByText(/^Letto dal foglio «.+», il primo della cartella di lavoro\.$/).waitFor();
    await Promise.all([page.waitForNavigation({ url: env.server.baseURL + kind.list }), confirm.click()]);
  });
  // Rita Levi teaches the three activities of each of the three files.
  assert.deepEqual(env.server.query("SELECT curr_hours FROM teachers WHERE username = 'rita.levi'"), [["27"]]);
  assert.deepEqual(failures, []);
  await close();
});

test("chromium: a file that is no spreadsheet or CSV file, or a reader that does not load, is told so and nothing is sent", async () => {
  const { page, failures, close } = await env.open("/teachers", { lang: "it" });
  const before = live("teachers", "id").length;
  // The reader not loading is told as such, and the next choice loads it again (first,
  // before a case below loads it).
  await page.route("**/vendor/xlsx/*", (route) => route.abort());
  await page.locator("#teachers_import").setInputFiles(fixture("teachers-libreoffice.xlsx"));
  await page.locator(".import-panel [role=alert]").getByText(/^Il programma che legge le cartelle di lavoro non si è potuto caricare/).waitFor();
  await page.unroute("**/vendor/xlsx/*");
  await page.locator("#teachers_import").setInputFiles(fixture("teachers-libreoffice.ods"));
  await page.getByRole("button", { name: "Importa 4 righe" }).waitFor();
  const cases = [
    [path.join(root, "dist/favicon.ico"), "Questo non è un foglio di calcolo né un file CSV. Scegli un file salvato come .xlsx, .ods o .csv."],
    // A zip that holds no workbook.
    [{ name: "archivio.zip", mimeType: "application/zip", buffer: Buffer.from("504b0304140000000000", "hex") },
      "Questo non è un foglio di calcolo né un file CSV. Scegli un file salvato come .xlsx, .ods o .csv."],
    [{ name: "vecchio.xls", mimeType: "application/vnd.ms-excel", buffer: Buffer.from("d0cf11e0a1b11ae10000", "hex") },
      /^Questa cartella di lavoro è nel formato di Excel precedente al 2007 \(\.xls\)/],
  ];
  for (const [file, message] of cases) {
    await page.locator("#teachers_import").setInputFiles(file);
    const alert = page.locator(".import-panel [role=alert]");
    await alert.waitFor();
    if (typeof message === "string") assert.equal(await alert.textContent(), message);
    else assert.match(await alert.textContent(), message);
    assert.equal(await page.getByRole("button", { name: /^Importa \d+ righe$/ }).count(), 0);
  }
  assert.equal(live("teachers", "id").length, before);
  assert.deepEqual(failures, []);
  await close();
});

let firefox;
before(async () => (firefox = await launchFirefox("it")));
after(async () => firefox?.close());

test("firefox: an .ods and an .xlsx import like their CSV file", async () => {
  const { page, close } = await openFirefoxPage(firefox, env.server.baseURL);
  await importsLikeItsCSV(async (kind, file) => {
    await page.goto(env.server.baseURL + kind.list);
    await (await page.$(kind.field)).uploadFile(fixture(file));
    const label = `Importa ${kind.rows} righe`;
    const confirm = await page.waitForFunction((text) => [...document.querySelectorAll(".import-panel button")].find((b) => b.textContent === text), {}, label);
    const addAnyway = await page.$(".import-panel fieldset.existing input[value=add]");
    if (addAnyway) await addAnyway.click();
    await Promise.all([page.waitForNavigation(), confirm.click()]);
  });
  await close();
});
