// The dashboard, school and subject pages, login and logout, the token check and the
// route table, through real HTTP against the real binary and MariaDB.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn, signToken, sessionCookie, admin } from "../e2e/server.js";
import { rawRequest, get, statusAndHeaders } from "./raw.js";

let server;
const cookie = loggedIn();
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

const addSubject = async (name) => {
  const reply = await request(server, "/subjects/add", { method: "POST", cookie, ...form({ Name: name }) });
  assert.equal(reply.status, 303);
  return Number(reply.headers.get("location").split("/").pop());
};

describe("token check", () => {
  const refused = [
    ["no cookie", undefined],
    ["an expired token", sessionCookie({ token: signToken({ admin: true, exp: Math.floor(Date.now() / 1000) - 1, name: "admin" }) })],
    ["another algorithm", sessionCookie({ token: signToken({ admin: true, exp: Math.floor(Date.now() / 1000) + 60, name: "admin" }, { alg: "HS384" }) })],
    ["another signing key", sessionCookie({ token: signToken({ admin: true, exp: Math.floor(Date.now() / 1000) + 60, name: "admin" }, { key: "other" }) })],
    ["a cookie with a bad MAC", sessionCookie({ token: signToken({ admin: true, exp: Math.floor(Date.now() / 1000) + 60, name: "admin" }) }, { key: "not-the-session-key" })],
    ["a cookie older than 30 days", sessionCookie({ token: signToken({ admin: true, exp: Math.floor(Date.now() / 1000) + 60, name: "admin" }) }, { time: Math.floor(Date.now() / 1000) - 2592001 })],
    ["an empty token", sessionCookie({ token: "" })],
    ["a token issued in the future", sessionCookie({ token: signToken({ admin: true, exp: Math.floor(Date.now() / 1000) + 60, iat: Math.floor(Date.now() / 1000) + 600, name: "admin" }) })],
  ];
  for (const [what, c] of refused) {
    test(`${what} is sent to /login with 307`, async () => {
      for (const method of ["GET", "POST", "OPTIONS"]) {
        const reply = await request(server, "/subjects", { method, cookie: c });
        assert.equal(reply.status, 307, `${method} with ${what}`);
        assert.equal(reply.headers.get("location"), "/login");
      }
    });
  }
  test("a valid token opens the guarded pages", async () => {
    assert.equal((await request(server, "/subjects", { cookie })).status, 200);
  });
});

