// Phone and print: the menu folds behind an accessible button on a narrow screen, the
// current menu item is marked, and printed pages carry the content alone under the
// school's name and the date; in Italian and in English.
import { test } from "node:test";
import assert from "node:assert/strict";
import { viewports, sidewaysScroll } from "./browser.js";
import { schoolInBrowser, school as schoolRecord } from "./school.js";

const school = schoolInBrowser();

// The menu's names in each language.
const words = {
  it: {
    menu: "Menu", main: "Principale", username: "Nome utente",
    teacherHeadings: ["Cognome", "Nome", "Nome utente", "Classi", "Materie", "Ore"],
    items: { dashboard: "Riepilogo", teachers: "Docenti", classes: "Classi", subjects: "Materie", activities: "Attività", school: "Scuola" },
  },
  en: {
    menu: "Menu", main: "Main", username: "User name",
    teacherHeadings: ["Surname", "Name", "User name", "Classes", "Subjects", "Hours"],
    items: { dashboard: "Dashboard", teachers: "Teachers", classes: "Classes", subjects: "Subjects", activities: "Activities", school: "School" },
  },
};

for (const [lang, w] of Object.entries(words)) {
  const nav = (page) => page.getByRole("navigation", { name: w.main });

  test(`${lang}, phone: the menu folds behind a button that opens, closes and says so`, async () => {
    const { page, close } = await school.open("/teachers", { lang, screen: "phone" });
    const button = page.getByRole("button", { name: w.menu });
    const classes = nav(page).getByRole("link", { name: w.items.classes });
    assert.equal(await button.getAttribute("aria-expanded"), "false");
    assert.equal(await button.getAttribute("aria-controls"), "menu");
    assert.equal(await classes.isVisible(), false);
    await button.click();
    assert.equal(await button.getAttribute("aria-expanded"), "true");
    assert.equal(await classes.isVisible(), true);
    await classes.focus();
    await page.keyboard.press("Escape");
    assert.equal(await button.getAttribute("aria-expanded"), "false");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), w.menu);
    await page.keyboard.press("Enter");
    await classes.click();
    await page.getByRole("heading", { name: w.items.classes, level: 1 }).waitFor();
    await close();
  });

  test(`${lang}, desktop: the menu is open and has no button`, async () => {
    const { page, close } = await school.open(null, { lang });
    assert.equal(await page.getByRole("button", { name: w.menu }).isVisible(), false);
    assert.equal(await nav(page).getByRole("link", { name: w.items.classes }).isVisible(), true);
    await close();
  });

  test(`${lang}, phone: without scripts the whole menu shows and no page scrolls sideways`, async () => {
    const { page, close } = await school.open(null, { lang, screen: "phone", javaScriptEnabled: false });
    for (const path of ["/teachers", "/activities", `/classes/${school.ids.classes["1A"]}`]) {
      await page.goto(school.server.baseURL + path);
      assert.equal(await nav(page).getByRole("link", { name: w.items.subjects }).isVisible(), true, path);
      assert.equal(await sidewaysScroll(page), 0, path);
    }
    await close();
  });

  for (const screen of Object.keys(viewports)) {
    test(`${lang}, ${screen}: ${screen === "phone" ? "table rows stack into cards whose cells name their column" : "tables keep their rows"}`, async () => {
      const { page, close } = await school.open("/teachers", { lang, screen });
      const row = page.getByRole("row", { name: /Bianchi/ });
      const cells = await row.locator("th, td").evaluateAll((els) => els.map((el) => {
        const box = el.getBoundingClientRect();
        return { top: box.top, bottom: box.bottom, right: box.right, label: el.dataset.label ?? null };
      }));
      const stacked = cells.every((cell, i) => i === 0 || cell.top >= cells[i - 1].bottom - 1);
      const inOneLine = cells.every((cell) => cell.top === cells[0].top);
      assert.ok(screen === "phone" ? stacked : inOneLine, JSON.stringify(cells));
      assert.ok(cells.every((cell) => cell.right <= viewports[screen].viewport.width), "no cell runs off the screen");
      // The column's name goes with each value, in the page's language.
      assert.equal(cells[2].label, w.username);
      // At a laptop's width a teacher's classes run on in their cell, not one a line: no
      // row is more than three lines high (Chiara Ricci has eight classes).
      if (screen === "desktop") {
        const heights = await page.locator("tbody tr").evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect().height));
        assert.ok(Math.max(...heights) <= 100, JSON.stringify(heights));
      }
      await close();
    });

    test(`${lang}, ${screen}: the menu marks the current page, and the section of a page below it`, async () => {
      const { page, close } = await school.open(null, { lang, screen });
      const i = w.items;
      for (const [path, item, value] of [
        ["/", i.dashboard, "page"],
        ["/teachers", i.teachers, "page"],
        [`/teachers/${school.ids.teachers["Anna Rossi"]}`, i.teachers, "true"],
        ["/teachers/add", i.teachers, "true"],
        ["/classes", i.classes, "page"],
        [`/classes/${school.ids.classes["2A"]}/update`, i.classes, "true"],
        ["/subjects", i.subjects, "page"],
        [`/subjects/${school.ids.subjects.Arte}`, i.subjects, "true"],
        ["/activities", i.activities, "page"],
        ["/activities/add", i.activities, "true"],
        ["/school/1", i.school, "page"],
        ["/school/1/update", i.school, "true"],
      ]) {
        await page.goto(school.server.baseURL + path);
        const marked = await page.locator("nav [aria-current]").evaluateAll((links) => links.map((a) => [a.textContent, a.getAttribute("aria-current")]));
        assert.deepEqual(marked, [[item, value]], path);
      }
      await close();
    });

    test(`${lang}, ${screen}: printed lists and teacher and class pages carry the content under the school's name and date`, async () => {
      const { page, close } = await school.open(null, { lang, screen });
      // Written as the page's language writes dates.
      const today = new Intl.DateTimeFormat(lang, { dateStyle: "long" }).format(new Date());
      await page.emulateMedia({ media: "print" });
      for (const path of ["/teachers", "/activities", `/teachers/${school.ids.teachers["Nicolò Bianchi"]}`, `/classes/${school.ids.classes["1A"]}`]) {
        await page.goto(school.server.baseURL + path);
        const head = page.locator(".print-head");
        await head.filter({ hasText: schoolRecord.Name }).waitFor();
        assert.equal(await head.textContent(), `${schoolRecord.Name} ${today}`, path);
        assert.equal(await page.locator("header.top").isVisible(), false, path);
        for (const hidden of ["main form", "main button:not(.sort)", "main a.button", "td.actions", "[data-list-tools]"]) {
          const shown = await page.locator(hidden).evaluateAll((els) => els.filter((el) => el.getClientRects().length > 0).length);
          assert.equal(shown, 0, `${path}: ${hidden}`);
        }
        assert.ok(await page.locator("main table").first().isVisible(), path);
        // The sort buttons are the column headings: they print, as plain headings.
        if (path === "/teachers") {
          const headings = await page.locator("thead th").evaluateAll((ths) => ths.filter((th) => th.getClientRects().length > 0).map((th) => th.textContent.trim()));
          assert.deepEqual(headings, w.teacherHeadings, path);
        }
      }
      await page.emulateMedia({ media: "screen" });
      assert.equal(await page.locator(".print-head").isVisible(), false);
      await close();
    });
  }
}
