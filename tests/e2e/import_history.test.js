// Imports through the upload forms, in Italian, in Chromium (playwright-core) and in
// Firefox ESR (puppeteer-core over WebDriver BiDi): a file imported twice leaves the school
// as the first import did unless "add anyway" is chosen, the teacher download imported
// again adds nobody, an import undone from the history page leaves the school exactly as
// before it, and every download imports into an empty school as the same school.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { startServer, request, loggedIn, postForms, admin } from "./server.js";
import { launchBrowser, languages } from "./browser.js";

const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-imports-"));
const file = (name, text) => {
  const at = path.join(dir, name);
  writeFileSync(at, text);
  return at;
};

// Chromium and Firefox behind one small set of steps, each with a logged-in page.
const drivers = {
  async chromium() {
    const browser = await launchBrowser();
    return {
      browser,
      async open(baseURL) {
        const context = await browser.newContext({ locale: languages.it.locale });
        const page = await context.newPage();
        const failures = [];
        page.on("pageerror", (err) => failures.push(err.message));
        await page.goto(`${baseURL}/login`);
        await page.fill("#username", admin.username);
        await page.fill("#password", admin.password);
        await Promise.all([page.waitForURL(/\/teachers$/), page.click("button[type=submit]")]);
        return {
          failures,
          goto: (p) => page.goto(baseURL + p),
          upload: (selector, at) => page.setInputFiles(selector, at),
          waitFor: (selector) => page.waitForSelector(selector),
          click: (selector) => page.click(selector),
          clickAndLoad: (selector) => Promise.all([page.waitForNavigation(), page.click(selector)]),
          texts: (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim())),
          close: () => context.close(),
        };
      },
    };
  },
  async firefox() {
    const executablePath = process.env.ORVANE_FIREFOX || execFileSync("which", ["firefox-esr"]).toString().trim();
    const browser = await puppeteer.launch({
      browser: "firefox", protocol: "webDriverBiDi", executablePath, headless: true,
      extraPrefsFirefox: { "intl.accept_languages": `${languages.it.locale}, it` },
    });
    return {
      browser,
      async open(baseURL) {
        const context = await browser.createBrowserContext();
        const page = await context.newPage();
        const failures = [];
        page.on("pageerror", (err) => failures.push(err.message));
        await page.goto(`${baseURL}/login`);
        await page.type("#username", admin.username);
        await page.type("#password", admin.password);
        await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
        return {
          failures,
          goto: (p) => page.goto(baseURL + p),
          upload: async (selector, at) => (await page.$(selector)).uploadFile(at),
          waitFor: (selector) => page.waitForSelector(selector),
          click: (selector) => page.click(selector),
          clickAndLoad: (selector) => Promise.all([page.waitForNavigation(), page.click(selector)]),
          texts: (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim())),
          close: () => context.close(),
        };
      },
    };
  },
};

// The school as the office sees it: every live row an import or its undo can touch.
const school = (server) => ({
  teachers: server.query("SELECT name, surname, username, email, hours, curr_hours, telephone_number FROM teachers WHERE deleted_at IS NULL ORDER BY username"),
  classes: server.query("SELECT name FROM classes WHERE deleted_at IS NULL ORDER BY name"),
  subjects: server.query("SELECT name FROM subjects WHERE deleted_at IS NULL ORDER BY name"),
  activities: server.query(`SELECT c.name, t.username, s.name, a.hours, a.name FROM activities a JOIN classes c ON c.id = a.class_id
    LEFT JOIN teachers t ON t.id = a.teacher_id JOIN subjects s ON s.id = a.subject_id WHERE a.deleted_at IS NULL ORDER BY 1, 2, 3, 4`),
  joins: ["teacher_classes", "teacher_subjects"].map((join) => server.query(`SELECT t.username, x.name FROM ${join} j
    JOIN teachers t ON t.id = j.teacher_id JOIN ${join === "teacher_classes" ? "classes" : "subjects"} x
    ON x.id = j.${join === "teacher_classes" ? "class_id" : "subject_id"} ORDER BY 1, 2`)),
});

// Chooses the file in the list page's upload form, waits for the server's preview, picks
// what to do with the rows already there (the default when `choice` is absent) and sends.
async function importThroughPage(page, list, at, choice) {
  await page.goto(`/${list}`);
  await page.upload(`#${list}_import`, at);
  await page.waitFor(".import-panel .presence");
  if (choice) await page.click(`.import-panel fieldset.existing input[value=${choice}]`);
  await page.clickAndLoad(".import-panel .buttons button:not(.secondary)");
}

