// A form kept across an ended session is let go of at logout: the next login, whoever's it
// is, starts from the teacher list and not from a form filled in with what was typed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { serverAndBrowser, logIn } from "./browser.js";

const env = serverAndBrowser();
const kept = (page) => page.evaluate(() => sessionStorage.getItem("orvane-kept-form"));

test("chromium, Italian: logging out forgets the form kept across an ended session", async () => {
  const { context, page, failures, close } = await env.open("/teachers/add", { lang: "it" });
  await page.getByLabel("Nome", { exact: true }).fill("Irene");
  await page.getByLabel("Cognome").fill("Sola");
  await context.clearCookies();
  await page.getByRole("button", { name: "Aggiungi", exact: true }).click();
  await page.getByRole("alert").getByText("La sessione è scaduta").waitFor();
  assert.match(await kept(page), /"pending":true/);

  // Logged in, then out (by the address, as the menu's link goes there too) before saving.
  await page.goto(`${env.server.baseURL}/logout`);
  await page.waitForURL(/\/login$/);
  assert.equal(await kept(page), null);
  assert.equal(await page.evaluate(() => document.cookie.includes("orvane-logged-out")), false, "the mark is spent");
  await logIn(page, env.server.baseURL, "it");
  await page.waitForURL(/\/teachers$/);
  assert.equal(await page.getByLabel("Nome", { exact: true }).count(), 0);
  assert.equal(await kept(page), null);
  assert.deepEqual(failures, []);
  await close();
});
