// Two tabs edit the same teacher: the first save goes through; the second meets the
// conflict page, which shows the stored value beside the typed one, keeps what was typed,
// and applies it when asked. In Chromium (playwright) and in Firefox ESR (puppeteer over
// WebDriver BiDi), one language each.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import puppeteer from "puppeteer-core";
import { startServer, postForms, admin } from "./server.js";
import { accessibilityFaults } from "./axe.js";
import { launchBrowser, logIn, languages } from "./browser.js";

const words = {
  en: { title: "Changed meanwhile", telephone: "Telephone", apply: "Apply mine" },
  it: { title: "Modificato nel frattempo", telephone: "Telefono", apply: "Applica i miei" },
};

let server, teacher;
before(async () => {
  server = await startServer();
  await postForms(server, [["/teachers/add", { Name: "Dora", Surname: "Doppia" }]]);
  teacher = Number(server.query("SELECT max(id) FROM teachers")[0][0]);
});
after(async () => { await server?.stop(); });

const phone = () => server.query(`SELECT telephone_number FROM teachers WHERE id = ${teacher}`)[0][0];

// What both browsers do, through `tab` functions of their own driver: open(path),
// fill(selector, text), submit(selector), text(selector), value(selector).
async function twoTabs([first, second], lang) {
  const w = words[lang];
  const form = `/teachers/${teacher}/update`;
  await first.open(form);
  await second.open(form);
  await first.fill("#telephone", "0611111");
  await first.submit("form.card button[type=submit]");
  assert.equal(phone(), "0611111");

  await second.fill("#telephone", "0622222");
  await second.submit("form.card button[type=submit]");
  assert.equal(await second.text("h1"), w.title);
  assert.equal(await second.text("[data-conflict] tbody th"), w.telephone);
  assert.equal(await second.text("[data-stored]"), "0611111");
  assert.equal(await second.text("[data-yours]"), "0622222");
  assert.equal(await second.value('input[name="TelephoneNumber"]'), "0622222");  // what was typed is kept
  assert.equal(phone(), "0611111");
  assert.deepEqual(await accessibilityFaults(second.page), []);

  await second.submit("main form:not(.card) button[type=submit]");  // apply mine
  assert.equal(phone(), "0622222");
}

test("Chromium: the second of two tabs saving one teacher meets the conflict page", async () => {
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ locale: languages.en.locale });
    const login = await context.newPage();
    await logIn(login, server.baseURL, "en");
    await login.waitForURL(/\/teachers$/);
    const tab = (page) => ({
      page,
      open: (path) => page.goto(server.baseURL + path),
      fill: (selector, text) => page.locator(selector).fill(text),
      submit: (selector) => Promise.all([page.waitForNavigation(), page.locator(selector).click()]),
      text: (selector) => page.locator(selector).first().innerText(),
      value: (selector) => page.locator(selector).first().inputValue(),
    });
    await twoTabs([tab(await context.newPage()), tab(await context.newPage())], "en");
  } finally {
    await browser.close();
  }
});

test("Firefox: the second of two tabs saving one teacher meets the conflict page", async () => {
  const firefox = process.env.ORVANE_FIREFOX || execFileSync("which", ["firefox-esr"]).toString().trim();
  const browser = await puppeteer.launch({
    browser: "firefox", protocol: "webDriverBiDi", executablePath: firefox, headless: true,
    extraPrefsFirefox: { "intl.accept_languages": `${languages.it.locale}, it` },
  });
  try {
    const context = await browser.createBrowserContext();
    const login = await context.newPage();
    await login.goto(`${server.baseURL}/login`);
    await login.type("#username", admin.username);
    await login.type("#password", admin.password);
    await Promise.all([login.waitForNavigation(), login.click("button[type=submit]")]);
    const tab = (page) => ({
      page,
      open: (path) => page.goto(server.baseURL + path),
      fill: async (selector, text) => {
        await page.$eval(selector, (input) => input.select());
        await page.keyboard.press("Backspace");
        await page.type(selector, text);
      },
      submit: (selector) => Promise.all([page.waitForNavigation(), page.click(selector)]),
      text: (selector) => page.$eval(selector, (e) => e.innerText.trim()),
      value: (selector) => page.$eval(selector, (e) => e.value),
    });
    await twoTabs([tab(await context.newPage()), tab(await context.newPage())], "it");
  } finally {
    await browser.close();
  }
});
