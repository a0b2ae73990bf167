// A 600-activity file (40 teachers, 20 classes, 15 subjects) through the page's import:
// its preview with every row marked new or already present, its recorded import, and the
// undo of that import; on the server (each request alone) and in Chromium (from choosing
// the file to the preview shown, from the confirmation to the list page loaded). The
// baseline, in the same run, is the same file posted to the import without a choice,
// which stores it unrecorded and matches nothing.
//   node bench/import_history/run.mjs [rounds]
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startServer, loggedIn, request, form, admin } from "../../tests/e2e/server.js";
import { launchBrowser, languages } from "../../tests/e2e/browser.js";

const rounds = Number(process.argv[2] || 5);
const activities = 600;
const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
const cookie = loggedIn();
const classOf = (i) => `${1 + (i % 5)}${"ABCD"[Math.floor(i / 5) % 4]}`;
const csv = "CLASSE,DOCENTE,MATERIA,ORE\n" + Array.from({ length: activities }, (_, i) =>
  `${classOf(i)},nome${i % 40}.cognome${i % 40},Materia ${i % 15},${1 + (i % 4)}`).join("\n") + "\n";
const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-bench-imports-"));
const file = path.join(dir, "attivita.csv");
writeFileSync(file, csv);

const seconds = async (action) => {
  const started = process.hrtime.bigint();
  const result = await action();
  return [Number(process.hrtime.bigint() - started) / 1e9, result];
};
const post = async (query, status) => {
  const body = new FormData();
  body.append("activities_import", new Blob([csv], { type: "text/csv" }), "attivita.csv");
  const reply = await request(server, `/activities/import${query}`, { method: "POST", cookie, body });
  if (reply.status !== status) throw new Error(`${query} answered ${reply.status}: ${await reply.text()}`);
  return reply;
};
const count = () => Number(server.query("SELECT COUNT(*) FROM activities WHERE deleted_at IS NULL")[0][0]);
const lastBatch = () => server.query("SELECT MAX(id) FROM import_batches")[0][0];
const undo = async () => {
  const reply = await request(server, `/imports/${lastBatch()}/undo`, { method: "POST", cookie });
  if (reply.status !== 303 || count() !== 0) throw new Error(`the undo left ${count()} activities`);
};
// Back to the school without activities, so each run writes the same rows.
const clear = () => server.query("TRUNCATE activities; TRUNCATE teacher_classes; TRUNCATE teacher_subjects; UPDATE teachers SET curr_hours = 0;");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let browser;
try {
  const add = async (p, fields) => {
    if ((await request(server, p, { method: "POST", cookie, ...form(fields) })).status !== 303) throw new Error(p);
  };
  for (let i = 0; i < 40; i++) await add("/teachers/add", { Name: `Nome${i}`, Surname: `Cognome${i}` });
  for (let i = 0; i < 20; i++) await add("/classes/add", { Name: classOf(i) });
  for (let i = 0; i < 15; i++) await add("/subjects/add", { Name: `Materia ${i}` });

  browser = await launchBrowser();
  const context = await browser.newContext({ locale: languages.it.locale });
  const page = await context.newPage();
  await page.goto(`${server.baseURL}/login`);
  await page.fill("#username", admin.username);
  await page.fill("#password", admin.password);
  await Promise.all([page.waitForURL(/\/teachers$/), page.click("button[type=submit]")]);
  // From choosing the file to the preview's counts shown, then from the confirmation to
  // the activity list loaded.
  const inBrowser = async () => {
    await page.goto(`${server.baseURL}/activities`);
    const [preview] = await seconds(async () => {
      await page.setInputFiles("#activities_import", file);
      await page.waitForSelector(".import-panel .presence");
    });
    const [stored] = await seconds(() => Promise.all([page.waitForNavigation(), page.click(".import-panel .buttons button:not(.secondary)")]));
    return { preview, stored };
  };

  const figures = { plain: [], previewNew: [], previewPresent: [], recorded: [], undo: [], browserPreview: [], browserImport: [] };
  for (let r = 0; r < rounds; r++) {
    clear();
    figures.plain.push((await seconds(() => post("", 303)))[0]);
    clear();
    figures.previewNew.push((await seconds(() => post("/preview", 200)))[0]);
    figures.recorded.push((await seconds(() => post("?existing=skip", 303)))[0]);
    const [presentTime, reply] = await seconds(() => post("/preview", 200));
    const marked = await reply.json();
    // The file names each class, teacher and subject five times over, so each row matches
    // five stored activities: every row is marked, as conflicting.
    const matched = marked.counts.present + marked.counts.conflict;
    if (matched !== activities) throw new Error(`the preview marked ${matched} rows as stored`);
    figures.previewPresent.push(presentTime);
    figures.undo.push((await seconds(undo))[0]);
    const shown = await inBrowser();
    if (count() !== activities) throw new Error(`the page stored ${count()} activities`);
    figures.browserPreview.push(shown.preview);
    figures.browserImport.push(shown.stored);
    await undo();
  }
  const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
  const ms = (s) => `${(s * 1000).toFixed(0)} ms`;
  console.log(`plain import (baseline): ${ms(m.plain)}`);
  console.log(`preview, all new: ${ms(m.previewNew)}, ratio ${(m.previewNew / m.plain).toFixed(2)}`);
  console.log(`preview, all already stored: ${ms(m.previewPresent)}, ratio ${(m.previewPresent / m.plain).toFixed(2)}`);
  console.log(`recorded import: ${ms(m.recorded)}, ratio ${(m.recorded / m.plain).toFixed(2)}`);
  console.log(`undo of the 600 rows: ${ms(m.undo)}, ratio ${(m.undo / m.plain).toFixed(2)} (goal < 2 s)`);
  console.log(`in Chromium, file chosen to preview shown: ${ms(m.browserPreview)}, ratio to the server's preview ${(m.browserPreview / m.previewNew).toFixed(2)}`);
  console.log(`in Chromium, confirmed to list loaded: ${ms(m.browserImport)}, ratio to the server's import ${(m.browserImport / m.recorded).toFixed(2)}`);
  console.log(`(median of ${rounds} rounds)`);
} finally {
  await browser?.close();
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