describe("login and logout", () => {
  test("the administrator gets a 303 to /teachers and the session cookie", async () => {
    const reply = await request(server, "/login", { method: "POST", ...form({ username: admin.username, password: admin.password }) });
    assert.equal(reply.status, 303);
    assert.equal(reply.headers.get("location"), "/teachers");
    assert.equal(await reply.text(), '<a href="/teachers">See Other</a>.\n\n');
    const setCookie = reply.headers.get("set-cookie");
    assert.match(setCookie, /^login-session=[A-Za-z0-9_=-]+; /);
    for (const attr of ["Path=/", "Max-Age=2592000", "HttpOnly", "SameSite=Lax"]) assert.ok(setCookie.includes(attr), attr);
    const page = await request(server, "/subjects", { cookie: setCookie.split(";")[0] });
    assert.equal(page.status, 200);
    assert.match(server.stderr(), new RegExp(`\\d\\d:\\d\\d:\\d\\d ${admin.username} ${admin.username}\\n`));
  });

  test("a post without user name and password (a form repeated after the 307) says the session ended", async () => {
    for (const fields of [{}, { Name: "Ada", Surname: "Rossi" }]) {
      const reply = await request(server, "/login", { method: "POST", ...form(fields) });
      assert.equal(reply.status, 401);
      assert.equal(reply.headers.get("set-cookie"), null);
      assert.match(reply.headers.get("content-type"), /^text\/html/);
      const html = await reply.text();
      assert.match(html, /La sessione è scaduta\. Accedi di nuovo per continuare\./);
      assert.ok(!html.includes("Authentication failed!"));
    }
  });

  test("a user name cannot forge a progress line", async () => {
    const username = "eve\n2026/01/01 00:00:00 \x1b[2Jforged";
    await request(server, "/login", { method: "POST", ...form({ username, password: "x" }) });
    assert.match(server.stderr(), new RegExp(`\\d\\d:\\d\\d:\\d\\d eve\\\\x0a2026/01/01 00:00:00 \\\\x1b\\[2Jforged ${admin.username}\\n`));
    assert.ok(!/^2026\/01\/01/m.test(server.stderr()) && !server.stderr().includes("\x1b"));
  });

  test("a stale cookie does not stand in the way of a login", async () => {
    const stale = sessionCookie({ token: "x" }, { key: "a-former-key" });
    const reply = await request(server, "/login", { method: "POST", cookie: stale, ...form({ username: admin.username, password: admin.password }) });
    assert.equal(reply.status, 303);
    assert.ok(reply.headers.get("set-cookie"));
  });

  // The login just above cleared the address's failures, so all four are looked at; a
  // fifth would have to wait (tests/http/login_throttle.test.js).
  test("wrong credentials, in any letter case, get the login page with 401 and no cookie", async () => {
    for (const [username, password] of [[admin.username, "wrong"], [admin.username.toUpperCase(), admin.password], [admin.username, admin.password.toUpperCase()], ["", "wrong"]]) {
      const reply = await request(server, "/login", { method: "POST", ...form({ username, password }) });
      assert.equal(reply.status, 401, `${username}/${password}`);
      assert.equal(reply.headers.get("set-cookie"), null);
      assert.match(await reply.text(), /Authentication failed!/);
    }
    assert.ok(!server.stderr().includes("wrong"), "a password was logged");
  });

  test("other methods on /login get an empty 200", async () => {
    for (const method of ["DELETE", "PUT"]) {
      const reply = await request(server, "/login", { method });
      assert.equal(reply.status, 200);
      assert.equal(await reply.text(), "");
    }
  });

  test("logout empties the token and sends the browser home, then to /login", async () => {
    const reply = await request(server, "/logout", { cookie });
    assert.equal(reply.status, 303);
    assert.equal(reply.headers.get("location"), "/");
    const newCookie = reply.headers.get("set-cookie").split(";")[0];
    const home = await request(server, "/", { cookie: newCookie });
    assert.equal(home.status, 307);
    assert.equal(home.headers.get("location"), "/login");
    const bare = await request(server, "/logout");
    assert.equal(bare.status, 303);
    assert.match(bare.headers.get("set-cookie"), /^login-session=/);
  });

  test("logout with a cookie that fails verification answers 500 with the reason", async () => {
    const reply = await request(server, "/logout", { cookie: sessionCookie({ token: "x" }, { key: "another" }) });
    assert.equal(reply.status, 500);
    assert.equal(reply.headers.get("content-type"), "text/plain; charset=utf-8");
    assert.equal(reply.headers.get("set-cookie"), null);
  });
});

