// Workload at a glance: current against weekly hours in words on the teacher list and
// page, a class's weekly hours in total and per subject, and the dashboard's panel of
// what needs attention, worked out afresh on every visit; in Italian and in English, on a
// wide screen and on a phone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "./server.js";
import { viewports } from "./browser.js";
import { schoolInBrowser, expected } from "./school.js";

const school = schoolInBrowser();

// What the tests read and choose, in each language.
const words = {
  it: {
    hoursBySubject: "Ore settimanali per materia", activitiesOfClass: "Attività di questa classe",
    activitiesCount: "9 di 45 attività", idle: "18 ore settimanali e nessuna attività",
    noTeacher: "il suo docente non esiste più.", noClass: "la sua classe non esiste più.",
    cls: "Classe", teacher: "Docente", weeklyHours: "Ore settimanali", save: "Salva",
    nothing: "Niente da sistemare.",
    groups: [["Sopra o sotto le ore settimanali: 3 docenti", 3], ["Ore settimanali e nessuna attività: 1 docente", 1],
      ["Attività il cui docente, classe o materia non esiste più: 2", 2]],
  },
  en: {
    hoursBySubject: "Weekly hours by subject", activitiesOfClass: "Activities of this class",
    activitiesCount: "9 of 45 activities", idle: "18 weekly hours and no activity",
    noTeacher: "its teacher no longer exists.", noClass: "its class no longer exists.",
    cls: "Class", teacher: "Teacher", weeklyHours: "Weekly hours", save: "Save",
    nothing: "Nothing needs attention.",
    groups: [["Over or under their weekly hours: 3 teachers", 3], ["Weekly hours and no activity: 1 teacher", 1],
      ["Activities whose teacher, class or subject is gone: 2", 2]],
  },
};

const attentionLines = (page) => page.locator(".attention li").allInnerTexts();
const workload = (teacher, lang) => expected.workload[teacher][lang];

// The panel of the seeded school: teachers off their hours, one with hours and no
// activity, and the two activities whose teacher or class was deleted.
const panel = (lang) => [
  `Bianchi Nicolò: ${workload("Nicolò Bianchi", lang)}`,
  `Esposito Marco: ${workload("Marco Esposito", lang)}`,
  `Ricci Chiara: ${workload("Chiara Ricci", lang)}`,
  `Rossi Anna: ${words[lang].idle}`,
  `3A Storia 2h: ${words[lang].noTeacher}`,
  `5B Storia 2h: ${words[lang].noClass}`,
];

for (const [lang, w] of Object.entries(words)) {
  for (const screen of Object.keys(viewports)) {
    test(`${lang}, ${screen}: teachers show their hours against their weekly hours in words`, async () => {
      const { page, close } = await school.open("/teachers", { lang, screen });
      for (const teacher of Object.keys(expected.workload)) {
        const surname = teacher.split(" ").slice(1).join(" ");
        const row = page.locator("tbody tr", { has: page.getByRole("rowheader", { name: surname, exact: true }) })
          .filter({ hasText: teacher.split(" ")[0] });
        assert.equal(await row.locator(".workload").innerText(), workload(teacher, lang), teacher);
        await page.goto(`${school.server.baseURL}/teachers/${school.ids.teachers[teacher]}`);
        assert.equal(await page.locator(".record .workload").innerText(), workload(teacher, lang), teacher);
        await page.goBack();
      }
      await close();
    });

    test(`${lang}, ${screen}: a class page gives its weekly hours in total and per subject`, async () => {
      const { page, close } = await school.open(`/classes/${school.ids.classes["1A"]}`, { lang, screen });
      const table = page.locator("section", { has: page.getByRole("heading", { name: w.hoursBySubject }) }).locator("table");
      const rows = await table.locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [tr.cells[0].innerText, Number(tr.cells[1].innerText)]));
      assert.deepEqual(rows, [["Arte", 2], ["Educazione fisica", 2], ["Inglese", 3], ["Italiano", 6], ["Matematica", 6], ["Musica", 2], ["Religione", 1], ["Scienze", 2], ["Storia", 3]]);
      assert.equal(await table.locator("tfoot td").innerText(), "27");
      assert.equal(await page.locator("[data-weekly-hours]").innerText(), "27");
      await page.getByRole("link", { name: w.activitiesOfClass }).click();
      await page.locator("[data-count]").filter({ hasText: w.activitiesCount }).waitFor();
      await close();
    });

    test(`${lang}, ${screen}: the dashboard lists what needs attention, each line linking where it is fixed`, async () => {
      const { page, close } = await school.open("/", { lang, screen });
      assert.deepEqual(await attentionLines(page), panel(lang));
      // In groups, each headed by what is wrong and how many it is, and naming its list.
      const groups = await page.locator("ul.attention").evaluateAll((lists) => lists.map((ul) =>
        [document.getElementById(ul.getAttribute("aria-labelledby")).textContent, ul.children.length]));
      assert.deepEqual(groups, w.groups);
      const links = await page.locator(".attention a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
      const t = school.ids.teachers;
      const [[lostTeacher]] = school.server.query("SELECT id FROM activities WHERE name = '3A Storia 2h'");
      const [[lostClass]] = school.server.query("SELECT id FROM activities WHERE name = '5B Storia 2h'");
      assert.deepEqual(links, [
        `/teachers/${t["Nicolò Bianchi"]}`, `/teachers/${t["Marco Esposito"]}`, `/teachers/${t["Chiara Ricci"]}`,
        `/teachers/${t["Anna Rossi"]}`, `/activities/${lostTeacher}/update`, `/activities/${lostClass}/update`,
      ]);
      await close();
    });
  }
}

// Runs after the tests that read the seeded panel, since it changes the school.
test("fixing what the panel names changes it at the next visit", async () => {
  const lang = "it", w = words.it;
  const { page, close } = await school.open("/", { lang });
  // The class of the activity whose class was deleted, and an activity for Anna Rossi.
  await page.getByRole("link", { name: "5B Storia 2h" }).click();
  await page.getByLabel(w.cls, { exact: true }).selectOption({ label: "5A" });
  await page.getByLabel(w.teacher, { exact: true }).selectOption({ label: "Rossi Anna (0 di 18 ore)" });
  await page.getByLabel(w.weeklyHours).fill("18");
  await page.getByRole("button", { name: w.save, exact: true }).click();
  await page.waitForURL(/\/activities$/);
  await page.goto(`${school.server.baseURL}/`);
  assert.deepEqual(await attentionLines(page), [...panel(lang).slice(0, 3), panel(lang)[4]]);
  await close();
});

test("an empty school needs no attention, in either language", async () => {
  const empty = await startServer();
  const dashboard = async (lang) => (await request(empty, "/", { cookie: loggedIn(), headers: { "accept-language": lang } })).text();
  try {
    for (const lang of ["it", "en"]) assert.ok((await dashboard(lang)).includes(words[lang].nothing), lang);
    // A teacher without weekly hours and without activities is nothing to fix either.
    assert.equal((await request(empty, "/teachers/add", { method: "POST", cookie: loggedIn(), ...form({ Name: "Ada", Surname: "Neri" }) })).status, 303);
    assert.ok((await dashboard("en")).includes(words.en.nothing));
  } finally {
    await empty.stop();
  }
});
