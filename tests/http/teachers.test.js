// The teacher pages and the user-name check, through real HTTP against the real binary.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { startServer, request, form, loggedIn } from "../e2e/server.js";

let server;
const cookie = loggedIn();
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

// Posts a form that stores a record and returns the id its redirect names.
async function create(s, path, fields) {
  const reply = await request(s, path, { method: "POST", cookie, ...form(fields) });
  assert.equal(reply.status, 303, `${path}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}
const page = async (s, path) => {
  const reply = await request(s, path, { cookie });
  return { status: reply.status, html: await reply.text() };
};
const salted = (username) => {
  const salt = Buffer.from("vexo");
  const digest = createHash("sha1").update(Buffer.concat([Buffer.from(username), salt])).digest();
  return Buffer.concat([digest, salt]).toString("base64");
};

describe("teacher list", () => {
  test("empty, then sorted by lower-cased surname bytes, with classes and subjects from the join rows", async () => {
    const s = await startServer();
    try {
      const empty = await page(s, "/teachers");
      assert.equal(empty.status, 200);
      assert.match(empty.html, /Ancora nessun docente\./);
      assert.match(empty.html, /name="teachers_import"/);
      for (const surname of ["Élie", "zeta", "Bianchi", "amato"]) await create(s, "/teachers/add", { Name: "N", Surname: surname });
      s.query(`INSERT INTO classes (name) VALUES ('2C'); INSERT INTO subjects (name) VALUES ('Fisica');
               INSERT INTO teacher_classes (teacher_id, class_id) VALUES (3, 1);
               INSERT INTO teacher_subjects (teacher_id, subject_id) VALUES (3, 1);`);
      const { html } = await page(s, "/teachers");
      const order = ["amato", "Bianchi", "zeta", "Élie"].map((n) => html.indexOf(`>${n}</a>`));
      assert.ok(order.every((p) => p > 0) && order.every((p, i) => i === 0 || order[i - 1] < p), order.join());
      const bianchiRow = html.slice(order[1], order[2]);
      assert.ok(bianchiRow.includes('<a href="/classes/1">2C</a>') && bianchiRow.includes('<a href="/subjects/1">Fisica</a>'), bianchiRow);
    } finally {
      await s.stop();
    }
  });

  test("a long list leaves in chunks as it is rendered, and arrives whole", async () => {
    const s = await startServer();
    try {
      const rows = Array.from({ length: 1500 }, (_, i) => `(${i + 1}, 'Name${i}', 'S${String(i).padStart(4, "0")}', 'u${i}')`);
      s.query(`INSERT INTO teachers (id, name, surname, username) VALUES ${rows.join(",")}`);
      const reply = await request(s, "/teachers", { cookie });
      assert.equal(reply.status, 200);
      assert.equal(reply.headers.get("transfer-encoding"), "chunked");
      assert.equal(reply.headers.get("content-length"), null);
      const html = await reply.text();
      assert.match(html, /<\/html>\s*$/);
      assert.ok(html.includes(">S0000</a>") && html.includes(">S1499</a>"));

      const short = await request(s, "/dashboard", { cookie });
      assert.ok(Number(short.headers.get("content-length")) > 0, "a short page keeps its length");
      await short.text();
    } finally {
      await s.stop();
    }
  });
});

describe("adding and changing", () => {
  test("the add form posts to /teachers/add; a submission gets the derived credentials, whatever it posts", async () => {
    const form0 = await page(server, "/teachers/add");
    assert.equal(form0.status, 200, "row 8 must come before /teachers/{id}");
    assert.match(form0.html, /action="\/teachers\/add"/);
    const reply = await request(server, "/teachers/add", { method: "POST", cookie, ...form({ Name: "Anna Maria", Surname: "D'Amico", Username: "root", Password: "hunter2", Email: "x@y", Hours: "18" }) });
    assert.equal(reply.status, 303);
    const location = reply.headers.get("location");
    assert.match(location, /^\/teachers\/\d+$/);
    const id = location.split("/").pop();
    assert.deepEqual(server.query(`SELECT username, password, email LIKE 'annamaria.damico@%', hours FROM teachers WHERE id = ${id}`),
      [["annamaria.damico", salted("annamaria.damico"), "1", "18"]]);
  });

  test("a change keeps what is posted empty, re-derives the credentials and ignores a posted password", async () => {
    const id = await create(server, "/teachers/add", { Name: "Carlo", Surname: "Neri", TelephoneNumber: "555" });
    const edit = await page(server, `/teachers/${id}/update`);
    assert.match(edit.html, new RegExp(`action="/teachers/${id}/update"`));
    assert.match(edit.html, /value="Carlo"/);
    const reply = await request(server, `/teachers/${id}/update`, { method: "POST", cookie, ...form({ Name: "", Surname: "Neri-Bo", TelephoneNumber: "", Password: "secret" }) });
    assert.equal(reply.status, 303);
    assert.equal(reply.headers.get("location"), `/teachers/${id}`);
    assert.deepEqual(server.query(`SELECT name, surname, username, password, telephone_number FROM teachers WHERE id = ${id}`),
      [["Carlo", "Neri-Bo", "carlo.neribo", salted("carlo.neribo"), "555"]]);
  });

  test("a form that does not decode stores nothing", async () => {
    const before = server.query("SELECT COUNT(*) FROM teachers")[0][0];
    const add = await request(server, "/teachers/add", { method: "POST", cookie, ...form({ Name: "X", Surname: "Y", CurrHours: "many" }) });
    assert.equal(add.status, 500);
    assert.ok((await add.text()).startsWith('PANIC: schema: error converting value for "CurrHours"'));
    assert.equal(server.query("SELECT COUNT(*) FROM teachers")[0][0], before);
    const id = await create(server, "/teachers/add", { Name: "Dora", Surname: "Blu" });
    const change = await request(server, `/teachers/${id}/update`, { method: "POST", cookie, ...form({ Name: "Dorina", CurrHours: "x" }) });
    assert.equal(change.status, 500);
    assert.deepEqual(server.query(`SELECT name FROM teachers WHERE id = ${id}`), [["Dora"]]);
  });
});

describe("teacher page", () => {
  test("a bare teacher shows three empty lists", async () => {
    const id = await create(server, "/teachers/add", { Name: "Eva", Surname: "Solo" });
    const { status, html } = await page(server, `/teachers/${id}`);
    assert.equal(status, 200);
    for (const text of ["Nessuna classe.", "Nessuna materia.", "Nessuna attività."]) assert.ok(html.includes(text), text);
  });

  test("classes come sorted by name, activities by hours, most first", async () => {
    const s = await startServer();
    try {
      const t = await create(s, "/teachers/add", { Name: "Fabio", Surname: "Gallo" });
      s.query(`INSERT INTO classes (name, coordinator_id) VALUES ('3b', ${t}), ('3A', 0);
               INSERT INTO subjects (name) VALUES ('Latino');
               INSERT INTO teacher_classes (teacher_id, class_id) VALUES (${t}, 1), (${t}, 2);
               INSERT INTO activities (name, class_id, teacher_id, subject_id, hours) VALUES ('four', 1, ${t}, 1, 4), ('two', 1, ${t}, 1, 2), ('six', 2, ${t}, 1, 6);`);
      const { html } = await page(s, `/teachers/${t}`);
      const classes = [">3A</a>", ">3b</a>"].map((n) => html.indexOf(n));
      assert.ok(classes[0] > 0 && classes[0] < classes[1], classes.join());
      const hours = [">six<", ">four<", ">two<"].map((n) => html.indexOf(n));
      assert.ok(hours[0] > 0 && hours[0] < hours[1] && hours[1] < hours[2], hours.join());
      const row = (at) => html.slice(at, html.indexOf("</tr>", at));
      assert.ok(row(classes[1]).includes("<td>coordinatore</td>") && !row(classes[0]).includes("coordinatore"));
    } finally {
      await s.stop();
    }
  });

  test("ids that name no teacher, and /teachers/import, answer 500", async () => {
    for (const path of ["/teachers/import", "/teachers/999999", "/teachers/1x", "/teachers/999999/update"]) {
      const { status, html } = await page(server, path);
      assert.equal(status, 500, path);
      assert.ok(html.startsWith("PANIC: record not found"), path);
    }
    const post = await request(server, "/teachers/999999/update", { method: "POST", cookie, ...form({ Name: "Z" }) });
    assert.equal(post.status, 500);
  });
});

describe("delete and the user-name check", () => {
  test("delete answers the JSON reply once; the rows tied to the teacher stay", async () => {
    const id = await create(server, "/teachers/add", { Name: "Gino", Surname: "Via" });
    server.query(`INSERT INTO classes (name, coordinator_id) VALUES ('del', ${id});
                  INSERT INTO teacher_classes (teacher_id, class_id) VALUES (${id}, LAST_INSERT_ID());
                  INSERT INTO issues (description, type, teacher_id) VALUES ('gone', 7, ${id}), ('kept', 3, ${id});`);
    const reply = await request(server, `/teachers/${id}/delete`, { method: "DELETE", cookie });
    assert.equal(reply.status, 200);
    assert.equal(reply.headers.get("content-type"), "application/json");
    assert.equal(await reply.text(), '{"redirect_url":"/teachers"}\n');
    assert.equal((await request(server, `/teachers/${id}/delete`, { method: "DELETE", cookie })).status, 500);
    assert.equal((await request(server, `/teachers/${id}`, { method: "GET", cookie })).status, 500);
    assert.deepEqual(server.query(`SELECT COUNT(*) FROM teacher_classes WHERE teacher_id = ${id}`), [["1"]]);
    assert.deepEqual(server.query(`SELECT coordinator_id FROM classes WHERE name = 'del'`), [[String(id)]]);
    assert.deepEqual(server.query(`SELECT description FROM issues WHERE teacher_id = ${id} AND deleted_at IS NULL`), [["kept"]]);
  });

  test("a user name counts as taken only while a live teacher has it, for any method", async () => {
    const id = await create(server, "/teachers/add", { Name: "Ugo", Surname: "Taken" });
    const ask = async (name, method = "GET") => {
      const reply = await request(server, `/teachers/check_username/${name}`, { method, cookie });
      assert.equal(reply.status, 200);
      assert.equal(reply.headers.get("content-type"), "application/json");
      return reply.text();
    };
    assert.equal(await ask("ugo.taken"), '{"exists":true}\n');
    assert.equal(await ask("ugo.taken", "POST"), '{"exists":true}\n');
    assert.equal(await ask("nobody.here"), '{"exists":false}\n');
    assert.equal(await ask("x'%20OR%20'1'%3D'1"), '{"exists":false}\n');
    await request(server, `/teachers/${id}/delete`, { method: "DELETE", cookie });
    assert.equal(await ask("ugo.taken"), '{"exists":false}\n');
  });
});
