// Lists a person can search: instant search that ignores accents, letter case and
// apostrophes, a live count, sortable columns worked from the keyboard, the activity
// filters, drop-downs in Italian order, and the plain list when scripts are off; in
// Italian and in English, on a wide screen and on a phone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { viewports } from "./browser.js";
import { schoolInBrowser } from "./school.js";

const school = schoolInBrowser();

// What the tests read and choose, in each language.
const words = {
  it: {
    searchTeachers: "Cerca docenti", teachersCount: (n, of) => `${n} di ${of} docenti`,
    surname: "Cognome", hours: "Ore",
    lists: [
      ["/classes", "Cerca classi", "8 di 8 classi"],
      ["/subjects", "Cerca materie", "10 di 10 materie"],
      ["/activities", "Cerca attività", "45 di 45 attività"],
    ],
    activitiesCount: (n) => `${n} di 45 attività`,
    cls: "Classe", teacher: "Docente", subject: "Materia",
    allClasses: "Tutte le classi", allTeachers: "Tutti i docenti", allSubjects: "Tutte le materie",
    noClass: "nessuna classe", noTeacher: "nessun docente",
    teacherOptionsWithHours: ["Bianchi Nicolò (21 di 18 ore)", "Conti Roberto (2 ore)"],
    noTeacherOption: "Nessun docente", chooseClass: "Scegli una classe", chooseSubject: "Scegli una materia",
    none: "Nessuno", coordinator: "Coordinatore", minuter: "Verbalizzante",
    download: "Scarica l'elenco come file CSV", csvFile: "File CSV", rowsToImport: (n) => `Righe da importare: ${n}.`,
  },
  en: {
    searchTeachers: "Search teachers", teachersCount: (n, of) => `${n} of ${of} teachers`,
    surname: "Surname", hours: "Hours",
    lists: [
      ["/classes", "Search classes", "8 of 8 classes"],
      ["/subjects", "Search subjects", "10 of 10 subjects"],
      ["/activities", "Search activities", "45 of 45 activities"],
    ],
    activitiesCount: (n) => `${n} of 45 activities`,
    cls: "Class", teacher: "Teacher", subject: "Subject",
    allClasses: "All classes", allTeachers: "All teachers", allSubjects: "All subjects",
    noClass: "no class", noTeacher: "no teacher",
    teacherOptionsWithHours: ["Bianchi Nicolò (21 of 18 hours)", "Conti Roberto (2 hours)"],
    noTeacherOption: "No teacher", chooseClass: "Choose a class", chooseSubject: "Choose a subject",
    none: "None", coordinator: "Coordinator", minuter: "Minuter",
    download: "Download the list as a CSV file", csvFile: "CSV file", rowsToImport: (n) => `Rows to import: ${n}.`,
  },
};

const visibleRowHeads = (page) => page.locator("tbody tr:visible th[scope=row]").allInnerTexts();
const count = (page) => page.locator("[data-count]").innerText();

// Italian order: apostrophes and letter case do not put D'Amico and de Santis after
// the capitals, as byte order would.
const surnames = ["Bianchi", "Conti", "D'Amico", "de Santis", "Esposito", "Ferrari", "Ferrari", "Gallo", "Moretti", "Ricci", "Rossi"];
const teacherLabels = ["Bianchi Nicolò", "Conti Roberto", "D'Amico Lucia", "de Santis Giulia", "Esposito Marco", "Ferrari Francesca", "Ferrari Paolo", "Gallo Stefano", "Moretti Elena", "Ricci Chiara", "Rossi Anna"];
const subjectLabels = ["Arte", "Educazione fisica", "Fisica", "Inglese", "Italiano", "Matematica", "Musica", "Religione", "Scienze", "Storia"];
const classLabels = ["1A", "1B", "2A", "2B", "3A", "3B", "4A", "5A"];

