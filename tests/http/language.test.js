// One language per page: the switch and its cookie, and the server's messages to the page
// (import outcomes, the activity file's line reports, the database's reasons) in it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";

let server;
const cookie = loggedIn();
before(async () => (server = await startServer()));
after(async () => server?.stop());

const langOf = async (reply) => /<html lang="([^"]*)">/.exec(await reply.text())?.[1];
const shown = (html) => /<p class="notice" role="status" data-notice>([^<]*)<\/p>/.exec(html)?.[1] ?? null;
const noticeCookie = (reply) => /(?:^|, )(orvane-notice=[^;]*)/.exec(reply.headers.get("set-cookie") ?? "")[1];

function upload(path, field, csv, headers = {}) {
  const body = new FormData();
  body.append(field, new Blob([csv], { type: "text/csv" }), "file.csv");
  return request(server, path, { method: "POST", cookie, body, headers });
}

test("the language chosen is honoured before Accept-Language, which comes before the setting", async () => {
  const cases = [
    // [language cookie, Accept-Language, the page's language]
    [null, null, "it"],
    [null, "en-GB,en;q=0.9", "en"],
    ["en", null, "en"],
    ["it", "en-GB,en;q=0.9", "it"],
    ["en", "it-IT", "en"],
    ["fr", "en", "en"],  // a language without a catalog is no choice
    ["EN", "it", "it"],  // only what the switch writes
  ];
  for (const [chosen, accept, expected] of cases) {
    const headers = accept ? { "accept-language": accept } : {};
    const cookies = chosen ? `${cookie}; orvane-language=${chosen}` : cookie;
    assert.equal(await langOf(await request(server, "/subjects", { cookie: cookies, headers })), expected, `${chosen} ${accept}`);
    // The login page too, without a session.
    const login = await request(server, "/login", { cookie: chosen ? `orvane-language=${chosen}` : undefined, headers });
    assert.equal(await langOf(login), expected, `login: ${chosen} ${accept}`);
  }
});

test("the switch keeps the choice for a year and goes back to the page it was on", async () => {
  const post = (fields, headers = {}) => request(server, "/language", { method: "POST", ...form(fields), headers: { ...form(fields).headers, ...headers } });
  const reply = await post({ lang: "en", back: "/activities?teacher=3" });
  assert.equal(reply.status, 303);
  assert.equal(reply.headers.get("location"), "/activities?teacher=3");
  const set = reply.headers.get("set-cookie");
  assert.match(set, /^orvane-language=en; Path=\/; Expires=[^;]+; Max-Age=31536000; HttpOnly; SameSite=Lax$/);
  // Logging out leaves it: it is the browser's choice, not the session's.
  const out = await request(server, "/logout", { cookie: `${cookie}; orvane-language=en` });
  assert.doesNotMatch(out.headers.get("set-cookie") ?? "", /orvane-language/);

  // Only a path of this site is gone back to, and never the dashboard's recomputation.
  for (const back of ["//elsewhere.example/", "/\\elsewhere.example", "https://elsewhere.example/", "", "teachers", "/?reload_issues=true"]) {
    const r = await post({ lang: "it", back });
    assert.equal(r.status, 303, back);
    assert.equal(r.headers.get("location"), "/", back);
  }
  for (const lang of ["", "fr", "EN", "it-IT"]) {
    const r = await post({ lang, back: "/" });
    assert.equal(r.status, 400, lang);
    assert.equal(r.headers.get("set-cookie"), null, lang);
  }
  // Another site cannot switch it.
  assert.equal((await post({ lang: "en", back: "/" }, { "sec-fetch-site": "cross-site" })).status, 403);
});

test("an import's notice gives the database's reason in plain words of the page's language, with the file's line", async () => {
  const long = "x".repeat(256);
  const csv = `NOME,COGNOME\nAda,Lovelace\n\nGrace,${long}\n`;
  for (const [headers, expected] of [
    [{}, "1 docente importato; 1 riga rifiutata: riga 4: il valore di «Cognome» supera i 255 caratteri che il database può contenere"],
    [{ "accept-language": "en" }, "1 teacher imported; 1 row refused: line 4: the «Surname» value is longer than the 255 characters the database holds"],
  ]) {
    const reply = await upload("/teachers/import", "teachers_import", csv, headers);
    assert.equal(reply.status, 303);
    const page = await request(server, "/teachers", { cookie: `${cookie}; ${noticeCookie(reply)}`, headers });
    assert.equal(shown(await page.text()), expected);
  }
});

test("the activity file's line reports are in the page's language", async () => {
  for (const [path, fields] of [["/classes/add", { Name: "4A" }], ["/subjects/add", { Name: "Fisica" }], ["/subjects/add", { Name: "Fisica" }]]) {
    assert.equal((await request(server, path, { method: "POST", cookie, ...form(fields) })).status, 303);
  }
  const csv = "CLASSE,DOCENTE,MATERIA,ORE\n4A,,Fisica,2\n4Z,chi.sa,Latino,due\n";
  const dry = await upload("/activities/import?dry_run=1", "activities_import", csv);
  assert.deepEqual(JSON.parse(await dry.text()).problems, [
    'riga 2: 2 materie si chiamano «Fisica»',
    'riga 3: nessuna classe si chiama «4Z»; nessun docente ha il nome utente «chi.sa»; nessuna materia si chiama «Latino»; le ore «due» non sono un numero intero',
  ]);
  const refused = await upload("/activities/import", "activities_import", csv, { "accept-language": "en" });
  assert.equal(refused.status, 422);
  assert.equal(await refused.text(), "Nothing was imported: 2 problems.\n" +
    'line 2: 2 subjects are named "Fisica"\n' +
    'line 3: no class is named "4Z"; no teacher has the user name "chi.sa"; no subject is named "Latino"; the hours "due" are not a whole number\n');
  const files = [
    ["", "il file è vuoto"],
    ["CLASSE,MATERIA,ORE\n4A,Fisica,2\n", "il file non ha la colonna DOCENTE"],
    ["CLASSE,DOCENTE,MATERIA,ORE\n4A,,Fisica\n", "riga 2: la riga ha un numero di campi diverso da quello della riga di intestazione"],
    ['CLASSE,DOCENTE,MATERIA,ORE\n4A,,Fis"ica,2\n', "riga 2, carattere 8: virgolette doppie dove non possono stare"],
  ];
  for (const [file, problem] of files) {
    const reply = await upload("/activities/import?dry_run=1", "activities_import", file, { cookie: `${cookie}; orvane-language=it`, "accept-language": "en" });
    assert.deepEqual(JSON.parse(await reply.text()).problems, [problem], file);
  }
  assert.deepEqual(server.query("SELECT COUNT(*) FROM activities"), [["0"]]);
});
