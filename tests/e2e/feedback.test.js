// The pages in Italian and in English, and the feedback after every action: the one-time
// message, confirmations that name what depends on a record, the error dialog, an ended
// session noticed by the page scripts, and the conveniences of the forms; on a wide screen
// and on a phone. Every page the tests pass through is checked with axe-core.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { request, form, loggedIn } from "./server.js";
import { serverAndBrowser, logIn, viewports } from "./browser.js";
import { accessibilityFaults } from "./axe.js";

// What the tests read and click, in each language.
const texts = {
  it: {
    name: "Nome", surname: "Cognome", menu: "Menu",
    add: "Aggiungi", save: "Salva", cancel: "Annulla", ok: "OK", del: "Elimina", edit: "Modifica", subjects: "Materie",
    addSubject: "Aggiungi materia", addActivity: "Aggiungi attività", another: "Salva e aggiungi un'altra",
    added: (n) => `Aggiunta la materia ${n}`, saved: (n) => `Salvata la materia ${n}`, deleted: (n) => `Eliminata la materia ${n}`,
    imported: "2 docenti importati", reload: "Ricalcola le ore ed elimina le segnalazioni",
    reloaded: "Ricalcolate le ore di 3 docenti. Eliminate 2 segnalazioni.",
    dependents: (c) => `${c} ha 2 attività (9 ore settimanali). Continueranno a riferirsi alla classe eliminata.`,
    deleteFailed: "Non è stato possibile eliminare il dato.", details: "Dettagli",
    gone: "Questa scheda è stata eliminata nel frattempo.", toList: "Torna all'elenco",
    ended: "La sessione è scaduta, quindi non è stato fatto nulla.", logInAgain: "Accedi di nuovo",
    endedLogin: "La sessione è scaduta. Accedi di nuovo per continuare.",
    restored: "Quanto avevi scritto prima della scadenza della sessione è di nuovo nel modulo. Controllalo e salva.",
    addedActivity: (n) => `Aggiunta l'attività ${n}`, importButton: "Importa 2 righe", csvFile: "File CSV",
  },
  en: {
    name: "Name", surname: "Surname", menu: "Menu",
    add: "Add", save: "Save", cancel: "Cancel", ok: "OK", del: "Delete", edit: "Edit", subjects: "Subjects",
    addSubject: "Add subject", addActivity: "Add activity", another: "Save and add another",
    added: (n) => `Added subject ${n}`, saved: (n) => `Saved subject ${n}`, deleted: (n) => `Deleted subject ${n}`,
    imported: "2 teachers imported", reload: "Recompute hours and clear issues",
    reloaded: "Recomputed the hours of 3 teachers. Cleared 2 issues.",
    dependents: (c) => `${c} has 2 activities (9 weekly hours). They will keep pointing to the deleted class.`,
    deleteFailed: "The record could not be deleted.", details: "Details",
    gone: "This record was deleted meanwhile.", toList: "Back to the list",
    ended: "Your session has ended, so nothing was done.", logInAgain: "Log in again",
    endedLogin: "Your session has ended. Log in again to go on.",
    restored: "What you typed before the session ended is back in the form. Check it and save.",
    addedActivity: (n) => `Added activity ${n}`, importButton: "Import 2 rows", csvFile: "CSV file",
  },
};

const env = serverAndBrowser();
const cookie = loggedIn();
const post = async (p, fields) => {
  const reply = await request(env.server, p, { method: "POST", cookie, ...form(fields) });
  assert.equal(reply.status, 303, p);
  return Number(reply.headers.get("location").split("/").pop());
};

async function accessible(page) {
  assert.deepEqual(await accessibilityFaults(page), [], page.url());
}

const status = (page) => page.locator("main [role=status][data-notice]");