for (const [lang, w] of Object.entries(words)) {
  for (const screen of Object.keys(viewports)) {
    test(`${lang}, ${screen}: the teacher list searches and counts as one types, and keeps the search in the address`, async () => {
      const { page, failures, close } = await school.open("/teachers", { lang, screen });
      assert.equal(await count(page), w.teachersCount(11, 11));
      const search = page.getByLabel(w.searchTeachers);
      for (const [typed, shown] of [
        ["nicolo", ["Bianchi"]],
        ["damico", ["D'Amico"]],
        ["D’AMICO", ["D'Amico"]],
        ["ferrari", ["Ferrari", "Ferrari"]],
        ["francesca FERRARI", ["Ferrari"]],
        ["2b inglese", ["Esposito"]],
        ["nobody", []],
        ["", surnames.slice().sort()],
      ]) {
        await search.fill(typed);
        assert.deepEqual((await visibleRowHeads(page)).sort(), shown.slice().sort(), typed);
        assert.equal(await count(page), w.teachersCount(shown.length, 11), typed);
      }
      await search.fill("nicolo");
      await page.waitForURL(/\/teachers\?q=nicolo$/);
      await page.reload();
      assert.equal(await search.inputValue(), "nicolo");
      assert.deepEqual(await visibleRowHeads(page), ["Bianchi"]);
      assert.deepEqual(failures, []);
      await close();
    });

    test(`${lang}, ${screen}: column headers sort from the keyboard and say how they sort`, async () => {
      const { page, failures, close } = await school.open("/teachers", { lang, screen });
      const surname = page.getByRole("columnheader", { name: w.surname });
      const hours = page.getByRole("columnheader", { name: w.hours });
      assert.equal(await surname.getAttribute("aria-sort"), null);
      await surname.getByRole("button").focus();
      await page.keyboard.press("Enter");
      assert.equal(await surname.getAttribute("aria-sort"), "ascending");
      assert.deepEqual(await visibleRowHeads(page), surnames);
      await page.keyboard.press("Space");
      assert.equal(await surname.getAttribute("aria-sort"), "descending");
      assert.deepEqual(await visibleRowHeads(page), surnames.slice().reverse());
      // Hours sort by number, not by text: 2 before 12, and sorting one column clears the other.
      await hours.getByRole("button").click();
      assert.equal(await surname.getAttribute("aria-sort"), null);
      assert.equal(await hours.getAttribute("aria-sort"), "ascending");
      const shownHours = await page.locator("tbody tr td[data-sort-value]").evaluateAll((cells) => cells.map((c) => Number(c.dataset.sortValue)));
      assert.deepEqual(shownHours, [0, 2, 6, 12, 12, 16, 18, 18, 18, 18, 21]);
      // A search after sorting keeps the order.
      await page.getByLabel(w.searchTeachers).fill("ferrari");
      assert.deepEqual(await page.locator("tbody tr:visible td:nth-child(2)").allInnerTexts(), ["Francesca", "Paolo"]);
      assert.deepEqual(failures, []);
      await close();
    });

    test(`${lang}, ${screen}: the activity list filters by class, teacher and subject, from the address too`, async () => {
      const { page, failures, close } = await school.open(`/activities?class=${school.ids.classes["1A"]}`, { lang, screen });
      const byClass = page.getByLabel(w.cls, { exact: true });
      const byTeacher = page.getByLabel(w.teacher, { exact: true });
      const bySubject = page.getByLabel(w.subject, { exact: true });
      assert.equal(await byClass.locator("option:checked").innerText(), "1A");
      assert.equal(await count(page), w.activitiesCount(9));
      // The choices are what the list holds, in Italian order, "no ..." among them.
      assert.deepEqual(await byClass.locator("option").allInnerTexts(), [w.allClasses, ...classLabels, w.noClass]);
      assert.deepEqual(await bySubject.locator("option").allInnerTexts(), [w.allSubjects, ...subjectLabels]);
      assert.deepEqual((await byTeacher.locator("option").allInnerTexts()).slice(0, 3), [w.allTeachers, "Chiara Ricci", "Elena Moretti"]);

      await byTeacher.selectOption({ label: "Lucia D'Amico" });
      assert.deepEqual(await visibleRowHeads(page), ["1A Italiano 6h", "1A Storia 3h"]);
      await bySubject.selectOption({ label: "Storia" });
      assert.deepEqual(await visibleRowHeads(page), ["1A Storia 3h"]);
      assert.equal(await count(page), w.activitiesCount(1));
      await page.waitForURL(new RegExp(`class=${school.ids.classes["1A"]}&teacher=${school.ids.teachers["Lucia D'Amico"]}&subject=${school.ids.subjects.Storia}$`));
      await byClass.selectOption({ label: w.allClasses });
      await byTeacher.selectOption({ label: w.noTeacher });
      assert.deepEqual((await visibleRowHeads(page)).sort(), ["3A Storia 2h", "5B Storia 2h"]);
      assert.deepEqual(failures, []);
      await close();
    });

    test(`${lang}, ${screen}: each list downloads as the CSV file its import reads back`, async () => {
      const { page, failures, close } = await school.open(null, { lang, screen });
      for (const [path, header, rows] of [
        ["/teachers", "NOME,COGNOME,NOME_UTENTE,ORE_SETTIMANALI,TELEFONO", 11],
        ["/subjects", "NOME", 10],
        ["/classes", "NOME", 8],
        // The two activities of a deleted teacher and a deleted class are left out.
        ["/activities", "CLASSE,DOCENTE,MATERIA,ORE", 43],
      ]) {
        await page.goto(school.server.baseURL + path);
        const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: w.download }).click()]);
        assert.equal(download.suggestedFilename(), `${path.slice(1)}.csv`);
        const file = await download.path();
        const lines = readFileSync(file, "utf8").split("\r\n");
        assert.equal(lines[0], header, path);
        assert.deepEqual(lines.slice(-1), [""], `${path}: every line ends in CRLF`);
        assert.equal(lines.length - 2, rows, path);
        // The file goes back into the list's import unchanged (previewed only, not stored).
        if (path !== "/activities") {
          await page.getByLabel(w.csvFile).setInputFiles(file);
          await page.getByText(w.rowsToImport(rows)).waitFor();
          assert.equal(await page.locator(".import-panel [role=alert]").count(), 0, path);
        }
      }
      assert.deepEqual(failures, []);
      await close();
    });

    test(`${lang}, ${screen}: every list page has its search and count`, async () => {
      const { page, close } = await school.open(null, { lang, screen });
      for (const [[path, label, total], typed, shown] of [
        [w.lists[0], "damico", ["1A", "1B"]],
        [w.lists[1], "educazione", ["Educazione fisica"]],
        [w.lists[2], "storia 1", ["1A Storia 3h", "1B Storia 3h"]],
      ]) {
        await page.goto(school.server.baseURL + path);
        assert.equal(await count(page), total, path);
        await page.getByLabel(label).fill(typed);
        assert.deepEqual((await visibleRowHeads(page)).sort(), shown, path);
      }
      await close();
    });

    test(`${lang}, ${screen}: drop-downs list their choices in Italian order and keep the chosen one`, async () => {
      const { page, failures, close } = await school.open("/activities/add", { lang, screen });
      const labels = (name) => page.getByLabel(name, { exact: true }).locator("option").allInnerTexts();
      // The activity form's teachers also show their hours: "Bianchi Nicolò (21 di 18 ore)".
      const withoutHours = (texts) => texts.map((text) => text.replace(/ \([^)]*\)$/, ""));
      const teacherOptions = await labels(w.teacher);
      assert.deepEqual(withoutHours(teacherOptions), [w.noTeacherOption, ...teacherLabels]);
      for (const option of w.teacherOptionsWithHours) assert.ok(teacherOptions.includes(option), option);
      assert.deepEqual(await labels(w.cls), [w.chooseClass, ...classLabels]);
      assert.deepEqual(await labels(w.subject), [w.chooseSubject, ...subjectLabels]);

      const [[activity]] = school.server.query(`SELECT id FROM activities WHERE name = '2A Scienze 3h'`);
      await page.goto(`${school.server.baseURL}/activities/${activity}/update`);
      assert.deepEqual(withoutHours(await labels(w.teacher)), [w.noTeacherOption, ...teacherLabels]);
      for (const [name, chosen] of [[w.teacher, "de Santis Giulia"], [w.cls, "2A"], [w.subject, "Scienze"]]) {
        assert.equal(withoutHours([await page.getByLabel(name, { exact: true }).locator("option:checked").innerText()])[0], chosen);
      }

      await page.goto(`${school.server.baseURL}/classes/${school.ids.classes["1A"]}/update`);
      assert.deepEqual(await labels(w.coordinator), [w.none, ...teacherLabels]);
      assert.equal(await page.getByLabel(w.coordinator).locator("option:checked").innerText(), "D'Amico Lucia");
      assert.equal(await page.getByLabel(w.minuter).locator("option:checked").innerText(), "Bianchi Nicolò");
      assert.deepEqual(failures, []);
      await close();
    });

    test(`${lang}, ${screen}: names on the show pages link to their pages`, async () => {
      const { page, close } = await school.open(null, { lang, screen });
      const t = school.ids.teachers, c = school.ids.classes, s = school.ids.subjects;
      for (const [path, name, href] of [
        [`/subjects/${s.Storia}`, "Lucia D'Amico", `/teachers/${t["Lucia D'Amico"]}`],
        [`/classes/${c["1A"]}`, "Bianchi Nicolò", `/teachers/${t["Nicolò Bianchi"]}`],
        [`/classes/${c["1A"]}`, "Religione", `/subjects/${s.Religione}`],
        [`/classes/${c["1A"]}`, "Lucia D'Amico", `/teachers/${t["Lucia D'Amico"]}`],
        [`/teachers/${t["Nicolò Bianchi"]}`, "2B", `/classes/${c["2B"]}`],
        [`/teachers/${t["Nicolò Bianchi"]}`, "Fisica", `/subjects/${s.Fisica}`],
        ["/teachers", "Religione", `/subjects/${s.Religione}`],
        ["/classes", "Roberto Conti", `/teachers/${t["Roberto Conti"]}`],
        ["/subjects", "Paolo Ferrari", `/teachers/${t["Paolo Ferrari"]}`],
      ]) {
        await page.goto(school.server.baseURL + path);
        const hrefs = await page.locator("main").getByRole("link", { name, exact: true }).evaluateAll((links) => links.map((a) => a.getAttribute("href")));
        assert.ok(hrefs.length > 0 && hrefs.every((h) => h === href), `${path}: ${name} -> ${hrefs}`);
      }
      await close();
    });
  }

  test(`${lang}: without scripts the lists are the plain lists`, async () => {
    const { page, close } = await school.open("/teachers", { lang, javaScriptEnabled: false });
    assert.equal(await page.locator("tbody tr").count(), 11);
    assert.equal(await page.getByLabel(w.searchTeachers).isVisible(), false);
    assert.equal(await page.locator("thead button").count(), 0);
    await page.goto(`${school.server.baseURL}/activities?class=${school.ids.classes["1A"]}`);
    assert.equal(await page.locator("tbody tr:visible").count(), 45);
    await close();
  });
}
