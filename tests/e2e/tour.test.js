// Every page on a wide screen and on a phone: axe-core finds no serious or critical
// violation and none of colour contrast, and no page scrolls sideways.
//
// With ORVANE_SCREENSHOTS=DIR each visit also leaves a picture of the page's first screen
// in DIR (scripts/screenshots writes docs/screenshots this way).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { startServer } from "./server.js";
import { launchBrowser, logIn, viewports, sidewaysScroll } from "./browser.js";
import { accessibilityFaults } from "./axe.js";
import { seedSchool } from "./school.js";

const screenshots = process.env.ORVANE_SCREENSHOTS;

let server, browser, pages;
before(async () => {
  server = await startServer();
  const { teachers, classes, subjects } = await seedSchool(server);
  const [[activity]] = server.query("SELECT id FROM activities WHERE name = '1A Italiano 6h'");
  const teacher = teachers["Lucia D'Amico"], cls = classes["1A"], subject = subjects.Italiano;
  pages = {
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
  browser = await launchBrowser();
  if (screenshots) mkdirSync(screenshots, { recursive: true });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function check(page, name, screen) {
  await page.waitForLoadState("networkidle");
  assert.deepEqual(await accessibilityFaults(page), [], `${name} at ${screen}`);
  assert.equal(await sidewaysScroll(page), 0, `${name} at ${screen} scrolls sideways`);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, `${name}-${screen}.png`) });
}

for (const [screen, options] of Object.entries(viewports)) {
  test(`${screen}: every page passes axe-core and fits the screen`, async () => {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    const failures = [];
    page.on("pageerror", (err) => failures.push(err.message));
    await page.goto(`${server.baseURL}/login`);
    await check(page, "login", screen);
    await logIn(page, server.baseURL);
    for (const [name, target] of Object.entries(pages)) {
      const reply = await page.goto(server.baseURL + target);
      assert.equal(reply.status(), 200, target);
      await check(page, name, screen);
    }
    if (screen === "phone") {
      await page.goto(server.baseURL + pages.teachers);
      await page.getByRole("button", { name: "Menu" }).click();
      await check(page, "menu", screen);
    }
    assert.deepEqual(failures, []);
    await context.close();
  });
}
