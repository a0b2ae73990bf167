// Writes that a browser marks as sent by another origin are refused with 403 and change
// nothing; the headers are the ones Chromium sends for each kind of request.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";
import { rawRequest, statusAndHeaders } from "./raw.js";

let server, own, siblingPort;
const cookie = loggedIn();
before(async () => {
  server = await startServer();
  own = server.baseURL;
  siblingPort = `http://127.0.0.1:${server.port + 1}`;
});
after(async () => { await server?.stop(); });

// What Chromium adds to a form posted, a link followed, an image loaded or a script's fetch.
const formPost = (site, origin) => ({ "sec-fetch-site": site, "sec-fetch-mode": "navigate", "sec-fetch-dest": "document", "sec-fetch-user": "?1", origin });
const navigation = (site) => ({ "sec-fetch-site": site, "sec-fetch-mode": "navigate", "sec-fetch-dest": "document" });
const image = (site) => ({ "sec-fetch-site": site, "sec-fetch-mode": "no-cors", "sec-fetch-dest": "image" });
const scriptFetch = (site, origin) => ({ "sec-fetch-site": site, "sec-fetch-mode": "cors", "sec-fetch-dest": "empty", origin });

const count = (table) => Number(server.query(`SELECT COUNT(*) FROM ${table} WHERE deleted_at IS NULL`)[0][0]);
async function addSubject(name, headers = {}) {
  const f = form({ Name: name });
  return request(server, "/subjects/add", { method: "POST", cookie, body: f.body, headers: { ...f.headers, ...headers } });
}
async function assertRefused(reply, what) {
  assert.equal(reply.status, 403, what);
  assert.equal(reply.headers.get("content-type"), "text/plain; charset=utf-8", what);
  assert.equal(await reply.text(), "403 Forbidden: cross-origin request refused\n", what);
  assert.equal(reply.headers.get("set-cookie"), null, what);
}

describe("cross-origin writes", () => {
  test("a form posted from another port or site stores nothing", async () => {
    const before = count("subjects");
    for (const [what, headers] of [
      ["another port of this host", formPost("same-site", siblingPort)],
      ["another site", formPost("cross-site", "https://evil.example")],
      ["a sandboxed page", formPost("cross-site", "null")],
    ])
      await assertRefused(await addSubject(what, headers), what);
    assert.equal(count("subjects"), before);
  });

  test("an image or a link on another page neither reloads the issues nor logs out", async () => {
    server.query("INSERT INTO issues (description, type) VALUES ('kept', 3)");
    for (const headers of [image("same-site"), image("cross-site"), navigation("cross-site")]) {
      await assertRefused(await request(server, "/?reload_issues=true", { cookie, headers }), `reload ${headers["sec-fetch-dest"]}`);
      await assertRefused(await request(server, "/logout", { cookie, headers }), `logout ${headers["sec-fetch-dest"]}`);
    }
    assert.equal(count("issues"), 1);
    assert.ok(!server.stderr().includes("Reloading issues"));
  });

  test("a script on another port can neither assign nor delete", async () => {
    const subject = Number((await addSubject("Fisica")).headers.get("location").split("/").pop());
    const teacher = await addTeacher();
    const headers = { ...scriptFetch("same-site", siblingPort), "content-type": "application/json" };
    await assertRefused(await request(server, `/teachers/${teacher}/subjects/add`, { method: "POST", cookie, headers, body: JSON.stringify({ ids: [subject] }) }), "assign");
    assert.equal(server.query(`SELECT COUNT(*) FROM teacher_subjects WHERE teacher_id = ${teacher}`)[0][0], "0");
    await assertRefused(await request(server, `/subjects/${subject}/delete`, { method: "DELETE", cookie, headers }), "delete");
    assert.equal((await request(server, `/subjects/${subject}`, { cookie })).status, 200);
  });

  test("a cross-origin write is refused before the token check", async () => {
    await assertRefused(await request(server, "/subjects/add", { method: "POST", headers: formPost("cross-site", "https://evil.example") }), "no cookie");
  });

  test("an older browser without Fetch Metadata is judged by its Origin", async () => {
    await assertRefused(await addSubject("Foreign", { origin: siblingPort }), "sibling port");
    await assertRefused(await addSubject("Foreign", { origin: "http://127.0.0.1" }), "no port");
    const reply = await addSubject("Own", { origin: own });
    assert.equal(reply.status, 303);
  });
});

describe("same-origin and plain requests keep working", () => {
  test("the browser's own pages post, reload, delete and log out", async () => {
    assert.equal((await addSubject("Chimica", formPost("same-origin", own))).status, 303);
    assert.equal((await request(server, "/?reload_issues=true", { cookie, headers: navigation("same-origin") })).status, 303);
    const subject = Number((await addSubject("Storia")).headers.get("location").split("/").pop());
    const del = await request(server, `/subjects/${subject}/delete`, { method: "DELETE", cookie, headers: scriptFetch("same-origin", own) });
    assert.equal(del.status, 200);
    // A typed address or a bookmark.
    const logout = await request(server, "/logout", { cookie, headers: navigation("none") });
    assert.equal(logout.status, 303);
    assert.ok(logout.headers.get("set-cookie"));
  });

  test("reading pages from a link on another site is allowed", async () => {
    assert.equal((await request(server, "/subjects", { cookie, headers: navigation("cross-site") })).status, 200);
    assert.equal((await request(server, "/login", { headers: navigation("cross-site") })).status, 200);
  });

  test("behind a proxy the forwarded host is the server's own", async () => {
    const post = (origin, forwardedHost) => {
      const body = "Name=Proxied";
      return rawRequest(server.port, `POST /subjects/add HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n` +
        `X-Forwarded-Host: ${forwardedHost}\r\nX-Forwarded-Proto: https\r\nOrigin: ${origin}\r\nCookie: ${cookie}\r\n` +
        `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
    };
    assert.equal(statusAndHeaders(await post("https://school.example", "school.example")).status, 303);
    assert.equal(statusAndHeaders(await post("https://school.example", "edge.example, School.Example:443")).status, 303);
    assert.equal(statusAndHeaders(await post("https://evil.example", "school.example")).status, 403);
  });
});

async function addTeacher() {
  const f = form({ Name: "Ada", Surname: "Lovelace" });
  const reply = await request(server, "/teachers/add", { method: "POST", cookie, ...f });
  assert.equal(reply.status, 303);
  return Number(reply.headers.get("location").split("/").pop());
}
