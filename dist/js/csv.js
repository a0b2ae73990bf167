// Reading a spreadsheet's CSV file in the browser, before it is uploaded: the server reads
// exactly one format (UTF-8, commas, headers as written), so what spreadsheet programs do
// differently is mended here and the file is written again in that format.
//
//   const file = prepare(new Uint8Array(await input.files[0].arrayBuffer()), [["NOME"], ["COGNOME"]]);
//   if (file.problems.length === 0) upload(file.text);   // file.rows, file.notes for a preview
//
// The reading rules are the server's: LF or CR LF ends a line, empty lines are skipped but
// counted, a field that starts with a double quote is quoted ("" for a quote inside), every
// row has as many fields as the header row. Nothing is trimmed but the header names.

// The text of the file's bytes and how it was stored. A UTF-8 or UTF-16 byte-order mark
// is dropped; bytes that are not UTF-8 are read as Windows-1252, as spreadsheets on
// Italian Windows save "CSV".
export function decode(bytes) {
  const starts = (...b) => b.every((v, i) => bytes[i] === v);
  if (starts(0xff, 0xfe)) return { text: new TextDecoder("utf-16le").decode(bytes.subarray(2)), encoding: "utf-16le", bom: true };
  if (starts(0xfe, 0xff)) return { text: new TextDecoder("utf-16be").decode(bytes.subarray(2)), encoding: "utf-16be", bom: true };
  const bom = starts(0xef, 0xbb, 0xbf);
  const body = bom ? bytes.subarray(3) : bytes;
  try {
    return { text: new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(body), encoding: "utf-8", bom };
  } catch {
    return { text: windows1252(body), encoding: "windows-1252", bom };
  }
}

// Windows-1252 is Latin-1 but for 0x80-0x9F, which hold € ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” •
// – — ˜ ™ š › œ ž Ÿ (five of them unassigned, kept as their C1 code). Decoded here rather
// than by TextDecoder, whose "windows-1252" is Latin-1 in some runtimes.
const high = "€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8dŽ\x8f\x90‘’“”•–—˜™š›œ\x9džŸ";
function windows1252(bytes) {
  let out = "";
  for (const b of bytes) out += b >= 0x80 && b < 0xa0 ? high[b - 0x80] : String.fromCharCode(b);
  return out;
}

const separators = [",", ";", "\t"];

// The separator of the header row: the one of comma, semicolon and tab that it holds
// most often outside quotes; comma when it holds none.
export function separatorOf(text) {
  const counts = new Map(separators.map((s) => [s, 0]));
  let quoted = false;
  let started = false;
  for (const c of text) {
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === "\n" || c === "\r")) {
      if (started) break;
    } else if (!quoted && counts.has(c)) counts.set(c, counts.get(c) + 1);
    if (c !== "\n" && c !== "\r") started = true;
  }
  let best = ",";
  for (const s of separators) if (counts.get(s) > counts.get(best)) best = s;
  return best;
}

// The rows of `text` split at `separator`: { rows: [{ line, fields }] } with the line each
// row begins on, or { error } at the first format error: { kind: "bareQuote" |
// "extraneousQuote" | "fieldCount", line, column }, and for "fieldCount" the row's fields
// and the number the header row has.
export function parse(text, separator = ",") {
  const chars = [...(text.endsWith("\r") ? text.slice(0, -1) : text)];
  const rows = [];
  let pos = 0;
  let line = 1;
  let lineStart = 0;
  const lineEndAt = (p) => (chars[p] === "\n" ? 1 : chars[p] === "\r" && chars[p + 1] === "\n" ? 2 : 0);
  const newLine = (n) => {
    pos += n;
    line += 1;
    lineStart = pos;
  };
  const error = (kind, at) => ({ rows, error: { kind, line, column: at - lineStart } });
  while (pos < chars.length) {
    const empty = lineEndAt(pos);
    if (empty) {  // an empty line, wherever it stands
      newLine(empty);
      continue;
    }
    const start = line;
    let end = line;  // the line the row ends on
    const fields = [];
    // Ends the row at the line end of length n at pos (0: at the end of the text).
    const endRow = (n) => {
      end = line;
      if (n) newLine(n);
      return false;
    };
    for (let more = true; more;) {
      let value = "";
      if (chars[pos] === '"') {
        for (pos += 1; ; ) {
          if (pos >= chars.length) return error("extraneousQuote", pos);
          if (chars[pos] === '"') {
            const quote = pos++;
            if (chars[pos] === '"') {
              value += '"';
              pos += 1;
              continue;
            }
            if (pos >= chars.length) more = endRow(0);
            else if (chars[pos] === separator) pos += 1;
            else if (lineEndAt(pos)) more = endRow(lineEndAt(pos));
            else return error("extraneousQuote", quote);
            break;
          }
          const n = lineEndAt(pos);
          if (n) {
            value += "\n";
            newLine(n);
          } else {
            value += chars[pos++];
          }
        }
      } else {
        for (; ;) {
          if (pos >= chars.length) {
            more = endRow(0);
            break;
          }
          const c = chars[pos];
          if (c === separator) {
            pos += 1;
            break;
          }
          if (c === '"') return error("bareQuote", pos);
          if (lineEndAt(pos)) {
            more = endRow(lineEndAt(pos));
            break;
          }
          value += c;
          pos += 1;
        }
      }
      fields.push(value);
    }
    if (rows.length > 0 && fields.length !== rows[0].fields.length) {
      return { rows, error: { kind: "fieldCount", line: end, column: 0, fields, expected: rows[0].fields.length } };
    }
    rows.push({ line: start, fields });
  }
  return { rows };
}

