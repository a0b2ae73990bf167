// Lists a person can search: instant search that ignores accents, letter case and
// apostrophes, a live count, sortable columns worked from the keyboard, the activity
// filters, drop-downs in Italian order, and the plain list when scripts are off.
import { test } from "node:test";
import assert from "node:assert/strict";
import { viewports } from "./browser.js";
import { schoolInBrowser } from "./school.js";

const school = schoolInBrowser();

const visibleRowHeads = (page) => page.locator("tbody tr:visible th[scope=row]").allInnerTexts();
const count = (page) => page.locator("[data-count]").innerText();

// Italian order: apostrophes and letter case do not put D'Amico and de Santis after
// the capitals, as byte order would.
const surnames = ["Bianchi", "Conti", "D'Amico", "de Santis", "Esposito", "Ferrari", "Ferrari", "Gallo", "Moretti", "Ricci", "Rossi"];
const teacherLabels = ["Bianchi Nicolò", "Conti Roberto", "D'Amico Lucia", "de Santis Giulia", "Esposito Marco", "Ferrari Francesca", "Ferrari Paolo", "Gallo Stefano", "Moretti Elena", "Ricci Chiara", "Rossi Anna"];
const subjectLabels = ["Arte", "Educazione fisica", "Fisica", "Inglese", "Italiano", "Matematica", "Musica", "Religione", "Scienze", "Storia"];
const classLabels = ["1A", "1B", "2A", "2B", "3A", "3B", "4A", "5A"];

for (const [screen, options] of Object.entries(viewports)) {
  test(`${screen}: the teacher list searches and counts as one types, and keeps the search in the address`, async () => {
    const { page, failures, close } = await school.open(options, "/teachers");
    assert.equal(await count(page), "11 of 11 teachers");
    const search = page.getByLabel("Search teachers");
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
      assert.equal(await count(page), `${shown.length} of 11 teachers`, typed);
    }
    await search.fill("nicolo");
    await page.waitForURL(/\/teachers\?q=nicolo$/);
    await page.reload();
    assert.equal(await search.inputValue(), "nicolo");
    assert.deepEqual(await visibleRowHeads(page), ["Bianchi"]);
    assert.deepEqual(failures, []);
    await close();
  });

  test(`${screen}: column headers sort from the keyboard and say how they sort`, async () => {
    const { page, failures, close } = await school.open(options, "/teachers");
    const surname = page.getByRole("columnheader", { name: "Surname" });
    const hours = page.getByRole("columnheader", { name: "Hours" });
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
    await page.getByLabel("Search teachers").fill("ferrari");
    assert.deepEqual(await page.locator("tbody tr:visible td:nth-child(2)").allInnerTexts(), ["Francesca", "Paolo"]);
    assert.deepEqual(failures, []);
    await close();
  });
}

test("every list page has its search and count", async () => {
  const { page, close } = await school.open(viewports.desktop, "/");
  for (const [path, label, total, typed, shown] of [
    ["/classes", "Search classes", "8 of 8 classes", "damico", ["1A", "1B"]],
    ["/subjects", "Search subjects", "10 of 10 subjects", "educazione", ["Educazione fisica"]],
    ["/activities", "Search activities", "45 of 45 activities", "storia 1", ["1A Storia 3h", "1B Storia 3h"]],
  ]) {
    await page.goto(school.server.baseURL + path);
    assert.equal(await count(page), total, path);
    await page.getByLabel(label).fill(typed);
    assert.deepEqual((await visibleRowHeads(page)).sort(), shown, path);
  }
  await close();
});

test("the activity list filters by class, teacher and subject, from the address too", async () => {
  const { page, failures, close } = await school.open(viewports.desktop, `/activities?class=${school.ids.classes["1A"]}`);
  const byClass = page.getByLabel("Class", { exact: true });
  const byTeacher = page.getByLabel("Teacher", { exact: true });
  const bySubject = page.getByLabel("Subject", { exact: true });
  assert.equal(await byClass.locator("option:checked").innerText(), "1A");
  assert.equal(await count(page), "9 of 45 activities");
  // The choices are what the list holds, in Italian order, "no ..." among them.
  assert.deepEqual(await byClass.locator("option").allInnerTexts(), ["All classes", ...classLabels, "no class"]);
  assert.deepEqual(await bySubject.locator("option").allInnerTexts(), ["All subjects", ...subjectLabels]);
  assert.deepEqual((await byTeacher.locator("option").allInnerTexts()).slice(0, 3), ["All teachers", "Chiara Ricci", "Elena Moretti"]);

  await byTeacher.selectOption({ label: "Lucia D'Amico" });
  assert.deepEqual(await visibleRowHeads(page), ["1A Italiano 6h", "1A Storia 3h"]);
  await bySubject.selectOption({ label: "Storia" });
  assert.deepEqual(await visibleRowHeads(page), ["1A Storia 3h"]);
  assert.equal(await count(page), "1 of 45 activities");
  await page.waitForURL(new RegExp(`class=${school.ids.classes["1A"]}&teacher=${school.ids.teachers["Lucia D'Amico"]}&subject=${school.ids.subjects.Storia}$`));
  await byClass.selectOption({ label: "All classes" });
  await byTeacher.selectOption({ label: "no teacher" });
  assert.deepEqual((await visibleRowHeads(page)).sort(), ["3A Storia 2h", "5B Storia 2h"]);
  assert.deepEqual(failures, []);
  await close();
});

test("drop-downs list their choices in Italian order and keep the chosen one", async () => {
  const { page, failures, close } = await school.open(viewports.desktop, "/activities/add");
  const labels = (name) => page.getByLabel(name, { exact: true }).locator("option").allInnerTexts();
  assert.deepEqual(await labels("Teacher"), ["No teacher", ...teacherLabels]);
  assert.deepEqual(await labels("Class"), ["Choose a class", ...classLabels]);
  assert.deepEqual(await labels("Subject"), ["Choose a subject", ...subjectLabels]);

  const [[activity]] = school.server.query(`SELECT id FROM activities WHERE name = '2A Scienze 3h'`);
  await page.goto(`${school.server.baseURL}/activities/${activity}/update`);
  assert.deepEqual(await labels("Teacher"), ["No teacher", ...teacherLabels]);
  for (const [name, chosen] of [["Teacher", "de Santis Giulia"], ["Class", "2A"], ["Subject", "Scienze"]]) {
    assert.equal(await page.getByLabel(name, { exact: true }).locator("option:checked").innerText(), chosen);
  }

  await page.goto(`${school.server.baseURL}/classes/${school.ids.classes["1A"]}/update`);
  assert.deepEqual(await labels("Coordinator"), ["None", ...teacherLabels]);
  assert.equal(await page.getByLabel("Coordinator").locator("option:checked").innerText(), "D'Amico Lucia");
  assert.equal(await page.getByLabel("Minuter").locator("option:checked").innerText(), "Bianchi Nicolò");
  assert.deepEqual(failures, []);
  await close();
});

test("without scripts the lists are the plain lists", async () => {
  const { page, close } = await school.open(viewports.desktop, "/teachers", { javaScriptEnabled: false });
  assert.equal(await page.locator("tbody tr").count(), 11);
  assert.equal(await page.getByLabel("Search teachers").isVisible(), false);
  assert.equal(await page.locator("thead button").count(), 0);
  await page.goto(`${school.server.baseURL}/activities?class=${school.ids.classes["1A"]}`);
  assert.equal(await page.locator("tbody tr:visible").count(), 45);
  await close();
});

test("names on the show pages link to their pages", async () => {
  const { page, close } = await school.open(viewports.desktop, "/");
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
