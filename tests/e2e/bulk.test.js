// Bulk changes as an Italian office makes them, in Chromium and in Firefox: 50 activities
// of one class chosen through the list's filter and given to another teacher, 100 chosen
// the same way and deleted, and a class deleted from its row with its activities deleted
// too and, for another, moved to a third class; the hours and join rows checked in the
// database after each, and axe-core on every page on the way. In English, Chromium also
// sets the hours of a few activities. With ORVANE_SCREENSHOTS=DIR the bulk change's
// question is pictured in DIR/<language>/ (scripts/screenshots).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { startServer, request, form, loggedIn, admin } from "./server.js";
import { launchBrowser, languages, logIn, viewports } from "./browser.js";
import { accessibilityFaults } from "./axe.js";
import { assertBookkeeping } from "./bookkeeping.js";

const screenshots = process.env.ORVANE_SCREENSHOTS;

// A school with a class of 50 activities, one of 100, and two small classes to delete.
async function seed(server) {
  const cookie = loggedIn();
  const post = async (p, fields) => {
    const reply = await request(server, p, { method: "POST", cookie, ...form(fields) });
    assert.equal(reply.status, 303, `${p} ${JSON.stringify(fields)}`);
    return Number(/(\d+)$/.exec(reply.headers.get("location"))?.[1]);
  };
  const ids = { teachers: {}, classes: {}, subjects: {} };
  for (const [name, surname] of [["Nicolò", "Bianchi"], ["Lucia", "D'Amico"], ["Marco", "Esposito"]])
    ids.teachers[surname] = await post("/teachers/add", { Name: name, Surname: surname, Hours: "18" });
  for (const name of ["1A", "1B", "2A", "3C", "3D"]) ids.classes[name] = await post("/classes/add", { Name: name });
  for (const name of ["Storia", "Latino", "Arte"]) ids.subjects[name] = await post("/subjects/add", { Name: name });
  const activity = (cls, subject, teacher, hours) => post("/activities/add", {
    class_id: String(ids.classes[cls]), subject_id: String(ids.subjects[subject]), teacher_id: String(ids.teachers[teacher]), Hours: String(hours),
  });
  const subjects = Object.keys(ids.subjects);
  for (let i = 0; i < 50; i++) await activity("1A", subjects[i % 3], "Bianchi", 1 + (i % 2));
  for (let i = 0; i < 100; i++) await activity("2A", subjects[i % 3], i % 2 ? "D'Amico" : "Esposito", 1);
  for (const cls of ["3C", "3D"]) for (const s of subjects) await activity(cls, s, "Esposito", 2);
  return ids;
}

// The few page actions the flow needs, over playwright (Chromium) and puppeteer (Firefox).
function driver(page, baseURL, kind) {
  const poll = async (fn, arg, what) => {
    for (let i = 0; i < 600; i++) {
      try {
        if (await page.evaluate(fn, arg)) return;
      } catch {}  // a page on its way to the next one
      await new Promise((r) => setTimeout(r, 50));
    }
    const where = await page.evaluate(() => `${location.href}: ${document.querySelector("main")?.textContent.trim().slice(0, 300)}`).catch(() => "");
    throw new Error(`waited 30 s for ${what} (at ${where})`);
  };
  return {
    page,
    goto: (p) => page.goto(baseURL + p, kind === "firefox" ? { waitUntil: "load" } : {}),
    click: (selector) => page.click(selector),
    choose: (selector, value) => page.evaluate(([s, v]) => {
      const select = document.querySelector(s);
      select.value = v;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    }, [selector, value]),
    text: (selector) => page.evaluate((s) => document.querySelector(s)?.textContent.trim() ?? null, selector),
    until: poll,
    // Waits for `pathAndQuery` to have loaded with its one-time message; returns the message.
    async landed(pathAndQuery) {
      await poll((want) => location.pathname + location.search === want && document.readyState === "complete" &&
        document.querySelector("[data-notice]")?.textContent.trim(), pathAndQuery, pathAndQuery);
      return page.evaluate(() => document.querySelector("[data-notice]").textContent.trim());
    },
    async dialogText() {
      await poll(() => document.querySelector("dialog[open]") !== null, null, "the dialog");
      return page.evaluate(() => document.querySelector("dialog[open] #dialog-text").textContent);
    },
    async noFaults(what) {
      assert.deepEqual(await accessibilityFaults(page), [], what);
    },
  };
}

