import { test } from "node:test";
import assert from "node:assert/strict";
import { admin } from "./server.js";
import { serverAndBrowser } from "./browser.js";

const env = serverAndBrowser();

test("a wrong password shows the error and sets no cookie", async () => {
  const { server } = env;
  const { context, page } = await env.newPage();
  await page.goto(`${server.baseURL}/login`);
  await page.getByLabel("User name").fill(admin.username);
  await page.getByLabel("Password").fill("not-the-password");
  await page.getByRole("button", { name: "Log in" }).click();
  await page.getByRole("alert").waitFor();
  // The specified text stays as it is, with the explanation in the page's language beside it.
  assert.equal(await page.getByRole("alert").textContent(), "Authentication failed! The user name or the password is wrong.");
  assert.deepEqual(await context.cookies(), []);
  await context.close();
});

test("log in, see the dashboard, add, change and delete a subject, log out", async () => {
  const { server } = env;
  const { context, page } = await env.open();

  await page.goto(`${server.baseURL}/`);
  await page.getByRole("heading", { name: "Dashboard" }).waitFor();
  assert.match(await page.locator(".counts").textContent(), /0\s+subjects/);

  await page.getByRole("link", { name: "Subjects", exact: true }).click();
  await page.getByRole("link", { name: "Add subject" }).click();
  await page.getByLabel("Name").fill("Storia & Geografia");
  await page.getByRole("button", { name: "Add" }).click();
  await page.getByRole("heading", { name: "Storia & Geografia" }).waitFor();
  assert.match(page.url(), /\/subjects\/\d+$/);

  await page.getByRole("link", { name: "Edit" }).click();
  await page.getByLabel("Name").fill("Storia");
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByRole("link", { name: "Storia", exact: true }).waitFor();

  await page.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "OK" }).click();
  await page.getByText("No subjects yet.").waitFor();
  assert.match(page.url(), /\/subjects$/);

  await page.getByRole("link", { name: "Log out" }).click();
  await page.getByRole("button", { name: "Log in" }).waitFor();
  assert.match(page.url(), /\/login$/);
  await context.close();
});
