// Phone and print: the menu folds behind an accessible button on a narrow screen, the
// current menu item is marked, and printed pages carry the content alone under the
// school's name and the date.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer } from "./server.js";
import { launchBrowser, logIn, viewports, sidewaysScroll } from "./browser.js";
import { seedSchool, school } from "./school.js";

let server, browser, ids;
before(async () => {
  server = await startServer();
  ids = await seedSchool(server);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openPage(options, contextOptions = {}) {
  const context = await browser.newContext({ ...options, ...contextOptions });
  const page = await context.newPage();
  await logIn(page, server.baseURL);
  return { page, close: () => context.close() };
}

test("on a phone the menu folds behind a button that opens, closes and says so", async () => {
  const { page, close } = await openPage(viewports.phone);
  await page.goto(`${server.baseURL}/teachers`);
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
  const { page, close } = await openPage(viewports.desktop);
  assert.equal(await page.getByRole("button", { name: "Menu" }).isVisible(), false);
  assert.equal(await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Classes" }).isVisible(), true);
  await close();
});

test("without scripts a phone shows the whole menu and no page scrolls sideways", async () => {
  const { page, close } = await openPage(viewports.phone, { javaScriptEnabled: false });
  for (const path of ["/teachers", "/activities", `/classes/${ids.classes["1A"]}`]) {
    await page.goto(server.baseURL + path);
    assert.equal(await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Subjects" }).isVisible(), true, path);
    assert.equal(await sidewaysScroll(page), 0, path);
  }
  await close();
});

test("the menu marks the current page, and the section of a page below it", async () => {
  const { page, close } = await openPage(viewports.desktop);
  for (const [path, item, value] of [
    ["/", "Dashboard", "page"],
    ["/teachers", "Teachers", "page"],
    [`/teachers/${ids.teachers["Anna Rossi"]}`, "Teachers", "true"],
    ["/teachers/add", "Teachers", "true"],
    ["/classes", "Classes", "page"],
    [`/classes/${ids.classes["2A"]}/update`, "Classes", "true"],
    ["/subjects", "Subjects", "page"],
    [`/subjects/${ids.subjects.Arte}`, "Subjects", "true"],
    ["/activities", "Activities", "page"],
    ["/activities/add", "Activities", "true"],
    ["/school/1", "School", "page"],
    ["/school/1/update", "School", "true"],
  ]) {
    await page.goto(server.baseURL + path);
    const marked = await page.locator("nav [aria-current]").evaluateAll((links) => links.map((a) => [a.textContent, a.getAttribute("aria-current")]));
    assert.deepEqual(marked, [[item, value]], path);
  }
  await close();
});

test("printed lists and teacher and class pages carry the content under the school's name and date", async () => {
  const { page, close } = await openPage(viewports.desktop);
  const year = String(new Date().getFullYear());
  await page.emulateMedia({ media: "print" });
  for (const path of ["/teachers", "/activities", `/teachers/${ids.teachers["Nicolò Bianchi"]}`, `/classes/${ids.classes["1A"]}`]) {
    await page.goto(server.baseURL + path);
    const head = page.locator(".print-head");
    await head.filter({ hasText: school.Name }).waitFor();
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
