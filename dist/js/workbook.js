// Workbooks in the upload forms: an .xlsx or .ods file is read in the browser with the
// spreadsheet library under /vendor/xlsx/, and its first sheet is written as the CSV text
// that the form then checks and sends like any CSV file. Each row keeps the line of its
// row number, so the preview's and the server's line numbers are the sheet's rows.
//
//   if (fileKind(bytes) === "workbook") {
//     const sheet = firstSheet(await spreadsheetLibrary(), bytes);  // { name, others, text }
//     bytes = new TextEncoder().encode(sheet.text);
//   }
import { write } from "./csv.js";

// What the bytes of a chosen file are: "workbook" (a zip, as .xlsx and .ods are), "xls"
// (the binary Excel format before 2007), "text" (a CSV file, in whatever encoding) or
// "other" (an image, a PDF...: bytes no text file holds).
export function fileKind(bytes) {
  const starts = (...b) => b.every((v, i) => bytes[i] === v);
  if (starts(0x50, 0x4b, 0x03, 0x04)) return "workbook";
  if (starts(0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1)) return "xls";
  if (starts(0xff, 0xfe) || starts(0xfe, 0xff)) return "text";  // UTF-16 with its mark
  // Control characters other than tab, line ends, form feed and the old end-of-file mark.
  for (const b of bytes.subarray(0, 1 << 16)) {
    if (b < 0x20 && b !== 0x09 && b !== 0x0a && b !== 0x0d && b !== 0x0c && b !== 0x1a) return "other";
  }
  return "text";
}

let loading = null;

// The library, loaded once, when the first workbook is chosen: it is large beside the
// page, and most uploads are CSV files.
export function spreadsheetLibrary() {
  loading ??= new Promise((resolve, reject) => {
    const script = Object.assign(document.createElement("script"), { src: "/vendor/xlsx/xlsx.mini.min.js" });
    script.addEventListener("load", () => resolve(window.XLSX));
    script.addEventListener("error", () => {
      loading = null;
      script.remove();
      reject(new Error("/vendor/xlsx/xlsx.mini.min.js did not load"));
    });
    document.head.append(script);
  });
  return loading;
}

// The first sheet of the workbook `bytes` read with `XLSX` (the library): its name, how
// many other sheets were left out, and its cells as CSV text, each cell as the sheet
// shows it (a number in its format, a formula's value), from the first column that holds
// anything to the last. Throws when the bytes are no workbook the library reads.
export function firstSheet(XLSX, bytes) {
  const book = XLSX.read(bytes, { type: "array", sheets: 0 });
  const name = book.SheetNames[0];
  const sheet = book.Sheets[name] ?? {};
  // The cells that hold text, by row. Walked cell by cell rather than over the sheet's
  // range, which formatting a whole column stretches to a million rows.
  const byRow = new Map();
  let from = Infinity;
  let to = 0;
  for (const address of Object.keys(sheet)) {
    if (address.startsWith("!")) continue;
    const text = XLSX.utils.format_cell(sheet[address]);
    if (text === "") continue;
    const { r, c } = XLSX.utils.decode_cell(address);
    if (!byRow.has(r)) byRow.set(r, []);
    byRow.get(r).push([c, text]);
    from = Math.min(from, c);
    to = Math.max(to, c + 1);
  }
  // Rows without text are left out: gaps, as empty lines are in a CSV file.
  const rows = [...byRow.keys()].sort((a, b) => a - b).map((r) => {
    const fields = new Array(to - from).fill("");
    for (const [c, text] of byRow.get(r)) fields[c - from] = text;
    return { line: r + 1, fields };
  });
  return { name, others: book.SheetNames.length - 1, text: write(rows) };
}
