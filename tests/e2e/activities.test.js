// The activity pages in a real browser: two activities of one teacher in the same class
// are added through the form, one is deleted from the list, and the teacher's page still
// lists the class the other one needs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { postForms } from "./server.js";
import { serverAndBrowser } from "./browser.js";

const env = serverAndBrowser((server) => postForms(server, [
  ["/classes/add", { Name: "1A" }], ["/classes/add", { Name: "4A" }],
  ["/subjects/add", { Name: "Matematica" }], ["/subjects/add", { Name: "Fisica" }],
  ["/teachers/add", { Name: "Carla", Surname: "Ferrari" }],
]));

test("deleting one of a teacher's two activities in a class leaves the class on the teacher's page", async () => {
  const { server } = env;
  const { page, failures, close } = await env.open();

  for (const [subject, hours] of [["Matematica", "3"], ["Fisica", "2"]]) {
    await page.goto(`${server.baseURL}/activities`);
    await page.getByRole("link", { name: "Add activity" }).click();
    await page.getByLabel("Class").selectOption({ label: "1A" });
    await page.getByLabel("Subject").selectOption({ label: subject });
    // The teacher's option also shows its hours, which change as activities are added.
    const teacher = await page.locator("#teacher option", { hasText: "Ferrari Carla" }).getAttribute("value");
    await page.getByLabel("Teacher").selectOption(teacher);
    await page.getByLabel("Weekly hours").fill(hours);
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByRole("rowheader", { name: `1A ${subject} ${hours}h` }).waitFor();
  }

  await page.getByRole("row", { name: /1A Fisica 2h/ }).getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "OK" }).click();
  await page.getByRole("rowheader", { name: "1A Fisica 2h" }).waitFor({ state: "detached" });
  assert.match(page.url(), /\/activities$/);

  await page.getByRole("row", { name: /1A Matematica 3h/ }).getByRole("link", { name: "Carla Ferrari" }).click();
  await page.getByRole("heading", { name: "Carla Ferrari" }).waitFor();
  const classes = page.getByRole("region", { name: "Classes" });
  await classes.getByRole("link", { name: "1A", exact: true }).waitFor();
  const subjects = page.getByRole("region", { name: "Subjects" });
  await subjects.getByRole("link", { name: "Matematica", exact: true }).waitFor();
  // The subject only the deleted activity taught is gone.
  assert.equal(await subjects.getByRole("link", { name: "Fisica", exact: true }).count(), 0);
  assert.deepEqual(failures, []);
  await close();
});
