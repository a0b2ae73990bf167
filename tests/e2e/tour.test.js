// Every page in Italian and in English, on a wide screen and on a phone: axe-core finds
// no serious or critical violation and none of colour contrast, and no page scrolls
// sideways.
//
// With ORVANE_SCREENSHOTS=DIR each visit also leaves a picture of the page's first screen
// in DIR/<language>/ (scripts/screenshots writes docs/screenshots this way).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { languages, logIn, viewports, sidewaysScroll, serverAndBrowser } from "./browser.js";
import { accessibilityFaults } from "./axe.js";
import { seedSchool } from "./school.js";

const screenshots = process.env.ORVANE_SCREENSHOTS;
const env = serverAndBrowser(seedSchool);

// The pages to visit, by the name their screenshot takes.
function pagesOf({ server, ids: { teachers, classes, subjects } }) {
  const [[activity]] = server.query("SELECT id FROM activities WHERE name = '1A Italiano 6h'");
  const teacher = teachers["Lucia D'Amico"], cls = classes["1A"], subject = subjects.Italiano;
  return {
    dashboard: "/",
    school_show: "/school/1",
    school_update: "/school/1/update",
    teachers: "/teachers",
    teachers_show: `/teachers/${teacher}`,
    teachers_add: "/teachers/add",
    teachers_update: `/teachers/${teacher}/update`,
    classes: "/classes",
    classes_show: `/classes/${cls}`,
    classes_add: "/classes/add",
    classes_update: `/classes/${cls}/update`,
    subjects: "/subjects",
    subjects_show: `/subjects/${subject}`,
    subjects_add: "/subjects/add",
    subjects_update: `/subjects/${subject}/update`,
    activities: "/activities",
    activities_add: "/activities/add",
    activities_update: `/activities/${activity}/update`,
  };
}

async function check(page, name, lang, screen) {
  await page.waitForLoadState("networkidle");
  const where = `${name} (${lang}) at ${screen}`;
  assert.deepEqual(await accessibilityFaults(page), [], where);
  assert.equal(await sidewaysScroll(page), 0, `${where} scrolls sideways`);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, lang, `${name}-${screen}.png`) });
}

for (const lang of Object.keys(languages)) {
  for (const screen of Object.keys(viewports)) {
    test(`${lang}, ${screen}: every page passes axe-core and fits the screen`, async () => {
      const { page, failures, close } = await env.newPage({ lang, screen });
      const { baseURL } = env.server;
      const pages = pagesOf(env);
      if (screenshots) mkdirSync(path.join(screenshots, lang), { recursive: true });
      await page.goto(`${baseURL}/login`);
      assert.equal(await page.getAttribute("html", "lang"), lang);
      await check(page, "login", lang, screen);
      await logIn(page, baseURL, lang);
      await page.waitForURL(/\/teachers$/);
      for (const [name, target] of Object.entries(pages)) {
        const reply = await page.goto(baseURL + target);
        assert.equal(reply.status(), 200, target);
        await check(page, name, lang, screen);
      }
      // The upload form's preview of a file whose rows are stored but one, then the history
      // of the imports once it is imported.
      await page.goto(baseURL + pages.teachers);
      const csv = await page.evaluate(() => fetch("/teachers.csv").then((r) => r.text()));
      await page.setInputFiles("#teachers_import", { name: "docenti.csv", mimeType: "text/csv", buffer: Buffer.from(`${csv}Nuova,Docente,,18,\r\n`) });
      await page.waitForSelector(".import-panel .presence");
      await page.locator(".import-panel").evaluate((panel) => panel.scrollIntoView({ block: "start" }));
      await check(page, "teachers_import", lang, screen);
      await Promise.all([page.waitForNavigation(), page.click(".import-panel .buttons button:not(.secondary)")]);
      await page.goto(`${baseURL}/imports`);
      await check(page, "imports", lang, screen);
      if (screen === "phone") {
        await page.goto(baseURL + pages.teachers);
        await page.locator("[data-menu-button]").click();
        await check(page, "menu", lang, screen);
      }
      assert.deepEqual(failures, []);
      await close();
    });
  }
}
