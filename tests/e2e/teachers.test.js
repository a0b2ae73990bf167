// The teacher pages in a real browser: the login lands on the teacher list; a teacher is
// added, given classes (ticked in a checkbox list, in Italian order) and a subject through
// the page's scripts, and loses a class again; in Italian and in English, on a wide
// screen and on a phone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { postForms } from "./server.js";
import { serverAndBrowser, viewports } from "./browser.js";

const env = serverAndBrowser((server) => postForms(server, [
  ["/classes/add", { Name: "2B" }], ["/classes/add", { Name: "10B" }], ["/classes/add", { Name: "2A" }],
  ["/subjects/add", { Name: "Chimica" }], ["/teachers/add", { Name: "Rita", Surname: "Presa" }],
]));

// What the test reads and clicks, in each language.
const words = {
  it: {
    teachers: "Docenti", addTeacher: "Aggiungi docente", name: "Nome", surname: "Cognome", telephone: "Telefono",
    weeklyHours: "Ore settimanali", add: "Aggiungi", giveClasses: "Assegna classi", giveSubjects: "Assegna materie",
    remove: "Togli", del: "Elimina", ok: "OK",
    next: (u, taken) => `Nome utente: ${u} (${taken} è di un altro docente).`, free: (u) => `Nome utente: ${u}.`,
    given: (t, what) => `Assegnato a ${t}: ${what}`, takenAway: (t, what) => `Tolto a ${t}: ${what}`,
  },
  en: {
    teachers: "Teachers", addTeacher: "Add teacher", name: "Name", surname: "Surname", telephone: "Telephone",
    weeklyHours: "Weekly hours", add: "Add", giveClasses: "Give classes", giveSubjects: "Give subjects",
    remove: "Remove", del: "Delete", ok: "OK",
    next: (u, taken) => `User name: ${u} (${taken} belongs to another teacher).`, free: (u) => `User name: ${u}.`,
    given: (t, what) => `Given to ${t}: ${what}`, takenAway: (t, what) => `Taken away from ${t}: ${what}`,
  },
};

let run = 0;
for (const [lang, w] of Object.entries(words)) {
  for (const screen of Object.keys(viewports)) {
    test(`${lang}, ${screen}: add a teacher, give it a class and a subject, take the class away`, async () => {
      const { server } = env;
      const { context, page, failures } = await env.open(null, { lang, screen });
      await page.getByRole("heading", { name: w.teachers, level: 1 }).waitFor();
      // Each run adds a teacher of its own, deleted at its end.
      const surname = `Nuova${"ABCD"[run++]}`, teacher = `Rita ${surname}`;

      await page.getByRole("link", { name: w.addTeacher }).click();
      // A name another teacher already has: the form says which one this teacher will get.
      await page.getByLabel(w.name, { exact: true }).fill("Rita");
      await page.getByLabel(w.surname).fill("Presa");
      await page.getByLabel(w.telephone).focus();
      await page.getByText(w.next("rita.presa2", "rita.presa")).waitFor();
      await page.getByLabel(w.surname).fill(surname);
      await page.getByLabel(w.telephone).focus();
      await page.getByText(w.free(`rita.${surname.toLowerCase()}`), { exact: true }).waitFor();
      await page.getByLabel(w.weeklyHours).fill("18");
      await page.getByRole("button", { name: w.add, exact: true }).click();
      await page.getByRole("heading", { name: teacher }).waitFor();
      assert.match(page.url(), /\/teachers\/\d+$/);

      // The choices are ticked without Ctrl or Shift, from the keyboard as well.
      const classes = page.getByRole("group", { name: w.giveClasses });
      await classes.getByRole("checkbox").first().waitFor();
      assert.deepEqual(await classes.locator("label").allInnerTexts(), ["2A", "2B", "10B"]);
      await classes.getByRole("checkbox", { name: "2A" }).check();
      await classes.getByRole("checkbox", { name: "2B" }).focus();
      await page.keyboard.press("Space");
      await page.getByRole("button", { name: w.giveClasses }).click();
      await page.getByRole("link", { name: "2B", exact: true }).waitFor();
      await page.locator("[data-notice]").getByText(w.given(teacher, "2A, 2B")).waitFor();
      await page.getByRole("group", { name: w.giveSubjects }).getByRole("checkbox", { name: "Chimica" }).check();
      await page.getByRole("button", { name: w.giveSubjects }).click();
      await page.getByRole("link", { name: "Chimica", exact: true }).waitFor();
      // Only what the teacher does not hold is offered, once the reloaded page has its list.
      const left = page.getByRole("group", { name: w.giveClasses });
      await left.getByRole("checkbox").first().waitFor();
      assert.deepEqual(await left.locator("label").allInnerTexts(), ["10B"]);

      await page.getByRole("row", { name: /2A/ }).getByRole("button", { name: w.remove }).click();
      await page.getByRole("dialog").getByRole("button", { name: w.ok }).click();
      await page.getByRole("group", { name: w.giveClasses }).getByRole("checkbox", { name: "2A" }).waitFor();
      await page.locator("[data-notice]").getByText(w.takenAway(teacher, "2A")).waitFor();
      assert.equal(await page.getByRole("link", { name: "2A", exact: true }).count(), 0);
      const [[id]] = server.query(`SELECT id FROM teachers WHERE surname = '${surname}'`);
      assert.deepEqual(server.query(`SELECT c.name FROM teacher_classes tc JOIN classes c ON c.id = tc.class_id WHERE tc.teacher_id = ${id}`), [["2B"]]);

      await page.getByRole("button", { name: w.del }).first().click();
      await page.getByRole("dialog").getByRole("button", { name: w.ok }).click();
      await page.getByRole("heading", { name: w.teachers, level: 1 }).waitFor();
      assert.equal(await page.getByRole("link", { name: surname }).count(), 0);
      assert.deepEqual(failures, []);
      await context.close();
    });
  }
}
