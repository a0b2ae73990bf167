// Workload at a glance: current against weekly hours in words on the teacher list and
// page, a class's weekly hours in total and per subject, and the dashboard's panel of
// what needs attention, worked out afresh on every visit.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "./server.js";
import { viewports } from "./browser.js";
import { schoolInBrowser, expected } from "./school.js";

const school = schoolInBrowser();

const attentionLines = (page) => page.locator(".attention li").allInnerTexts();

for (const [screen, options] of Object.entries(viewports)) {
  test(`${screen}: teachers show their hours against their weekly hours in words`, async () => {
    const { page, close } = await school.open(options);
    await page.goto(`${school.server.baseURL}/teachers`);
    for (const [teacher, workload] of Object.entries(expected.workload)) {
      const surname = teacher.split(" ").slice(1).join(" ");
      const row = page.locator("tbody tr", { has: page.getByRole("rowheader", { name: surname, exact: true }) })
        .filter({ hasText: teacher.split(" ")[0] });
      assert.equal(await row.locator(".workload").innerText(), workload, teacher);
      await page.goto(`${school.server.baseURL}/teachers/${school.ids.teachers[teacher]}`);
      assert.equal(await page.locator(".record .workload").innerText(), workload, teacher);
      await page.goBack();
    }
    await close();
  });

  test(`${screen}: a class page gives its weekly hours in total and per subject`, async () => {
    const { page, close } = await school.open(options);
    await page.goto(`${school.server.baseURL}/classes/${school.ids.classes["1A"]}`);
    const table = page.locator("section", { has: page.getByRole("heading", { name: "Weekly hours by subject" }) }).locator("table");
    const rows = await table.locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [tr.cells[0].innerText, Number(tr.cells[1].innerText)]));
    assert.deepEqual(rows, [["Arte", 2], ["Educazione fisica", 2], ["Inglese", 3], ["Italiano", 6], ["Matematica", 6], ["Musica", 2], ["Religione", 1], ["Scienze", 2], ["Storia", 3]]);
    assert.equal(await table.locator("tfoot td").innerText(), "27");
    assert.equal(await page.locator("[data-weekly-hours]").innerText(), "27");
    await page.getByRole("link", { name: "Activities of this class" }).click();
    await page.locator("[data-count]").filter({ hasText: "9 of 45 activities" }).waitFor();
    await close();
  });
}

test("the dashboard lists what needs attention, each line linking where it is fixed", async () => {
  const { page, close } = await school.open(viewports.desktop);
  const [[lostTeacher]] = school.server.query("SELECT id FROM activities WHERE name = '3A Storia 2h'");
  const [[lostClass]] = school.server.query("SELECT id FROM activities WHERE name = '5B Storia 2h'");
  await page.goto(`${school.server.baseURL}/`);
  assert.deepEqual(await attentionLines(page), [
    "Bianchi Nicolò: 21 / 18 · 3 over",
    "Esposito Marco: 12 / 18 · 6 under",
    "Ricci Chiara: 16 / 18 · 2 under",
    "Rossi Anna: 18 weekly hours and no activity",
    "3A Storia 2h: its teacher no longer exists.",
    "5B Storia 2h: its class no longer exists.",
  ]);
  const links = await page.locator(".attention a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  const t = school.ids.teachers;
  assert.deepEqual(links, [
    `/teachers/${t["Nicolò Bianchi"]}`, `/teachers/${t["Marco Esposito"]}`, `/teachers/${t["Chiara Ricci"]}`,
    `/teachers/${t["Anna Rossi"]}`, `/activities/${lostTeacher}/update`, `/activities/${lostClass}/update`,
  ]);

  // Fixing the class of the activity whose class was deleted, and giving Anna Rossi an
  // activity, changes the panel at the next visit.
  await page.getByRole("link", { name: "5B Storia 2h" }).click();
  await page.getByLabel("Class", { exact: true }).selectOption({ label: "5A" });
  await page.getByLabel("Teacher", { exact: true }).selectOption({ label: "Rossi Anna" });
  await page.getByLabel("Weekly hours").fill("18");
  await page.getByRole("button", { name: "Save" }).click();
  await page.waitForURL(/\/activities$/);
  await page.goto(`${school.server.baseURL}/`);
  assert.deepEqual(await attentionLines(page), [
    "Bianchi Nicolò: 21 / 18 · 3 over",
    "Esposito Marco: 12 / 18 · 6 under",
    "Ricci Chiara: 16 / 18 · 2 under",
    "3A Storia 2h: its teacher no longer exists.",
  ]);
  await close();
});

test("an empty school needs no attention", async () => {
  const empty = await startServer();
  const dashboard = async () => (await request(empty, "/", { cookie: loggedIn(), headers: { "accept-language": "en" } })).text();
  try {
    assert.match(await dashboard(), /Nothing needs attention\./);
    // A teacher without weekly hours and without activities is nothing to fix either.
    assert.equal((await request(empty, "/teachers/add", { method: "POST", cookie: loggedIn(), ...form({ Name: "Ada", Surname: "Neri" }) })).status, 303);
    assert.match(await dashboard(), /Nothing needs attention\./);
  } finally {
    await empty.stop();
  }
});
