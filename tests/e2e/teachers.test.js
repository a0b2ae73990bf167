// The teacher pages in a real browser: the login lands on the teacher list; a teacher is
// added, given classes (ticked in a checkbox list, in Italian order) and a subject through
// the page's scripts, and loses a class again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "./server.js";
import { launchBrowser, logIn } from "./browser.js";

let server, browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const cookie = loggedIn();
  for (const [path, fields] of [["/classes/add", { Name: "2B" }], ["/classes/add", { Name: "10B" }], ["/classes/add", { Name: "2A" }], ["/subjects/add", { Name: "Chimica" }], ["/teachers/add", { Name: "Rita", Surname: "Presa" }]]) {
    const reply = await request(server, path, { method: "POST", cookie, ...form(fields) });
    assert.equal(reply.status, 303);
  }
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("add a teacher, give it a class and a subject, take the class away", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (err) => failures.push(err.message));
  await logIn(page, server.baseURL);
  await page.getByRole("heading", { name: "Teachers", level: 1 }).waitFor();
  assert.match(page.url(), /\/teachers$/);

  await page.getByRole("link", { name: "Add teacher" }).click();
  // A name another teacher already has is pointed out before the form is sent.
  await page.getByLabel("Name", { exact: true }).fill("Rita");
  await page.getByLabel("Surname").fill("Presa");
  await page.getByLabel("Telephone").focus();
  await page.getByText("User name: rita.presa. Another teacher already has it.").waitFor();
  await page.getByLabel("Surname").fill("Nuova");
  await page.getByLabel("Telephone").focus();
  await page.getByText("User name: rita.nuova.", { exact: true }).waitFor();
  await page.getByLabel("Weekly hours").fill("18");
  await page.getByRole("button", { name: "Add" }).click();
  await page.getByRole("heading", { name: "Rita Nuova" }).waitFor();
  assert.match(page.url(), /\/teachers\/\d+$/);

  // The choices are ticked without Ctrl or Shift, from the keyboard as well.
  const classes = page.getByRole("group", { name: "Give classes" });
  await classes.getByRole("checkbox").first().waitFor();
  assert.deepEqual(await classes.locator("label").allInnerTexts(), ["2A", "2B", "10B"]);
  await classes.getByRole("checkbox", { name: "2A" }).check();
  await classes.getByRole("checkbox", { name: "2B" }).focus();
  await page.keyboard.press("Space");
  await page.getByRole("button", { name: "Give classes" }).click();
  await page.getByRole("link", { name: "2B", exact: true }).waitFor();
  await page.locator("[data-notice]").getByText("Given to Rita Nuova: 2A, 2B").waitFor();
  await page.getByRole("group", { name: "Give subjects" }).getByRole("checkbox", { name: "Chimica" }).check();
  await page.getByRole("button", { name: "Give subjects" }).click();
  await page.getByRole("link", { name: "Chimica", exact: true }).waitFor();
  // Only what the teacher does not hold is offered, once the reloaded page has its list.
  const left = page.getByRole("group", { name: "Give classes" });
  await left.getByRole("checkbox").first().waitFor();
  assert.deepEqual(await left.locator("label").allInnerTexts(), ["10B"]);

  await page.getByRole("row", { name: /2A/ }).getByRole("button", { name: "Remove" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "OK" }).click();
  await page.getByRole("group", { name: "Give classes" }).getByRole("checkbox", { name: "2A" }).waitFor();
  await page.locator("[data-notice]").getByText("Taken away from Rita Nuova: 2A").waitFor();
  assert.equal(await page.getByRole("link", { name: "2A", exact: true }).count(), 0);
  const [[id]] = server.query("SELECT id FROM teachers WHERE surname = 'Nuova'");
  assert.deepEqual(server.query(`SELECT c.name FROM teacher_classes tc JOIN classes c ON c.id = tc.class_id WHERE tc.teacher_id = ${id}`), [["2B"]]);

  await page.getByRole("button", { name: "Delete" }).first().click();
  await page.getByRole("dialog").getByRole("button", { name: "OK" }).click();
  await page.getByRole("heading", { name: "Teachers", level: 1 }).waitFor();
  assert.equal(await page.getByRole("link", { name: "Nuova" }).count(), 0);
  assert.deepEqual(failures, []);
  await context.close();
});
