// Phone and print: the menu folds behind an accessible button on a narrow screen, the
// current menu item is marked, and printed pages carry the content alone under the
// school's name and the date.
import { test } from "node:test";
import assert from "node:assert/strict";
import { viewports, sidewaysScroll } from "./browser.js";
import { schoolInBrowser, school as schoolRecord } from "./school.js";

const school = schoolInBrowser();

test("on a phone the menu folds behind a button that opens, closes and says so", async () => {
  const { page, close } = await school.open(viewports.phone);
  await page.goto(`${school.server.baseURL}/teachers`);
  const button = page.getByRole("button", { name: "Menu" });
  const classes = page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Classes" });
  assert.equal(await button.getAttribute("aria-expanded"), "false");
  assert.equal(await button.getAttribute("aria-controls"), "menu");
  assert.equal(await classes.isVisible(), false);
  await button.click();
  assert.equal(await button.getAttribute("aria-expanded"), "true");
  assert.equal(await classes.isVisible(), true);
  await classes.focus();
  await page.keyboard.press("Escape");
  assert.equal(await button.getAttribute("aria-expanded"), "false");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Menu");
  await page.keyboard.press("Enter");
  await classes.click();
  await page.getByRole("heading", { name: "Classes", level: 1 }).waitFor();
  await close();
});

test("on a wide screen the menu is open and has no button", async () => {
  const { page, close } = await school.open(viewports.desktop);
  assert.equal(await page.getByRole("button", { name: "Menu" }).isVisible(), false);
  assert.equal(await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Classes" }).isVisible(), true);
  await close();
});

test("without scripts a phone shows the whole menu and no page scrolls sideways", async () => {
  const { page, close } = await school.open(viewports.phone, "/", { javaScriptEnabled: false });
  for (const path of ["/teachers", "/activities", `/classes/${school.ids.classes["1A"]}`]) {
    await page.goto(school.server.baseURL + path);
    assert.equal(await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Subjects" }).isVisible(), true, path);
    assert.equal(await sidewaysScroll(page), 0, path);
  }
  await close();
});

test("the menu marks the current page, and the section of a page below it", async () => {
  const { page, close } = await school.open(viewports.desktop);
  for (const [path, item, value] of [
    ["/", "Dashboard", "page"],
    ["/teachers", "Teachers", "page"],
    [`/teachers/${school.ids.teachers["Anna Rossi"]}`, "Teachers", "true"],
    ["/teachers/add", "Teachers", "true"],
    ["/classes", "Classes", "page"],
    [`/classes/${school.ids.classes["2A"]}/update`, "Classes", "true"],
    ["/subjects", "Subjects", "page"],
    [`/subjects/${school.ids.subjects.Arte}`, "Subjects", "true"],
    ["/activities", "Activities", "page"],
    ["/activities/add", "Activities", "true"],
    ["/school/1", "School", "page"],
    ["/school/1/update", "School", "true"],
  ]) {
    await page.goto(school.server.baseURL + path);
    const marked = await page.locator("nav [aria-current]").evaluateAll((links) => links.map((a) => [a.textContent, a.getAttribute("aria-current")]));
    assert.deepEqual(marked, [[item, value]], path);
  }
  await close();
});

test("printed lists and teacher and class pages carry the content under the school's name and date", async () => {
  const { page, close } = await school.open(viewports.desktop);
  const year = String(new Date().getFullYear());
  await page.emulateMedia({ media: "print" });
  for (const path of ["/teachers", "/activities", `/teachers/${school.ids.teachers["Nicolò Bianchi"]}`, `/classes/${school.ids.classes["1A"]}`]) {
    await page.goto(school.server.baseURL + path);
    const head = page.locator(".print-head");
    await head.filter({ hasText: schoolRecord.Name }).waitFor();
    assert.match(await head.innerText(), new RegExp(year), path);
    assert.equal(await page.locator("header.top").isVisible(), false, path);
    for (const hidden of ["main form", "main button", "main a.button", "td.actions", "[data-list-tools]"]) {
      const shown = await page.locator(hidden).evaluateAll((els) => els.filter((el) => el.getClientRects().length > 0).length);
      assert.equal(shown, 0, `${path}: ${hidden}`);
    }
    assert.ok(await page.locator("main table").first().isVisible(), path);
  }
  await page.emulateMedia({ media: "screen" });
  assert.equal(await page.locator(".print-head").isVisible(), false);
  await close();
});