describe("routes", () => {
  test("a missing record answers the recovery reply", async () => {
    const reply = await request(server, "/subjects/999999", { cookie });
    assert.equal(reply.status, 500);
    assert.equal(reply.headers.get("content-type"), "text/plain; charset=utf-8");
    assert.equal(reply.headers.get("x-content-type-options"), "nosniff");
    const body = await reply.text();
    assert.ok(body.startsWith("PANIC: record not found\n\n== STACKTRACE ==\n"), body);
    assert.ok(body.endsWith("\n"));
    // Function names and offsets, never where the code sits in memory.
    assert.match(body, /subjectsShowHandler.*\+0x[0-9a-f]+ in orvane\n/);
    assert.doesNotMatch(body, /0x[0-9a-f]{9,}/i);
    assert.match(server.stderr(), /PANIC: record not found/);
  });

  test("ids that are not decimal numbers find nothing", async () => {
    for (const id of ["import", "7abc", "-1", "0x10", "1%20OR%201=1"]) {
      const reply = await request(server, `/subjects/${id}`, { cookie });
      assert.equal(reply.status, 500, id);
      assert.ok((await reply.text()).startsWith("PANIC: record not found"), id);
    }
    const id = await addSubject("Padded");
    assert.equal((await request(server, `/subjects/000${id}`, { cookie })).status, 200);
  });

  test("a POST to a GET-only path falls through to the static files", async () => {
    const id = await addSubject("Routing");
    const reply = await request(server, `/subjects/${id}`, { method: "POST", cookie });
    assert.equal(reply.status, 404);
    assert.equal(await reply.text(), "404 page not found\n");
  });

  test("paths not in clean form are redirected with the query kept", async () => {
    const cases = [["/subjects//7", "/subjects/7"], ["/subjects//7?x=1", "/subjects/7?x=1"], ["/a/./b/../c/", "/a/c/"]];
    for (const [target, location] of cases) {
      const reply = statusAndHeaders(await rawRequest(server.port, get(target)));
      assert.equal(reply.status, 301, target);
      assert.equal(reply.headers.location, location, target);
    }
  });

  test("static files are served from ./dist/ and nothing outside it", async () => {
    const css = await request(server, "/css/orvane.css");
    assert.equal(css.status, 200);
    assert.match(css.headers.get("content-type"), /text\/css/);
    for (const target of ["/../README.md", "/%2e%2e/README.md", "/css/..%2f..%2fREADME.md", "/..%5cREADME.md", "/%2e%2e%2fscripts%2ftest", "/css%00/orvane.css"]) {
      const reply = statusAndHeaders(await rawRequest(server.port, get(target)));
      assert.ok([301, 400, 404].includes(reply.status), `${target}: ${reply.status}`);
      if (reply.status === 301) {
        const next = statusAndHeaders(await rawRequest(server.port, get(reply.headers.location)));
        assert.equal(next.status, 404, `${target} -> ${reply.headers.location}`);
      }
      assert.ok(!reply.body.includes("Orvane keeps"), target);
    }
  });

  test("each answered request writes one access line", async () => {
    await request(server, "/css/orvane.css?v=1");
    await new Promise((r) => setTimeout(r, 100));
    assert.match(server.stdout(), /^127\.0\.0\.1 - - \[\d\d\/[A-Z][a-z]{2}\/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET \/css\/orvane\.css\?v=1 HTTP\/1\.1" 200 \d+$/m);
  });

  test("a client sending one byte a second does not hold up others", async () => {
    const { default: net } = await import("node:net");
    const slow = net.connect(server.port, "127.0.0.1");
    const text = "GET /login HTTP/1.1\r\nHost: x\r\n\r\n";
    let i = 0;
    const timer = setInterval(() => { if (i < text.length) slow.write(text[i++]); }, 1000);
    try {
      const started = Date.now();
      for (let n = 0; n < 20; n++) assert.equal((await request(server, "/login")).status, 200);
      assert.ok(Date.now() - started < 3000, "other requests were held up");
    } finally {
      clearInterval(timer);
      slow.destroy();
    }
  });
});

describe("subject pages", () => {
  test("the list is sorted by lower-cased name and shows each subject's teachers", async () => {
    const s = await startServer();
    try {
      for (const name of ["chemistry", "Biology", "algebra"]) {
        const r = await request(s, "/subjects/add", { method: "POST", cookie, ...form({ Name: name }) });
        assert.equal(r.status, 303);
      }
      const html = await (await request(s, "/subjects", { cookie })).text();
      const order = ["algebra", "Biology", "chemistry"].map((n) => html.indexOf(`>${n}<`));
      assert.ok(order.every((p) => p > 0) && order[0] < order[1] && order[1] < order[2], order.join());
    } finally {
      await s.stop();
    }
  });

  test("adding shows the new subject with no teachers; a changed name keeps what is posted empty", async () => {
    const id = await addSubject("Storia <b>&</b> Arte");
    const show = await request(server, `/subjects/${id}`, { cookie });
    assert.equal(show.status, 200);
    const html = await show.text();
    assert.ok(html.includes("Storia &lt;b&gt;&amp;&lt;/b&gt; Arte"), "name not escaped");
    const change = await request(server, `/subjects/${id}/update`, { method: "POST", cookie, ...form({ Name: "" }) });
    assert.equal(change.status, 200);
    assert.deepEqual(server.query(`SELECT name FROM subjects WHERE id = ${id}`), [["Storia <b>&</b> Arte"]]);
    const rename = await request(server, `/subjects/${id}/update`, { method: "POST", cookie, ...form({ Name: "Storia" }) });
    assert.equal(rename.status, 200);
    assert.match(await rename.text(), /Storia/);
    assert.deepEqual(server.query(`SELECT name FROM subjects WHERE id = ${id}`), [["Storia"]]);
  });

  test("a posted key that names no member aborts with the decoder's error", async () => {
    const reply = await request(server, "/subjects/add", { method: "POST", cookie, ...form({ Name: "X", foo: "1" }) });
    assert.equal(reply.status, 500);
    assert.ok((await reply.text()).startsWith('PANIC: schema: invalid path "foo"'));
  });

  test("the change form carries the change path; the add form the add path", async () => {
    const id = await addSubject("Musica");
    assert.match(await (await request(server, `/subjects/${id}/update`, { cookie })).text(), new RegExp(`action="/subjects/${id}/update"`));
    assert.match(await (await request(server, "/subjects/add", { cookie })).text(), /action="\/subjects\/add"/);
  });

  test("delete answers the JSON reply, and the subject is gone", async () => {
    const id = await addSubject("Latino");
    const reply = await request(server, `/subjects/${id}/delete`, { method: "DELETE", cookie });
    assert.equal(reply.status, 200);
    assert.equal(reply.headers.get("content-type"), "application/json");
    assert.equal(await reply.text(), '{"redirect_url":"/subjects"}\n');
    assert.equal((await request(server, `/subjects/${id}`, { cookie })).status, 500);
    assert.equal((await request(server, `/subjects/${id}/delete`, { method: "DELETE", cookie })).status, 500);
    assert.notEqual(server.query(`SELECT deleted_at FROM subjects WHERE id = ${id}`)[0][0], null);
  });
});

describe("school pages", () => {
  test("an empty database shows an empty school; posting creates record 1", async () => {
    const s = await startServer();
    try {
      for (const path of ["/school/1", "/school/abc", "/school/1/update"]) assert.equal((await request(s, path, { cookie })).status, 200, path);
      const post = await request(s, "/school/1/update", { method: "POST", cookie, ...form({ Name: "Liceo Galilei", Address: "Via Roma 1" }) });
      assert.equal(post.status, 303);
      assert.equal(post.headers.get("location"), "/school/1");
      assert.deepEqual(s.query("SELECT id, name, address FROM schools"), [["1", "Liceo Galilei", "Via Roma 1"]]);
      await request(s, "/school/1/update", { method: "POST", cookie, ...form({ Name: "Liceo G. Galilei", Address: "" }) });
      assert.deepEqual(s.query("SELECT id, name, address FROM schools"), [["1", "Liceo G. Galilei", "Via Roma 1"]]);
      const other = await request(s, "/school/7/update", { method: "POST", cookie, ...form({ Name: "Second" }) });
      assert.equal(other.headers.get("location"), "/school/1");
      assert.equal(s.query("SELECT COUNT(*) FROM schools")[0][0], "2");
      assert.match(await (await request(s, "/school/1", { cookie })).text(), /Liceo G\. Galilei/);
    } finally {
      await s.stop();
    }
  });
});

describe("dashboard", () => {
  test("counts live records; reload_issues=true recomputes hours and clears issues", async () => {
    const s = await startServer();
    try {
      const html0 = await (await request(s, "/", { cookie })).text();
      assert.equal((html0.match(/class="count">0</g) || []).length, 4);
      s.query(`INSERT INTO teachers (name, surname, curr_hours) VALUES ('Ada', 'Rossi', 99), ('Bea', 'Verdi', 5), ('Gone', 'X', 7);
               UPDATE teachers SET deleted_at = NOW() WHERE name = 'Gone';
               INSERT INTO classes (name) VALUES ('1A');
               INSERT INTO subjects (name) VALUES ('Math');
               INSERT INTO activities (name, class_id, teacher_id, subject_id, hours) VALUES ('a', 1, 1, 1, 3), ('b', 1, 1, 1, 4);
               INSERT INTO issues (description, type, teacher_id) VALUES ('late', 7, 1), ('<script>x</script>', 3, 2);`);
      const page = await request(s, "/", { cookie });
      const html = await page.text();
      assert.match(html, /class="count">2<\/span> docenti/);
      assert.match(html, /class="count">2<\/span> attività/);
      assert.ok(html.includes("&lt;script&gt;x&lt;/script&gt;") && html.includes("Bea Verdi"));
      for (const q of ["reload_issues=TRUE", "reload_issues=1"]) assert.equal((await request(s, `/?${q}`, { cookie })).status, 200, q);
      const reload = await request(s, "/?reload_issues=true&reload_issues=false", { cookie });
      assert.equal(reload.status, 303);
      assert.equal(reload.headers.get("location"), "/");
      assert.equal((s.stderr().match(/Reloading issues\.\.\./g) || []).length, 1);
      assert.deepEqual(s.query("SELECT name, curr_hours FROM teachers ORDER BY id"), [["Ada", "7"], ["Bea", "0"], ["Gone", "7"]]);
      assert.equal(s.query("SELECT COUNT(*) FROM issues WHERE deleted_at IS NULL")[0][0], "0");
    } finally {
      await s.stop();
    }
  });

  test("the reload gives back the join rows the activities imply and removes none", async () => {
    const s = await startServer();
    const pairs = (table) => s.query(`SELECT teacher_id, ${table === "classes" ? "class" : "subject"}_id FROM teacher_${table} ORDER BY 1, 2`).map((r) => r.join(":"));
    try {
      // Rows written outside the system: activities whose bookkeeping never ran, a class
      // given by hand without an activity, and an activity in a deleted class.
      s.query(`INSERT INTO teachers (name) VALUES ('Ada'), ('Bea');
               INSERT INTO classes (name) VALUES ('1A'), ('2A'), ('3A'), ('Gone');
               UPDATE classes SET deleted_at = NOW() WHERE name = 'Gone';
               INSERT INTO subjects (name) VALUES ('Math'), ('Art');
               INSERT INTO activities (name, class_id, teacher_id, subject_id, hours) VALUES ('a', 1, 1, 1, 3), ('b', 2, 1, 2, 1), ('c', 4, 2, 1, 2), ('d', 3, 0, 2, 5);
               INSERT INTO teacher_classes (teacher_id, class_id) VALUES (2, 3);`);
      const stamps = () => s.query("SELECT updated_at FROM classes UNION ALL SELECT updated_at FROM subjects");
      const before = stamps();
      const reload = await request(s, "/?reload_issues=true", { cookie });
      assert.equal(reload.status, 303);
      assert.deepEqual(pairs("classes"), ["1:1", "1:2", "2:3"]);
      assert.deepEqual(stamps(), before);  // the classes and subjects themselves are not written
      assert.deepEqual(pairs("subjects"), ["1:1", "1:2", "2:1"]);
      assert.deepEqual(s.query("SELECT curr_hours FROM teachers ORDER BY id"), [["4"], ["2"]]);
    } finally {
      await s.stop();
    }
  });

  test("a table that cannot be read stops the page before the reload writes anything", async () => {
    const s = await startServer();
    try {
      s.query(`INSERT INTO teachers (name, curr_hours) VALUES ('Ada', 99);
               INSERT INTO issues (description, type, teacher_id) VALUES ('late', 7, 1);`);
      for (const table of ["issues", "teachers", "classes", "activities", "subjects"]) {
        s.query(`RENAME TABLE ${table} TO ${table}_away`);
        try {
          for (const path of ["/?reload_issues=true", "/"]) {
            const reply = await request(s, path, { cookie });
            assert.equal(reply.status, 500, `${table} ${path}`);
            assert.ok((await reply.text()).startsWith("PANIC: "), `${table} ${path}`);
          }
        } finally {
          s.query(`RENAME TABLE ${table}_away TO ${table}`);
        }
        assert.deepEqual(s.query("SELECT curr_hours FROM teachers"), [["99"]], table);
        assert.equal(s.query("SELECT COUNT(*) FROM issues WHERE deleted_at IS NULL")[0][0], "1", table);
        assert.ok(!s.stderr().includes("Reloading issues..."), table);
      }
    } finally {
      await s.stop();
    }
  });
});