for (const lang of ["it", "en"]) {
  const t = texts[lang];
  for (const screen of Object.keys(viewports)) {
    // Names of the records a run adds, apart from every other run's.
    const tag = screen === "desktop" ? lang : `${lang}p`;

    test(`${lang}, ${screen}: the pages are in the browser's language and <html lang> says so`, async () => {
      const { context, page, failures } = await env.open(null, { lang, screen });
      assert.equal(await page.getAttribute("html", "lang"), lang);
      // On a phone the menu opens from its button first.
      if (screen === "phone") await page.getByRole("button", { name: t.menu }).click();
      await page.getByRole("link", { name: t.subjects, exact: true }).click();
      await page.getByRole("heading", { name: t.subjects, level: 1 }).waitFor();
      await accessible(page);
      const icon = await request(env.server, "/favicon.ico");
      assert.equal(icon.status, 200);
      assert.equal(icon.headers.get("content-type"), "image/vnd.microsoft.icon");
      assert.equal(await page.getAttribute("link[rel=icon]", "href"), "/favicon.svg");
      await context.close();
      assert.deepEqual(failures, []);
    });

    test(`${lang}, ${screen}: add, change, delete and import each say what they did, once`, async () => {
      const { context, page, failures } = await env.open(null, { lang, screen });
      const name = `Arte ${tag}`;
      await page.goto(`${env.server.baseURL}/subjects/add`);
      await page.getByLabel(t.name).fill(name);
      await page.getByRole("button", { name: t.add, exact: true }).click();
      await status(page).getByText(t.added(name)).waitFor();
      await accessible(page);
      await page.reload();
      assert.equal(await status(page).count(), 0, "shown once");

      await page.getByRole("link", { name: t.edit }).click();
      await page.getByLabel(t.name).fill(`${name}!`);
      await page.getByRole("button", { name: t.save }).click();
      await status(page).getByText(t.saved(`${name}!`)).waitFor();

      await page.goto(`${env.server.baseURL}/subjects`);
      await page.getByRole("row", { name: new RegExp(`${name}!`) }).getByRole("button", { name: t.del }).click();
      await page.getByRole("dialog").getByRole("button", { name: t.ok }).click();
      await status(page).getByText(t.deleted(`${name}!`)).waitFor();

      // A file as a spreadsheet saves it: a header row, CRLF line ends. The form shows a
      // preview first and sends the file once it is confirmed.
      const dir = mkdtempSync(path.join(tmpdir(), "orvane-e2e-"));
      const csv = path.join(dir, "docenti.csv");
      writeFileSync(csv, `NOME,COGNOME\r\nLuca,Bassi ${tag}\r\nNadia,Conti ${tag}\r\n`);
      await page.goto(`${env.server.baseURL}/teachers`);
      await page.getByLabel(t.csvFile).setInputFiles(csv);
      await page.getByRole("button", { name: t.importButton, exact: true }).click();
      await status(page).getByText(t.imported).waitFor();
      await context.close();
      assert.deepEqual(failures, []);
    });

    test(`${lang}, ${screen}: the hours reload asks first and reports what it did`, async () => {
      env.server.query("DELETE FROM issues; UPDATE teachers SET deleted_at = NOW();");
      for (const s of ["A", "B", "C"]) await post("/teachers/add", { Name: "R", Surname: `${s}${tag}` });
      env.server.query("INSERT INTO issues (description, type, teacher_id) SELECT 'x', 1, id FROM teachers WHERE deleted_at IS NULL LIMIT 2");
      const { context, page, failures } = await env.open(null, { lang, screen });
      await page.goto(`${env.server.baseURL}/`);
      await page.getByRole("link", { name: t.reload }).click();
      await page.getByRole("dialog").getByRole("button", { name: t.cancel }).click();
      assert.equal(env.server.query("SELECT COUNT(*) FROM issues WHERE deleted_at IS NULL")[0][0], "2", "cancel reloads nothing");
      await page.getByRole("link", { name: t.reload }).click();
      await accessible(page);
      await page.getByRole("dialog").getByRole("button", { name: t.ok }).click();
      await status(page).getByText(t.reloaded).waitFor();
      assert.equal(env.server.query("SELECT COUNT(*) FROM issues WHERE deleted_at IS NULL")[0][0], "0");
      await context.close();
      assert.deepEqual(failures, []);
    });

    test(`${lang}, ${screen}: a delete confirmation names the live activities and hours that depend on the class`, async () => {
      const cls = `4${tag.toUpperCase()}`;
      const c = await post("/classes/add", { Name: cls });
      const s = await post("/subjects/add", { Name: `Storia ${tag}` });
      await post("/activities/add", { class_id: c, subject_id: s, Hours: "4" });
      await post("/activities/add", { class_id: c, subject_id: s, Hours: "5" });
      const { context, page, failures } = await env.open(null, { lang, screen });
      await page.goto(`${env.server.baseURL}/classes/${c}`);
      await page.getByRole("button", { name: t.del }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText(t.dependents(cls)).waitFor();
      await accessible(page);
      await dialog.getByRole("button", { name: t.cancel }).click();
      assert.deepEqual(env.server.query(`SELECT deleted_at FROM classes WHERE id = ${c}`), [[null]]);
      await context.close();
      assert.deepEqual(failures, []);
    });

    test(`${lang}, ${screen}: a delete of a record deleted meanwhile says so, with the list linked`, async () => {
      const s = await post("/subjects/add", { Name: `Gone ${tag}` });
      const { context, page, failures } = await env.open(null, { lang, screen });
      await page.goto(`${env.server.baseURL}/subjects/${s}`);
      const gone = await request(env.server, `/subjects/${s}/delete`, { method: "DELETE", cookie });
      assert.equal(gone.status, 200);
      await page.getByRole("button", { name: t.del }).click();
      await page.getByRole("dialog").getByRole("button", { name: t.ok }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText(t.gone, { exact: true }).waitFor();
      assert.equal(await dialog.getByRole("link", { name: t.toList }).getAttribute("href"), "/subjects");
      assert.equal(await dialog.locator("details").count(), 0);
      await accessible(page);
      await context.close();
      assert.deepEqual(failures, []);
    });

    test(`${lang}, ${screen}: a failed delete shows one plain sentence, the reason line under Details`, async () => {
      const s = await post("/subjects/add", { Name: `Refused ${tag}` });
      const { context, page, failures } = await env.open(null, { lang, screen });
      await page.goto(`${env.server.baseURL}/subjects/${s}`);
      // A refusal of the server, trace and all, as the recovery wrapper writes it.
      await page.route(`**/subjects/${s}/delete`, (route) => route.fulfill({
        status: 500, contentType: "text/plain; charset=utf-8",
        body: "PANIC: Error 1205 (HY000): Lock wait timeout exceeded\n\n== STACKTRACE ==\n 0# base::StackTrace()\n",
      }));
      await page.getByRole("button", { name: t.del }).click();
      await page.getByRole("dialog").getByRole("button", { name: t.ok }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText(t.deleteFailed, { exact: true }).waitFor();
      assert.equal(await dialog.locator("pre").isVisible(), false, "the details start folded");
      await dialog.getByText(t.details).click();
      assert.equal(await dialog.locator("pre").textContent(), "Error 1205 (HY000): Lock wait timeout exceeded");
      await accessible(page);
      await context.close();
      assert.deepEqual(failures, []);
    });

    test(`${lang}, ${screen}: an ended session is noticed, and a form posted after it comes back filled in`, async () => {
      const s = await post("/subjects/add", { Name: `Kept ${tag}` });
      const { context, page, failures } = await env.open(null, { lang, screen });
      await page.goto(`${env.server.baseURL}/subjects/${s}`);
      await context.clearCookies();
      await page.getByRole("button", { name: t.del }).click();
      await page.getByRole("dialog").getByRole("button", { name: t.ok }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText(t.ended).waitFor();
      assert.equal(await dialog.getByRole("link", { name: t.logInAgain }).getAttribute("href"), "/login");
      await dialog.getByRole("button").click();
      assert.deepEqual(env.server.query(`SELECT deleted_at FROM subjects WHERE id = ${s}`), [[null]]);

      // The teacher form: the user-name check says the session ended instead of "free".
      await logIn(page, env.server.baseURL, lang);
      await page.goto(`${env.server.baseURL}/teachers/add`);
      await context.clearCookies();
      await page.getByLabel(t.name, { exact: true }).fill("Irene");
      await page.getByLabel(t.surname).fill(`Sola ${tag}`);
      await page.getByLabel(t.surname).blur();
      await page.getByText(t.ended).waitFor();
      await page.getByRole("button", { name: t.add, exact: true }).click();
      await page.getByRole("alert").getByText(t.endedLogin).waitFor();
      await accessible(page);
      await logIn(page, env.server.baseURL, lang);
      await page.waitForURL(/\/teachers\/add$/);
      await page.getByText(t.restored).waitFor();
      assert.equal(await page.getByLabel(t.name, { exact: true }).inputValue(), "Irene");
      assert.equal(await page.getByLabel(t.surname).inputValue(), `Sola ${tag}`);
      await context.close();
      assert.deepEqual(failures, []);
    });

    test(`${lang}, ${screen}: Cancel, "Save and add another", and "Add activity" from a teacher's or class's page`, async () => {
      const teacher = await post("/teachers/add", { Name: "Pia", Surname: `Orsi ${tag}` });
      const cls = await post("/classes/add", { Name: `5${tag}` });
      const subject = await post("/subjects/add", { Name: `Latino ${tag}` });
      const { context, page, failures } = await env.open(null, { lang, screen });
      await page.goto(`${env.server.baseURL}/subjects/add`);
      await page.getByRole("link", { name: t.cancel }).click();
      await page.waitForURL(/\/subjects$/);

      await page.goto(`${env.server.baseURL}/teachers/${teacher}`);
      await page.getByRole("link", { name: t.addActivity }).click();
      assert.equal(await page.locator("#teacher").inputValue(), String(teacher));
      await page.goto(`${env.server.baseURL}/classes/${cls}`);
      await page.getByRole("link", { name: t.addActivity }).click();
      assert.equal(await page.locator("#class").inputValue(), String(cls));
      await accessible(page);

      await page.locator("#subject").selectOption(String(subject));
      await page.locator("#teacher").selectOption(String(teacher));
      await page.getByLabel(/ore settimanali|weekly hours/i).fill("2");
      await page.getByRole("button", { name: t.another }).click();
      await page.waitForURL(/\/activities\/add\?/);
      await page.getByText(t.addedActivity(`5${tag} Latino ${tag} 2h`)).waitFor();
      assert.equal(await page.locator("#class").inputValue(), String(cls));
      assert.equal(await page.locator("#teacher").inputValue(), String(teacher));
      assert.equal(await page.locator("#subject").inputValue(), "");
      await context.close();
      assert.deepEqual(failures, []);
    });
  }
}
