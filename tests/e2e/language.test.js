// The language switch in a real browser, Chromium and Firefox: switching changes the page
// at once and holds on every later page, after a logout and at the next login, also
// with scripts off.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { admin, startServer } from "./server.js";
import { serverAndBrowser, logIn, launchFirefox, openFirefoxPage } from "./browser.js";

const env = serverAndBrowser();
const pageLanguage = (page) => page.evaluate(() => [document.documentElement.lang, document.querySelector("h1")?.textContent.trim()]);

test("chromium: the language chosen changes the page and is remembered across pages and a new login", async () => {
  const { page, failures, close } = await env.open("/classes", { lang: "en" });
  const base = env.server.baseURL;
  assert.deepEqual(await pageLanguage(page), ["en", "Classes"]);
  await Promise.all([page.waitForURL(`${base}/classes`), page.getByRole("button", { name: "Italiano" }).click()]);
  assert.deepEqual(await pageLanguage(page), ["it", "Classi"]);
  assert.equal(await page.getByRole("button", { name: "Italiano" }).getAttribute("aria-current"), "true");

  await page.goto(`${base}/subjects`);
  assert.deepEqual(await pageLanguage(page), ["it", "Materie"]);
  await page.getByRole("link", { name: "Esci" }).click();
  await page.waitForURL(`${base}/login`);
  assert.equal((await pageLanguage(page))[0], "it");
  await logIn(page, base, "it");
  await page.waitForURL(`${base}/teachers`);
  assert.deepEqual(await pageLanguage(page), ["it", "Docenti"]);

  // And back, from the login page.
  await page.getByRole("link", { name: "Esci" }).click();
  await page.waitForURL(`${base}/login`);
  await page.getByRole("button", { name: "English" }).click();
  await page.getByRole("button", { name: "Log in" }).waitFor();
  assert.equal(await page.url(), `${base}/login`);
  assert.deepEqual(failures, []);
  await close();
});

test("chromium: the switch works with scripts off", async () => {
  const { page, close } = await env.newPage({ lang: "it", javaScriptEnabled: false });
  await page.goto(`${env.server.baseURL}/login`);
  await page.getByRole("button", { name: "English" }).click();
  await page.getByRole("button", { name: "Log in" }).waitFor();
  assert.equal((await pageLanguage(page))[0], "en");
  await logIn(page, env.server.baseURL, "en");
  await page.waitForURL(/\/teachers$/);
  assert.deepEqual(await pageLanguage(page), ["en", "Teachers"]);
  await close();
});

test("chromium: an upload the server refuses for its size is told in the page's language", async () => {
  const small = await startServer({ ORVANE_MAX_UPLOAD_BYTES: "4096" });
  const { page, failures, close } = await env.newPage({ lang: "it" });
  try {
    await logIn(page, small.baseURL, "it");
    await page.waitForURL(/\/teachers$/);
    await page.goto(`${small.baseURL}/subjects`);
    const csv = "NOME\n" + Array.from({ length: 500 }, (_, i) => `Materia ${i}`).join("\n") + "\n";
    await page.locator("#subjects_import").setInputFiles({ name: "materie.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    // The file goes to the server's preview first, which refuses it.
    const alert = page.locator(".import-panel [role=alert]");
    await alert.waitFor();
    assert.equal(await alert.textContent(), "L'importazione non è riuscita: il file è più grande di quanto il server accetti.");
    assert.deepEqual(small.query("SELECT COUNT(*) FROM subjects"), [["0"]]);
    assert.deepEqual(failures, []);
  } finally {
    await close();
    await small.stop();
  }
});

let firefox;
before(async () => (firefox = await launchFirefox("en")));
after(async () => firefox?.close());

test("firefox: the language chosen changes the page and is remembered across pages and a new login", async () => {
  const { page, close } = await openFirefoxPage(firefox, env.server.baseURL);
  const base = env.server.baseURL;
  assert.deepEqual(await pageLanguage(page), ["en", "Teachers"]);
  await Promise.all([page.waitForNavigation(), page.click("button[name=lang][value=it]")]);
  assert.equal(page.url(), `${base}/teachers`);
  assert.deepEqual(await pageLanguage(page), ["it", "Docenti"]);
  await page.goto(`${base}/activities`);
  assert.deepEqual(await pageLanguage(page), ["it", "Attività"]);
  await Promise.all([page.waitForNavigation(), page.click("a.logout")]);
  assert.equal((await pageLanguage(page))[0], "it");
  await page.type("#username", admin.username);
  await page.type("#password", admin.password);
  await Promise.all([page.waitForNavigation(), page.click("form.login-form button[type=submit]")]);
  assert.equal(page.url(), `${base}/teachers`);
  assert.deepEqual(await pageLanguage(page), ["it", "Docenti"]);
  await close();
});