async function flow(ui, server, ids) {
  const live = (where) => Number(server.query(`SELECT COUNT(*) FROM activities WHERE deleted_at IS NULL AND ${where}`)[0][0]);
  const hoursOf = (surname) => Number(server.query(`SELECT curr_hours FROM teachers WHERE id = ${ids.teachers[surname]}`)[0][0]);
  assertBookkeeping(server, "seeded");
  assert.deepEqual([hoursOf("Bianchi"), hoursOf("D'Amico"), hoursOf("Esposito")], [75, 50, 62]);

  // The 50 activities of 1A, chosen through the class filter, go to Lucia D'Amico.
  const class1A = `/activities?class=${ids.classes["1A"]}`;
  await ui.goto(class1A);
  await ui.until(() => document.querySelector("[data-choose-all]") && !document.querySelector("[data-choose-all]").hidden, null, "the choose-all box");
  await ui.noFaults("/activities");
  await ui.click("[data-choose-all]");
  assert.equal(await ui.text("[data-chosen]"), "Scelte: 50 delle 50 righe mostrate.");
  await ui.click("#action-teacher");
  await ui.choose("select[name=teacher_id]", String(ids.teachers["D'Amico"]));
  await ui.click("#bulk button[type=submit]");
  assert.equal(await ui.dialogText(), "Assegnare 50 attività a Lucia D'Amico? In tutto 75 ore settimanali. " +
    "Ore, classi e materie dei loro docenti vengono ricalcolate: 2 docenti.");
  await ui.noFaults("the bulk change's question");
  if (screenshots) await ui.page.screenshot({ path: path.join(screenshots, "it", "activities_bulk-desktop.png") });
  await ui.click("dialog[open] button[value=yes]");
  assert.equal(await ui.landed(class1A), "Assegnate 50 attività a Lucia D'Amico. Ricalcolate le ore di 2 docenti.");
  assert.equal(live(`class_id = ${ids.classes["1A"]} AND teacher_id = ${ids.teachers["D'Amico"]}`), 50);
  assert.deepEqual([hoursOf("Bianchi"), hoursOf("D'Amico")], [0, 125]);
  assertBookkeeping(server, "50 moved");

  // The 100 activities of 2A, chosen the same way, are deleted.
  const class2A = `/activities?class=${ids.classes["2A"]}`;
  await ui.goto(class2A);
  await ui.until(() => !document.querySelector("[data-choose-all]").hidden, null, "the choose-all box");
  await ui.click("[data-choose-all]");
  await ui.click("#bulk button[type=submit]");
  assert.equal(await ui.dialogText(), "Eliminare 100 attività? In tutto 100 ore settimanali. " +
    "Ore, classi e materie dei loro docenti vengono ricalcolate: 2 docenti.");
  await ui.click("dialog[open] button[value=yes]");
  // Back on the filtered list, whose filter lets go of the class that has no activity left.
  assert.equal(await ui.landed("/activities"), "Eliminate 100 attività. Ricalcolate le ore di 2 docenti.");
  assert.equal(live(`class_id = ${ids.classes["2A"]}`), 0);
  assert.deepEqual([hoursOf("D'Amico"), hoursOf("Esposito")], [75, 12]);
  assertBookkeeping(server, "100 deleted");

  // A class deleted from its row: first with its activities, then with them moved to 1B.
  for (const [cls, choice, outcome] of [
    ["3C", "delete", "Eliminata 1 classe. Hanno 3 attività (6 ore settimanali). Anche le loro attività sono state eliminate. Ricalcolate le ore di 1 docente."],
    ["3D", "move", "Eliminata 1 classe. Hanno 3 attività (6 ore settimanali). Le loro attività sono state spostate a 1B. Ricalcolate le ore di 1 docente."],
  ]) {
    await ui.goto("/classes");
    await ui.noFaults("/classes");
    await ui.click(`button[data-delete="/classes/${ids.classes[cls]}/delete"]`);
    assert.equal(await ui.dialogText(), `Eliminare la classe ${cls}? ${cls} ha 3 attività (6 ore settimanali). Continueranno a riferirsi alla classe eliminata.`);
    await ui.noFaults("the delete's choices");
    await ui.click(`#dependents-choice-${choice}`);
    if (choice === "move") await ui.choose("dialog[open] select", String(ids.classes["1B"]));
    await ui.click("dialog[open] button[value=yes]");
    assert.equal(await ui.landed("/classes"), outcome);
    assert.equal(Number(server.query(`SELECT COUNT(*) FROM classes WHERE deleted_at IS NULL AND id = ${ids.classes[cls]}`)[0][0]), 0);
    assert.equal(live(`class_id = ${ids.classes[cls]}`), 0);
    assertBookkeeping(server, `${cls} deleted, activities: ${choice}`);
  }
  assert.equal(live(`class_id = ${ids.classes["1B"]}`), 3);
  assert.equal(hoursOf("Esposito"), 6);
}

