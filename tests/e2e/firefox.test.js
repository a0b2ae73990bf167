// The main flows in Debian's firefox-esr, driven over WebDriver BiDi by puppeteer-core:
// logging in, searching and sorting a list, filtering activities, giving classes from a
// checkbox list, the phone menu, and axe-core on the pages on the way; in Italian and in
// English (one browser each, since the language is a browser-wide preference).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "./server.js";
import { accessibilityFaults } from "./axe.js";
import { languages, viewports, sidewaysScroll, launchFirefox, openFirefoxPage } from "./browser.js";
import { seedSchool, expected } from "./school.js";

// What the tests read, in each language.
const words = {
  it: { teachersCount: (n) => `${n} di 11 docenti`, activitiesCount: (n) => `${n} di 45 attività` },
  en: { teachersCount: (n) => `${n} of 11 teachers`, activitiesCount: (n) => `${n} of 45 activities` },
};

let server, ids;
const browsers = {};
before(async () => {
  server = await startServer();
  ids = await seedSchool(server);
  for (const lang of Object.keys(languages)) browsers[lang] = await launchFirefox(lang);
});
after(async () => {
  for (const browser of Object.values(browsers)) await browser.close();
  await server?.stop();
});

async function openPage(lang, { viewport }) {
  const opened = await openFirefoxPage(browsers[lang], server.baseURL, { viewport });
  assert.equal(await opened.page.$eval("html", (html) => html.lang), lang);
  return opened;
}

async function goto(page, path) {
  await page.goto(server.baseURL + path, { waitUntil: "networkidle0" });
  assert.deepEqual(await accessibilityFaults(page), [], path);
  assert.equal(await sidewaysScroll(page), 0, `${path} scrolls sideways`);
}

// Replaces what the field holds by `typed`, key by key.
async function retype(page, selector, typed) {
  await page.$eval(selector, (input) => input.select());
  await page.keyboard.press("Backspace");
  await page.type(selector, typed);
}

const shownRowHeads = (page) =>
  page.$$eval("tbody tr th[scope=row]", (ths) => ths.filter((th) => !th.closest("tr").hidden).map((th) => th.textContent.trim()));
const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());

for (const [lang, w] of Object.entries(words)) {
  for (const [screen, options] of Object.entries(viewports)) {
    test(`firefox, ${lang}, ${screen}: search, sort and filter the lists`, async () => {
      const { page, close } = await openPage(lang, options);
      await goto(page, "/");
      assert.ok((await text(page, ".attention")).includes(`Bianchi Nicolò: ${expected.workload["Nicolò Bianchi"][lang]}`));

      await goto(page, "/teachers");
      await retype(page, "#teachers-search", "nicolo");
      assert.deepEqual(await shownRowHeads(page), ["Bianchi"]);
      assert.equal(await text(page, "[data-count]"), w.teachersCount(1));
      await retype(page, "#teachers-search", "DAMICO");
      assert.deepEqual(await shownRowHeads(page), ["D'Amico"]);
      await retype(page, "#teachers-search", "");
      assert.equal(await text(page, "[data-count]"), w.teachersCount(11));
      await page.focus("thead th:first-child button");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      assert.equal(await page.$eval("thead th:first-child", (th) => th.getAttribute("aria-sort")), "descending");
      assert.deepEqual((await shownRowHeads(page)).slice(0, 3), ["Rossi", "Ricci", "Moretti"]);

      await goto(page, `/activities?teacher=${ids.teachers["Lucia D'Amico"]}`);
      assert.equal(await text(page, "[data-count]"), w.activitiesCount(4));
      await page.select("#filter-subject", String(ids.subjects.Storia));
      assert.deepEqual(await shownRowHeads(page), ["1A Storia 3h", "1B Storia 3h"]);
      await close();
    });
  }

  test(`firefox, ${lang}: give a teacher classes from the checkbox list`, async () => {
    const added = await request(server, "/teachers/add", { method: "POST", cookie: loggedIn(), ...form({ Name: "Ada", Surname: `Neri ${lang}` }) });
    assert.equal(added.status, 303);
    const { page, close } = await openPage(lang, viewports.desktop);
    await goto(page, added.headers.get("location"));
    const labels = await page.$$eval("[data-choices='/classes'] label", (ls) => ls.map((l) => l.textContent.trim()));
    assert.deepEqual(labels, ["1A", "1B", "2A", "2B", "3A", "3B", "4A", "5A"]);
    await page.click(`[data-choices='/classes'] input[value='${ids.classes["2A"]}']`);
    await page.focus(`[data-choices='/classes'] input[value='${ids.classes["3B"]}']`);
    await page.keyboard.press(" ");
    await Promise.all([page.waitForNavigation(), page.click("[data-choices='/classes'] button[type=submit]")]);
    const held = await page.$$eval("section[aria-labelledby=classes-heading] tbody th a", (as) => as.map((a) => a.textContent));
    assert.deepEqual(held, ["2A", "3B"]);
    await close();
    // The other tests count the seeded teachers only.
    assert.equal((await request(server, `${added.headers.get("location")}/delete`, { method: "DELETE", cookie: loggedIn() })).status, 200);
  });

  test(`firefox, ${lang}, phone: the menu button opens and closes the menu`, async () => {
    const { page, close } = await openPage(lang, viewports.phone);
    await goto(page, "/classes");
    const expanded = () => page.$eval("[data-menu-button]", (b) => b.getAttribute("aria-expanded"));
    const menuShown = () => page.$eval("#menu", (m) => m.getClientRects().length > 0);
    assert.equal(await expanded(), "false");
    assert.equal(await menuShown(), false);
    await page.click("[data-menu-button]");
    assert.equal(await expanded(), "true");
    assert.equal(await menuShown(), true);
    assert.deepEqual(await accessibilityFaults(page), []);
    await page.focus("#menu a[href='/subjects']");
    await page.keyboard.press("Escape");
    assert.equal(await expanded(), "false");
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-menu-button")), true);
    await close();
  });
}