// The page's one-time message, which the page sets again shortly after it loads so that
// screen readers announce it.
async function noticeOf(page) {
  for (let tries = 0; tries < 100; ++tries) {
    const [text] = await page.texts("[data-notice]");
    if (text) return text;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return "";
}

const activities = "CLASSE,DOCENTE,MATERIA,ORE\n1A,maria.rossi,Storia,3\n1B,maria.rossi,Arte,2\n" +
  "1A,luca.bianchi,Arte,4\n1B,,Storia,1\n";

after(() => rmSync(dir, { recursive: true, force: true }));

for (const [name, launch] of Object.entries(drivers)) {
  let server, driver;
  before(async () => {
    [server, driver] = await Promise.all([startServer(), launch()]);
    await postForms(server, [
      ["/classes/add", { Name: "1A" }], ["/classes/add", { Name: "1B" }],
      ["/subjects/add", { Name: "Storia" }], ["/subjects/add", { Name: "Arte" }],
      ["/teachers/add", { Name: "Maria", Surname: "Rossi", Hours: "18", TelephoneNumber: "+39 333" }],
      ["/teachers/add", { Name: "Luca", Surname: "Bianchi", Hours: "9" }],
      ["/teachers/add", { Name: "Maria", Surname: "Rossi" }],
    ]);
  });
  after(async () => {
    await driver?.browser.close();
    await server?.stop();
  });

  test(`${name}: the same activity file twice leaves the school as the first did; "add anyway" doubles it; undo goes back`, async () => {
    const page = await driver.open(server.baseURL);
    const at = file(`${name}-attivita.csv`, activities);
    await importThroughPage(page, "activities", at);
    const first = school(server);
    assert.equal(first.activities.length, 4);
    assert.deepEqual(first.teachers.map((t) => [t[2], t[5]]), [["luca.bianchi", "4"], ["maria.rossi", "5"], ["maria.rossi2", "0"]]);

    // Again, with the preview's default: nothing changes.
    await importThroughPage(page, "activities", at);
    assert.deepEqual(school(server), first);

    // Add anyway: every activity twice, every teacher's hours doubled.
    await importThroughPage(page, "activities", at, "add");
    const doubled = school(server);
    assert.equal(doubled.activities.length, 8);
    assert.deepEqual(doubled.teachers.map((t) => [t[2], t[5]]), [["luca.bianchi", "8"], ["maria.rossi", "10"], ["maria.rossi2", "0"]]);

    // The history lists the three imports, newest first; undoing the last goes back.
    await page.goto("/imports");
    const kinds = await page.texts("#imports-list tbody td:nth-child(2)");
    assert.deepEqual(kinds.slice(0, 3), ["Attività", "Attività", "Attività"]);
    assert.deepEqual(await page.texts("#imports-list tbody td:nth-child(4)"), ["4", "0", "4"]);
    await page.clickAndLoad("#imports-list tbody tr:first-child button[type=submit]");
    assert.match(await noticeOf(page), /^L'importazione di .*attivita\.csv è stata annullata: record eliminati 4, riportati com'erano 0\.$/);
    assert.deepEqual(school(server), first);
    assert.deepEqual(page.failures, []);
    await page.close();
  });

  test(`${name}: the teacher download imported again adds nobody`, async () => {
    const page = await driver.open(server.baseURL);
    const before = school(server);
    const csv = await (await request(server, "/teachers.csv", { cookie: loggedIn() })).text();
    await importThroughPage(page, "teachers", file(`${name}-docenti.csv`, csv));
    assert.deepEqual(school(server), before);
    assert.deepEqual(page.failures, []);
    await page.close();
  });

  test(`${name}: every download imports into an empty school as the same school`, async () => {
    const copy = await startServer();
    try {
      const page = await driver.open(copy.baseURL);
      for (const list of ["teachers", "classes", "subjects", "activities"]) {
        const csv = await (await request(server, `/${list}.csv`, { cookie: loggedIn() })).text();
        await importThroughPage(page, list, file(`${name}-${list}.csv`, csv));
      }
      assert.deepEqual(school(copy), school(server));
      assert.deepEqual(page.failures, []);
      await page.close();
    } finally {
      await copy.stop();
    }
  });
}
