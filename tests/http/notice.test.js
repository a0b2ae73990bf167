// The one-time message: set beside the specified 303 and JSON replies, shown once on the
// next page the browser shows, in the request's language, and only when it is signed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";

let server;
const cookie = loggedIn();
before(async () => (server = await startServer()));
after(async () => server?.stop());

const noticeOf = (setCookie) => /(?:^|, )(orvane-notice=[^;]*); [^]*?Max-Age=(\d+)/.exec(setCookie ?? "");
const shown = (html) => /<p class="notice" role="status" data-notice>([^<]*)<\/p>/.exec(html)?.[1] ?? null;

test("an add answers as specified and the next page shows what it did, once", async () => {
  const add = await request(server, "/classes/add", { method: "POST", cookie, headers: { "accept-language": "en", ...form({}).headers }, body: form({ Name: "4A" }).body });
  assert.equal(add.status, 303);
  assert.match(add.headers.get("location"), /^\/classes\/\d+$/);
  const [, notice, maxAge] = noticeOf(add.headers.get("set-cookie"));
  assert.equal(maxAge, "60");
  const next = `${cookie}; ${notice}`;

  // A script fetching the page does not use the message up.
  const fetched = await request(server, add.headers.get("location"), { cookie: next, headers: { "sec-fetch-dest": "empty" } });
  assert.equal(shown(await fetched.text()), null);
  assert.equal(fetched.headers.get("set-cookie"), null);

  const page = await request(server, add.headers.get("location"), { cookie: next, headers: { "sec-fetch-dest": "document" } });
  assert.equal(shown(await page.text()), "Added class 4A");
  assert.equal(noticeOf(page.headers.get("set-cookie"))[2], "0", "the cookie is cleared");
});

test("a delete's JSON reply stays as specified and carries the message in Italian by default", async () => {
  const add = await request(server, "/subjects/add", { method: "POST", cookie, ...form({ Name: "Storia & Arte" }) });
  const id = add.headers.get("location").split("/").pop();
  const del = await request(server, `/subjects/${id}/delete`, { method: "DELETE", cookie });
  assert.equal(await del.text(), '{"redirect_url":"/subjects"}\n');
  assert.equal(del.headers.get("content-type"), "application/json");
  const [, notice] = noticeOf(del.headers.get("set-cookie"));
  const list = await request(server, "/subjects", { cookie: `${cookie}; ${notice}` });
  assert.equal(shown(await list.text()), "Eliminata la materia Storia &amp; Arte");
});

test("a message that is not signed with the server's key is not shown", async () => {
  const forged = "orvane-notice=MTcwMDAwMDAwMHxOVHAwWlhoME1USTZSbUZyWlE9PXw" + "A".repeat(43) + "=";
  const page = await request(server, "/subjects", { cookie: `${cookie}; ${forged}` });
  assert.equal(shown(await page.text()), null);
  assert.equal(noticeOf(page.headers.get("set-cookie"))[2], "0");
});
