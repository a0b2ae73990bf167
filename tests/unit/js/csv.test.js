// The browser's reading and rewriting of spreadsheet files (dist/js/csv.js), in Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { decode, separatorOf, parse, write, matchHeader, username, prepare } from "../../../dist/js/csv.js";

const bytes = (...parts) => new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...new TextEncoder().encode(p)] : p)));
const fields = (result) => result.rows.map((r) => r.fields);

test("reads by the server's rules", () => {
  const good = [
    ["a,b\n1,2\n3,4\n", [["a", "b"], ["1", "2"], ["3", "4"]]],
    ["a,b\r\n1,2", [["a", "b"], ["1", "2"]]],
    ["\n\r\na,b\n\n1,2\r\n\r\n", [["a", "b"], ["1", "2"]]],
    ["a\n  \n", [["a"], ["  "]]],
    ["a, b\n 1 ,", [["a", " b"], [" 1 ", ""]]],
    ['a,b\n"x, y","q""r"\n', [["a", "b"], ["x, y", 'q"r']]],
    ['a\n"two\r\nlines"\n', [["a"], ["two\nlines"]]],
    ["a\nx\ry\n", [["a"], ["x\ry"]]],
    ["a\nb\r", [["a"], ["b"]]],
    ['a\n""\n', [["a"], [""]]],
    ['a\n"x\r\r\ny"\n', [["a"], ["x\r\ny"]]],
  ];
  for (const [text, rows] of good) assert.deepEqual(parse(text), { rows: parse(text).rows }, text);
  for (const [text, rows] of good) assert.deepEqual(fields(parse(text)), rows, JSON.stringify(text));

  const bad = [
    ["NOME\nChimica\nRos\"si\n", { kind: "bareQuote", line: 3, column: 3 }],
    ["a,b\n1\n", { kind: "fieldCount", line: 2, column: 0, fields: ["1"], expected: 2 }],
    ["a,b\n1,2\n\n3\n", { kind: "fieldCount", line: 4, column: 0, fields: ["3"], expected: 2 }],
    ['a,b\n"x\ny",2,3\n', { kind: "fieldCount", line: 3, column: 0, fields: ["x\ny", "2", "3"], expected: 2 }],
    ['a\n"ab"c\n', { kind: "extraneousQuote", line: 2, column: 3 }],
    ['a\n"abc', { kind: "extraneousQuote", line: 2, column: 4 }],
    ['a\n"é\nxy', { kind: "extraneousQuote", line: 3, column: 2 }],
    ['a\n"ab"\rc\n', { kind: "extraneousQuote", line: 2, column: 3 }],
  ];
  for (const [text, error] of bad) assert.deepEqual(parse(text).error, error, JSON.stringify(text));
});

test("rows begin on their own lines, so the server's line numbers stay the file's", () => {
  assert.deepEqual(parse('\nNOME\n\n"a\nb"\nc\n').rows.map((r) => r.line), [2, 4, 6]);
  const rows = [{ line: 2, fields: ["NOME", "X"] }, { line: 5, fields: ["a\nb", ""] }, { line: 7, fields: ["c", "d"] }];
  const text = write(rows);
  assert.equal(text, '\r\nNOME,X\r\n\r\n\r\n"a\nb",\r\nc,d\r\n');
  assert.deepEqual(parse(text).rows, rows);
});

// A small pseudo-random generator, so that a failing case can be run again.
function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

test("any text reads without throwing, and what reads writes back to the same rows", () => {
  const next = random(20261221);
  const alphabet = ['"', ",", ";", "\n", "\r", "a", "é", " ", "\t", "😀"];
  for (let n = 0; n < 5000; n++) {
    const length = Math.floor(next() * 40);
    const text = Array.from({ length }, () => alphabet[Math.floor(next() * alphabet.length)]).join("");
    for (const sep of [",", ";"]) {
      const read = parse(text, sep);
      if (read.error) {
        assert.ok(read.error.line >= 1 && read.error.column >= 0, JSON.stringify(text));
        continue;
      }
      assert.deepEqual(parse(write(read.rows)).rows, read.rows, JSON.stringify(text));
    }
  }
});