test("chromium, Italian: bulk move of 50, bulk delete of 100, a class deleted with and without its activities", async () => {
  const [server, browser] = await Promise.all([startServer(), launchBrowser()]);
  try {
    const ids = await seed(server);
    const context = await browser.newContext({ locale: languages.it.locale, ...viewports.desktop });
    const page = await context.newPage();
    const failures = [];
    page.on("pageerror", (e) => failures.push(e.message));
    if (screenshots) mkdirSync(path.join(screenshots, "it"), { recursive: true });
    await logIn(page, server.baseURL, "it");
    await page.waitForURL(/\/teachers$/);
    await flow(driver(page, server.baseURL, "chromium"), server, ids);
    assert.deepEqual(failures, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});

test("firefox, Italian: bulk move of 50, bulk delete of 100, a class deleted with and without its activities", async () => {
  const firefox = process.env.ORVANE_FIREFOX || execFileSync("which", ["firefox-esr"]).toString().trim();
  const server = await startServer();
  const browser = await puppeteer.launch({
    browser: "firefox", protocol: "webDriverBiDi", executablePath: firefox, headless: true,
    extraPrefsFirefox: { "intl.accept_languages": "it-IT, it" },
  });
  try {
    const ids = await seed(server);
    const page = await browser.newPage();
    await page.setViewport(viewports.desktop.viewport);
    const failures = [];
    page.on("pageerror", (e) => failures.push(e.message));
    await page.goto(`${server.baseURL}/login`);
    await page.type("#username", admin.username);
    await page.type("#password", admin.password);
    await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
    await flow(driver(page, server.baseURL, "firefox"), server, ids);
    assert.deepEqual(failures, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});

test("chromium, English: the hours of the chosen activities set at once, and the plain confirmation page", async () => {
  const [server, browser] = await Promise.all([startServer(), launchBrowser()]);
  try {
    const ids = await seed(server);
    const context = await browser.newContext({ locale: languages.en.locale, ...viewports.desktop });
    const page = await context.newPage();
    if (screenshots) mkdirSync(path.join(screenshots, "en"), { recursive: true });
    await logIn(page, server.baseURL, "en");
    await page.waitForURL(/\/teachers$/);
    const ui = driver(page, server.baseURL, "chromium");
    await ui.goto(`/activities?class=${ids.classes["3C"]}`);
    await ui.until(() => !document.querySelector("[data-choose-all]").hidden, null, "the choose-all box");
    const boxes = page.locator("tbody tr:not([hidden]) input[name=ids]");
    await boxes.nth(0).check();
    await boxes.nth(2).check();
    assert.equal(await ui.text("[data-chosen]"), "Chosen: 2 of the 3 rows shown.");
    await ui.click("#action-hours");
    await page.locator("input[name=hours]").fill("4");
    await ui.click("#bulk button[type=submit]");
    assert.equal(await ui.dialogText(), "Set the weekly hours of 2 activities to 4? They have 4 weekly hours in all. " +
      "Their teacher's hours, classes and subjects are recomputed: 1 teacher.");
    if (screenshots) await page.screenshot({ path: path.join(screenshots, "en", "activities_bulk-desktop.png") });
    await ui.click("dialog[open] button[value=yes]");
    assert.equal(await ui.landed(`/activities?class=${ids.classes["3C"]}`), "Set the weekly hours of 2 activities to 4. Recomputed the hours of 1 teacher.");
    assert.equal(Number(server.query(`SELECT SUM(hours) FROM activities WHERE deleted_at IS NULL AND class_id = ${ids.classes["3C"]}`)[0][0]), 10);
    assertBookkeeping(server, "hours set");

    // Without scripts the same form asks on a page of its own, which axe checks too.
    const plain = await browser.newContext({ locale: languages.en.locale, javaScriptEnabled: false, ...viewports.desktop });
    const noScripts = await plain.newPage();
    await logIn(noScripts, server.baseURL, "en");
    await noScripts.goto(`${server.baseURL}/classes`);
    await noScripts.locator(`input[name=ids][value="${ids.classes["3D"]}"]`).check();
    await noScripts.locator("#dependents-delete").check();
    await noScripts.locator("#bulk button[type=submit]").click();
    await noScripts.waitForURL(/\/classes\/bulk$/);
    assert.equal(await noScripts.locator("main form p").textContent(), "Delete 1 class? They have 3 activities (6 weekly hours). " +
      "Their activities are deleted too. Their teacher's hours, classes and subjects are recomputed: 1 teacher.");
    await noScripts.getByRole("button", { name: "Confirm" }).click();
    await noScripts.waitForURL(/\/classes$/);
    assert.match(await noScripts.locator("[data-notice]").textContent(), /^Deleted 1 class\./);
    assertBookkeeping(server, "class deleted without scripts");
    // axe runs in pages with scripts: the same plain post from there, to its question page.
    await page.evaluate((cls) => {
      const post = Object.assign(document.createElement("form"), { method: "post", action: "/classes/bulk" });
      post.append(Object.assign(document.createElement("input"), { type: "hidden", name: "ids", value: cls }));
      document.body.append(post);
      post.submit();
    }, String(ids.classes["1B"]));
    await page.waitForURL(/\/classes\/bulk$/);
    await page.getByRole("button", { name: "Confirm" }).waitFor();
    assert.deepEqual(await accessibilityFaults(page), [], "the confirmation page");
  } finally {
    await browser.close();
    await server.stop();
  }
});
