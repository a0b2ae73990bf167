// Workbooks read in the browser (dist/js/workbook.js), in Node, with the library build the
// pages load: LibreOffice's .ods and .xlsx files become the rows their CSV files give.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";
import { fileKind, firstSheet } from "../../../dist/js/workbook.js";
import { prepare } from "../../../dist/js/csv.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const vendored = path.join(root, "dist/vendor/xlsx/xlsx.mini.min.js");
const fixture = (name) => new Uint8Array(readFileSync(path.join(root, "tests/fixtures/spreadsheets", name)));

// The library as a page has it: the script run in a global scope of its own.
const library = () => {
  const scope = {};
  vm.runInNewContext(readFileSync(vendored, "utf8"), scope);
  return scope.XLSX;
};

test("the committed library is the pinned package's own file", () => {
  const pinned = JSON.parse(readFileSync(path.join(root, "tests/e2e/package.json"), "utf8")).devDependencies["@e965/xlsx"];
  const installed = path.join(root, "tests/e2e/node_modules/@e965/xlsx");
  assert.equal(JSON.parse(readFileSync(path.join(installed, "package.json"), "utf8")).version, pinned);
  assert.ok(readFileSync(vendored).equals(readFileSync(path.join(installed, "dist/xlsx.mini.min.js"))), "dist/vendor differs from the package");
  assert.equal(library().version, pinned);
});

test("a file's kind is told by its first bytes", () => {
  const bytes = (...b) => new Uint8Array(b.flatMap((v) => (typeof v === "string" ? [...Buffer.from(v, "latin1")] : [v])));
  const cases = [
    [fixture("teachers-libreoffice.xlsx"), "workbook"],
    [fixture("teachers-libreoffice.ods"), "workbook"],
    [fixture("teachers-libreoffice-semicolon-windows1252.csv"), "text"],
    [fixture("teachers-excel-utf8-bom-crlf.csv"), "text"],
    [bytes(0xff, 0xfe, "N", 0, "O", 0), "text"],
    [bytes("NOME\tCOGNOME\r\nAda\tBo\f\x1a"), "text"],
    [bytes(0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0), "xls"],
    [new Uint8Array(readFileSync(path.join(root, "dist/favicon.ico"))), "other"],
    [bytes("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Length 3 >>stream\n\x00\x01\x02"), "other"],
    [bytes(0x89, "PNG\r\n\x1a\n", 0, 0, 0, 0x0d, "IHDR"), "other"],
  ];
  for (const [b, kind] of cases) assert.equal(fileKind(b), kind, Buffer.from(b.subarray(0, 12)).toString("latin1"));
});

test("a LibreOffice workbook gives the rows of its CSV file, on the same lines", () => {
  const XLSX = library();
  const pairs = [
    ["teachers-libreoffice.ods", "teachers-libreoffice-semicolon-windows1252.csv", [["NOME"], ["COGNOME"]]],
    ["teachers-libreoffice.xlsx", "teachers-libreoffice-semicolon-windows1252.csv", [["NOME"], ["COGNOME"]]],
    ["activities-libreoffice.ods", "activities-libreoffice.csv", [["CLASSE"], ["DOCENTE"], ["MATERIA"], ["ORE"]]],
    ["activities-libreoffice.xlsx", "activities-libreoffice.csv", [["CLASSE"], ["DOCENTE"], ["MATERIA"], ["ORE"]]],
  ];
  for (const [book, csv, columns] of pairs) {
    const sheet = firstSheet(XLSX, fixture(book));
    assert.equal(sheet.others, 0, book);
    const fromBook = prepare(new TextEncoder().encode(sheet.text), columns);
    const fromCSV = prepare(fixture(csv), columns);
    assert.deepEqual(fromBook.problems, [], book);
    assert.deepEqual(fromBook.rows, fromCSV.rows, book);
  }
  // The empty row 4 of the activity sheet stays a gap: 5B is on line 5.
  const rows = prepare(new TextEncoder().encode(firstSheet(XLSX, fixture("activities-libreoffice.xlsx")).text), [["CLASSE"]]).rows;
  assert.deepEqual(rows.map((r) => [r.line, r.CLASSE, r.ORE]), [[2, "4A", "3"], [3, "4A", "2"], [5, "5B", "4"]]);
});

test("the first sheet is read from where its cells begin, as it shows them", () => {
  const XLSX = library();
  const first = XLSX.utils.aoa_to_sheet([["NOME", "ORE", null, null], ["Ada, Maria", 3], [null], ["Leo", { t: "n", v: 0.5, z: "0%" }, null, ""]], { origin: "B3" });
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, first, "Docenti");
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([["NOME"], ["Altro"]]), "Vecchi");
  const bytes = new Uint8Array(XLSX.write(book, { type: "array", bookType: "xlsx" }));
  const sheet = firstSheet(XLSX, bytes);
  assert.deepEqual({ name: sheet.name, others: sheet.others }, { name: "Docenti", others: 1 });
  // Rows 3, 4 and 6 of the sheet, from column B, the empty columns after ORE left out.
  assert.equal(sheet.text, '\r\n\r\nNOME,ORE\r\n"Ada, Maria",3\r\n\r\nLeo,50%\r\n');
  // A file whose declared range is the whole sheet, as when a whole column was formatted
  // (the library keeps the range a file declares), reads as fast and the same.
  const wholeSheet = { ...XLSX, read: (b, options) => {
    const read = XLSX.read(b, options);
    read.Sheets[read.SheetNames[0]]["!ref"] = "A1:XFD1048576";
    return read;
  } };
  assert.equal(firstSheet(wholeSheet, bytes).text, sheet.text);

  const empty = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(empty, XLSX.utils.aoa_to_sheet([]), "Vuoto");
  assert.equal(firstSheet(XLSX, new Uint8Array(XLSX.write(empty, { type: "array", bookType: "ods" }))).text, "");
  // A zip that holds no workbook is refused.
  assert.throws(() => firstSheet(XLSX, fixture("teachers-libreoffice.ods").slice(0, 200)));
});