test("bytes are decoded as they were saved", () => {
  const cases = [
    [bytes([0xef, 0xbb, 0xbf], "NOME\r\nNicolò\r\n"), { text: "NOME\r\nNicolò\r\n", encoding: "utf-8", bom: true }],
    [bytes("NOME\nNicol", [0xf2], "\n"), { text: "NOME\nNicolò\n", encoding: "windows-1252", bom: false }],
    [bytes("Pre", [0x80], "zzo"), { text: "Pre€zzo", encoding: "windows-1252", bom: false }],
    [bytes([0xff, 0xfe, 0x41, 0, 0xe0, 0]), { text: "Aà", encoding: "utf-16le", bom: true }],
    [bytes("plain"), { text: "plain", encoding: "utf-8", bom: false }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(decode(input), expected);
});

test("the separator is the header row's, outside quotes", () => {
  for (const [text, sep] of [["NOME;COGNOME\n", ";"], ['"a;b",c\n', ","], ["a\tb;c\td\n", "\t"], ["NOME\n", ","], ["\n\nA;B\nx,y,z\n", ";"]]) {
    assert.equal(separatorOf(text), sep, text);
  }
});

test("headers match in any case and with blanks around", () => {
  assert.deepEqual(matchHeader([" nome", "Cognome ", "EMAIL"], [["NOME", "NAME"], ["COGNOME"]]),
    { header: ["NOME", "COGNOME", "EMAIL"], renamed: [[" nome", "NOME"], ["Cognome ", "COGNOME"]], missing: [], twice: [] });
  assert.deepEqual(matchHeader(["Name", "nome"], [["NOME", "NAME"], ["COGNOME"]]),
    { header: ["NOME", "NOME"], renamed: [["Name", "NOME"], ["nome", "NOME"]], missing: ["COGNOME"], twice: ["NOME"] });
});

test("user names as the server derives them", () => {
  const cases = [
    ["Anna Maria", "D'Angelo-Rossi", "annamaria.dangelorossi"],
    ["JOSÉ", "Pérez", "josé.pérez"],
    ["Ada", "D\u2019Amico", "ada.d\u2019amico"],
    ["", "", "."],
    ["\u0130lkay", "\u01c5ORA", "ilkay.\u01c6ora"],
    ["Mar\tco", "ΣΟΦΊΑ", "mar\tco.σοφία"],
  ];
  for (const [name, surname, expected] of cases) assert.equal(username(name, surname), expected);
});

test("a spreadsheet's file is prepared for the server, or said why it cannot be", () => {
  const teachers = [["NOME", "NAME"], ["COGNOME", "SURNAME"]];
  const file = prepare(bytes([0xef, 0xbb, 0xbf], "nome;Cognome\r\nNicol", [0xc3, 0xb2], ";D'Amico\r\n;\r\n\"Rossi; Bianchi\";\"Gian \"\"Gigi\"\"\"\r\n"), teachers);
  assert.deepEqual(file.problems, []);
  assert.deepEqual(file.notes.map((n) => n.kind), ["bom", "separator", "renamed", "blankRows"]);
  assert.equal(file.text, 'NOME,COGNOME\r\nNicolò,D\'Amico\r\n\r\nRossi; Bianchi,"Gian ""Gigi"""\r\n');
  assert.deepEqual(file.rows, [{ line: 2, NOME: "Nicolò", COGNOME: "D'Amico" }, { line: 4, NOME: "Rossi; Bianchi", COGNOME: 'Gian "Gigi"' }]);

  const latin = prepare(bytes("NOME\nCaf", [0xe9], "\n"), [["NOME"]]);
  assert.deepEqual(latin.notes, [{ kind: "encoding", encoding: "windows-1252" }]);
  assert.equal(latin.text, "NOME\r\nCafé\r\n");

  assert.deepEqual(prepare(bytes("NOME,X\nAda,1\n"), teachers).problems,
    [{ kind: "missing", missing: ["COGNOME"], header: ["NOME", "X"], needed: ["NOME", "COGNOME"] }]);
  assert.deepEqual(prepare(bytes("NOME;COGNOME\nAda\n"), teachers).problems,
    [{ kind: "fieldCount", line: 2, column: 0, fields: ["Ada"], expected: 2, header: ["NOME", "COGNOME"] }]);
  assert.deepEqual(prepare(bytes("\r\n\n"), teachers).problems, [{ kind: "empty" }]);
});

test("values longer than a column holds are pointed out, counted in characters, and still sent", () => {
  // 255 characters fit, even where UTF-16 needs two units for one (𝄞) or UTF-8 two bytes (è).
  const fits = "è".repeat(200) + "𝄞".repeat(55);
  const file = prepare(bytes(`NOME,COGNOME\n${fits},${"x".repeat(256)}\nAda,Bo\n${"𝄞".repeat(300)},Re\n`), [["NOME"], ["COGNOME"]]);
  assert.deepEqual(file.warnings, [
    { kind: "tooLong", line: 2, column: "COGNOME", length: 256 },
    { kind: "tooLong", line: 4, column: "NOME", length: 300 },
  ]);
  assert.deepEqual(file.problems, []);
  assert.equal(file.rows.length, 3);
});
