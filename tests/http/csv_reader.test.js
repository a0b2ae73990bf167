// The browser's CSV reader (dist/js/csv.js) against the server's, on random files: the
// upload form shows and sends what it read, so both must read every text alike, to the
// same cells or to the same error.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, loggedIn } from "../e2e/server.js";
import { parse } from "../../dist/js/csv.js";

let server;
const cookie = loggedIn();
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

const messages = {
  bareQuote: 'bare " in non-quoted-field',
  extraneousQuote: 'extraneous " in field',
  fieldCount: "wrong number of fields in line",
};

function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

test("random files read to the same cells or the same error", async () => {
  const next = random(7);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const words = (list) => Array.from({ length: Math.floor(next() * 4) }, () => pick(list)).join("");
  const inQuotes = ["Ana", "é", " ", "😀", ",", "\n", "\r\n", "\r", '"'];
  const bare = ["Ana", "é", " ", "😀", "\r", "'"];
  // Mostly well-formed rows of two fields, quoted or not; now and then a field too many
  // or too few, or a raw piece dropped anywhere.
  const field = () => (next() < 0.5 ? `"${words(inQuotes).replaceAll('"', '""')}"` : words(bare));
  const row = () => Array.from({ length: next() < 0.9 ? 2 : pick([1, 3]) }, field).join(",");
  const expected = [];
  for (let n = 0; n < 300; n++) {
    let text = "NOME,COGNOME" + Array.from({ length: Math.floor(next() * 5) }, () => pick(["\n", "\r\n", "\n\n"]) + row()).join("");
    if (next() < 0.2) {  // past the header, which must stay the teachers' one
      const chars = [...text];
      chars.splice(12 + Math.floor(next() * (chars.length - 11)), 0, pick(['"', ",", "\r", "\n"]));
      text = chars.join("");
    }
    const body = new FormData();
    body.append("teachers_import", new Blob([text], { type: "text/csv" }), "random.csv");
    const reply = await request(server, "/teachers/import", { method: "POST", cookie, body });
    const read = parse(text);
    const label = JSON.stringify(text);
    if (read.error) {
      assert.equal(reply.status, 500, label);
      const { line, column, kind } = read.error;
      assert.ok((await reply.text()).startsWith(`PANIC: line ${line}, column ${column}: ${messages[kind]}\n`), label);
      continue;
    }
    assert.equal(reply.status, 303, label);
    expected.push(...read.rows.slice(1).map((r) => r.fields));
  }
  const rows = server.query("SELECT HEX(name), HEX(surname) FROM teachers ORDER BY id")
    .map((r) => r.map((h) => Buffer.from(h ?? "", "hex").toString("utf8")));
  assert.deepEqual(rows, expected);
  assert.ok(expected.length > 200, `only ${expected.length} rows stored`);
});
