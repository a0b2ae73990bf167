// Reading an activity workbook in the upload form, in Chromium: the first sheet of an
// .xlsx and of an .ods file of N rows turned into the checked rows (workbook.js, then
// csv.js), against the same rows given as a CSV file (csv.js alone), measured in the same
// page. The files are written by the library, compressed as spreadsheets save them. The
// library's load is timed apart, since a page loads it once.
//   node bench/workbook/run.mjs [rows]
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { root, startServer } from "../../tests/e2e/server.js";
import { launchBrowser, logIn } from "../../tests/e2e/browser.js";

const rows = Number(process.argv[2] || 600);
const scope = {};
vm.runInNewContext(readFileSync(path.join(root, "dist/vendor/xlsx/xlsx.mini.min.js"), "utf8"), scope);
const XLSX = scope.XLSX;
const cells = [["CLASSE", "DOCENTE", "MATERIA", "ORE"],
  ...Array.from({ length: rows }, (_, i) => [`${1 + (i % 5)}${"ABCDE"[i % 5]}`, `nome${i % 60}.cognome${i % 60}`, `Materia ${i % 15}`, 1 + (i % 4)])];
const book = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(cells), "Attività");
const files = {
  csv: Buffer.from(cells.map((r) => r.join(",")).join("\r\n") + "\r\n"),
  xlsx: Buffer.from(XLSX.write(book, { type: "array", bookType: "xlsx", compression: true })),
  ods: Buffer.from(XLSX.write(book, { type: "array", bookType: "ods", compression: true })),
};

const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext()).newPage();
  await logIn(page, server.baseURL);
  await page.waitForURL(/\/teachers$/);
  await page.goto(`${server.baseURL}/activities`);
  const encoded = Object.fromEntries(Object.entries(files).map(([k, b]) => [k, b.toString("base64")]));
  const result = await page.evaluate(async ({ encoded, rounds }) => {
    const { fileKind, firstSheet, spreadsheetLibrary } = await import("/js/workbook.js");
    const { prepare } = await import("/js/csv.js");
    const columns = [["CLASSE"], ["DOCENTE"], ["MATERIA"], ["ORE"]];
    let started = performance.now();
    const XLSX = await spreadsheetLibrary();
    const loadMs = performance.now() - started;
    const read = (bytes) => (fileKind(bytes) === "workbook" ? prepare(new TextEncoder().encode(firstSheet(XLSX, bytes).text), columns) : prepare(bytes, columns));
    const out = { loadMs };
    for (const [kind, text] of Object.entries(encoded)) {
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const count = read(bytes).rows.length;  // and warms up
      started = performance.now();
      for (let i = 0; i < rounds; i += 1) read(bytes);
      out[kind] = { ms: (performance.now() - started) / rounds, count };
    }
    return out;
  }, { encoded, rounds: 20 });
  for (const kind of ["csv", "xlsx", "ods"]) {
    if (result[kind].count !== rows) throw new Error(`${kind}: ${result[kind].count} rows of ${rows}`);
  }
  console.log(`library load: ${result.loadMs.toFixed(0)} ms (once a page)`);
  console.log(`${rows} rows as CSV: ${result.csv.ms.toFixed(1)} ms`);
  for (const kind of ["xlsx", "ods"]) {
    console.log(`${rows} rows as .${kind} (${(files[kind].length / 1024).toFixed(0)} KiB): ${result[kind].ms.toFixed(1)} ms, ` +
      `${(result[kind].ms / result.csv.ms).toFixed(1)} x the CSV file`);
  }
} finally {
  await browser.close();
  await server.stop();
}