// The field as the server's reader takes it back: quoted when it holds a comma, a quote
// or a line end, or when it is the one empty field of its row (an empty line is skipped).
// A CR before an LF is written twice, since the reader takes CR LF for one LF.
function field(value, alone) {
  if (!/[",\r\n]/.test(value) && !(alone && value === "")) return value;
  return `"${value.replaceAll('"', '""').replaceAll("\r\n", "\r\r\n")}"`;
}

// The rows written comma-separated with CR LF line ends. Each row starts on the line it
// stood on in the original file (the gaps become empty lines, which the server skips and
// counts), so that a line number the server reports is the one the user's file has.
export function write(rows) {
  let out = "";
  let line = 1;
  for (const row of rows) {
    for (; line < row.line; line += 1) out += "\r\n";
    out += row.fields.map((f) => field(f, row.fields.length === 1)).join(",") + "\r\n";
    line += 1 + row.fields.reduce((n, f) => n + (f.match(/\n/g)?.length ?? 0), 0);
  }
  return out;
}

// A header name as the office may have typed it: blanks around it and letter case aside.
const normal = (name) => name.trim().toUpperCase();

// Matches the header row against the columns a kind needs (and those it may have, which
// are renamed alike but not missed), each a list of accepted names
// (the first is the one the server reads): "nome " is NOME. Returns the header as the
// server must see it, the names that were changed, and the columns missing or given twice.
export function matchHeader(header, columns, optional = []) {
  const out = [...header];
  const renamed = [];
  const missing = [];
  const twice = [];
  for (const names of [...columns, ...optional]) {
    const at = header.flatMap((h, i) => (names.includes(normal(h)) ? [i] : []));
    if (at.length === 0 && columns.includes(names)) missing.push(names[0]);
    if (at.length > 1) twice.push(names[0]);
    for (const i of at) {
      if (header[i] !== names[0]) renamed.push([header[i], names[0]]);
      out[i] = names[0];
    }
  }
  return { header: out, renamed, missing, twice };
}

// The user name the server derives for a teacher: apostrophes, hyphens and spaces
// dropped, every character lower-cased on its own (so İ becomes i, as the server's
// simple case mapping has it), name and surname joined by a dot.
export function username(name, surname) {
  const part = (text) => {
    let out = "";
    for (const c of text) {
      if (c === "'" || c === "-" || c === " ") continue;
      const lower = c.toLowerCase();
      out += [...lower].length === 1 ? lower : c === "\u0130" ? "i" : c;
    }
    return out;
  };
  return `${part(name)}.${part(surname)}`;
}

// The most characters a stored text holds; the database refuses or cuts a longer one.
export const longestValue = 255;

// Everything the upload form needs from the file's bytes: { text, header, rows, notes,
// warnings, problems }. `text` is the file to send; `rows` the data rows as objects keyed
// by the columns' server names; `notes` what was mended ({ kind, ... }); `warnings` what
// the database may not store as it is (values longer than `longestValue`, as { kind:
// "tooLong", line, column, length }); `problems` what cannot be mended ({ kind, ... }), in
// which case nothing should be sent.
export function prepare(bytes, columns, optional = []) {
  const { text, encoding, bom } = decode(bytes);
  const notes = [];
  const problems = [];
  if (bom) notes.push({ kind: "bom" });
  if (encoding !== "utf-8") notes.push({ kind: "encoding", encoding });
  const separator = separatorOf(text);
  if (separator !== ",") notes.push({ kind: "separator", separator });
  const parsed = parse(text, separator);
  if (parsed.error) return { notes, warnings: [], problems: [{ ...parsed.error, header: parsed.rows[0]?.fields ?? [] }], rows: [] };
  if (parsed.rows.length === 0) return { notes, warnings: [], problems: [{ kind: "empty" }], rows: [] };

  const [head, ...data] = parsed.rows;
  const match = matchHeader(head.fields, columns, optional);
  if (match.renamed.length) notes.push({ kind: "renamed", renamed: match.renamed });
  if (match.missing.length) problems.push({ kind: "missing", missing: match.missing, header: head.fields, needed: columns.map((c) => c[0]) });
  if (match.twice.length) problems.push({ kind: "twice", twice: match.twice });

  const kept = data.filter((row) => row.fields.some((f) => f !== ""));
  if (kept.length < data.length) notes.push({ kind: "blankRows", count: data.length - kept.length });
  const warnings = [];
  const rows = kept.map((row) => {
    const record = { line: row.line };
    match.header.forEach((name, i) => {
      record[name] = row.fields[i];
      // Characters as the database counts them: code points, not UTF-16 units.
      const length = [...row.fields[i]].length;
      if (length > longestValue) warnings.push({ kind: "tooLong", line: row.line, column: name, length });
    });
    return record;
  });
  return { text: write([{ line: head.line, fields: match.header }, ...kept]), header: match.header, rows, notes, warnings, problems };
}
