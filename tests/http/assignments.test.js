// Giving classes and subjects to a teacher and taking them away: the JSON endpoints of
// the teacher page's scripts, through real HTTP against the real binary.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { startServer, request, form, loggedIn } from "../e2e/server.js";
import { rawRequest, statusAndHeaders } from "./raw.js";

let server;
const cookie = loggedIn();
after(async () => { await server?.stop(); });

async function create(path, fields) {
  const reply = await request(server, path, { method: "POST", cookie, ...form(fields) });
  assert.equal(reply.status, 303, `${path}: ${await reply.text()}`);
  return Number(reply.headers.get("location").split("/").pop());
}
const call = (path, body, method = "POST") => request(server, path, { method, cookie, body });
// A GET carrying a body, which fetch refuses to send.
async function getWithBody(path, body) {
  const text = `GET ${path} HTTP/1.1\r\nHost: localhost\r\nCookie: ${cookie}\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`;
  return statusAndHeaders(await rawRequest(server.port, text));
}
const held = (t, kind) => server.query(`SELECT ${kind}_id FROM teacher_${kind === "class" ? "classes" : "subjects"} WHERE teacher_id = ${t} ORDER BY ${kind}_id`).map((r) => Number(r[0]));

let c1, c2, c3, s1;
before(async () => {
  server = await startServer();
  c1 = await create("/classes/add", { Name: "3<A>" });
  c2 = await create("/classes/add", { Name: "3B" });
  c3 = await create("/classes/add", { Name: "3C" });
  s1 = await create("/subjects/add", { Name: "Arte" });
});
const teacher = (surname) => create("/teachers/add", { Name: "T", Surname: surname });

describe("assignment replies", () => {
  test("an empty or absent ids list answers exactly, and changes nothing", async () => {
    const t = await teacher("Empty");
    for (const body of ['{"ids":[]}', "{}", '{"ids":null}', "null", '{"other":1}']) {
      const reply = await call(`/teachers/${t}/classes/add`, body);
      assert.equal(reply.status, 200, body);
      assert.equal(reply.headers.get("content-type"), "application/json");
      assert.equal(await reply.text(), `{"elements":null,"name1":"teachers","name2":"classes","id1":${t},"id2":null}\n`, body);
    }
    const subjects = await call(`/teachers/${t}/subjects/add`, '{"ids":[]}');
    assert.equal(await subjects.text(), `{"elements":null,"name1":"teachers","name2":"subjects","id1":${t},"id2":null}\n`);
    assert.deepEqual(held(t, "class"), []);
  });

  test("new classes are stored and reported in request order; held or repeated ones are not", async () => {
    const t = await teacher("Many");
    server.query(`INSERT INTO teacher_classes (teacher_id, class_id) VALUES (${t}, ${c2})`);
    const reply = await getWithBody(`/teachers/${t}/classes/add`, JSON.stringify({ IDs: [String(c3), String(c2), String(c1), String(c3)] }));
    assert.equal(reply.status, 200);
    const text = reply.body;
    assert.ok(text.includes('"Name":"3\\u003cA\\u003e"'), "< and > must be escaped");
    const body = JSON.parse(text);
    assert.deepEqual(Object.keys(body), ["elements", "name1", "name2", "id1", "id2"]);
    assert.deepEqual(body.id2, [c3, c1]);
    assert.deepEqual(body.elements.map((e) => [e.ID, e.Name]), [[c3, "3C"], [c1, "3<A>"]]);
    assert.equal(body.elements[0].Coordinator.ID, 0);
    assert.equal(body.elements[0].Teachers, null);
    assert.deepEqual(held(t, "class"), [c1, c2, c3].sort((a, b) => a - b));
  });

  test("subjects are given alike", async () => {
    const t = await teacher("Subj");
    const body = await (await call(`/teachers/${t}/subjects/add`, JSON.stringify({ ids: [` ${s1}`] }))).json();
    assert.deepEqual([body.name2, body.id1, body.id2, body.elements[0].Name, body.elements[0].Teachers], ["subjects", t, [s1], "Arte", null]);
    assert.deepEqual(held(t, "subject"), [s1]);
    const again = await (await call(`/teachers/${t}/subjects/add`, JSON.stringify({ ids: [String(s1)] }))).json();
    assert.equal(again.elements, null);
  });

  test("a bad request answers 500; ids stored before a failing one stay stored", async () => {
    const t = await teacher("Bad");
    const cases = [
      ["a number in ids", `{"ids":[${c1}]}`],
      ["no body", undefined],
      ["malformed JSON", '{"ids":['],
      ["ids not a list", '{"ids":"1"}'],
      ["not an object", "[]"],
      ["an id naming no class", '{"ids":["999999"]}'],
      ["an id that is no number", `{"ids":["${c1}abc"]}`],
    ];
    for (const [what, body] of cases) {
      const reply = await call(`/teachers/${t}/classes/add`, body, body === undefined ? "GET" : "POST");
      assert.equal(reply.status, 500, what);
      assert.ok((await reply.text()).startsWith("PANIC: "), what);
    }
    assert.deepEqual(held(t, "class"), []);
    const partial = await call(`/teachers/${t}/classes/add`, JSON.stringify({ ids: [String(c2), "999999"] }));
    assert.equal(partial.status, 500);
    assert.deepEqual(held(t, "class"), [c2]);
    assert.equal((await call("/teachers/999999/classes/add", '{"ids":[]}')).status, 500);
  });
});

describe("removals", () => {
  test("removing a class clears the teacher's roles in it and answers an empty 200", async () => {
    const t = await teacher("Roles");
    const other = await teacher("Other");
    const both = await create("/classes/add", { Name: "Both", coordinator_id: String(t), minuter_id: String(t) });
    const foreign = await create("/classes/add", { Name: "Foreign", coordinator_id: String(other) });
    const reply = await call(`/teachers/${t}/classes/${both}/delete`, undefined, "DELETE");
    assert.equal(reply.status, 200);
    assert.equal(reply.headers.get("content-type"), null);
    assert.equal(await reply.text(), "");
    assert.deepEqual(held(t, "class"), []);
    assert.deepEqual(server.query(`SELECT coordinator_id, minuter_id FROM classes WHERE id = ${both}`), [["0", "0"]]);
    // A class the teacher does not hold: nothing changes, still 200.
    const none = await call(`/teachers/${t}/classes/${foreign}/delete`, undefined, "DELETE");
    assert.equal(none.status, 200);
    assert.deepEqual(server.query(`SELECT coordinator_id FROM classes WHERE id = ${foreign}`), [[String(other)]]);
  });

  test("removing a subject deletes the join row only; activities stay", async () => {
    const t = await teacher("Subjless");
    await request(server, "/activities/add", { method: "POST", cookie, ...form({ class_id: String(c1), subject_id: String(s1), teacher_id: String(t), Hours: "2" }) });
    assert.deepEqual(held(t, "subject"), [s1]);
    const reply = await call(`/teachers/${t}/subjects/${s1}/delete`, undefined, "DELETE");
    assert.equal(reply.status, 200);
    assert.equal(await reply.text(), "");
    assert.deepEqual(held(t, "subject"), []);
    assert.deepEqual(held(t, "class"), [c1]);
    assert.equal(server.query(`SELECT COUNT(*) FROM activities WHERE teacher_id = ${t} AND deleted_at IS NULL`)[0][0], "1");
  });

  test("ids that name no record answer 500, a number with letters included", async () => {
    const t = await teacher("Strict");
    await call(`/teachers/${t}/classes/add`, JSON.stringify({ ids: [String(c1)] }));
    for (const path of [`/teachers/${t}abc/classes/${c1}/delete`, `/teachers/${t}/classes/${c1}x/delete`, `/teachers/999999/subjects/${s1}/delete`, `/teachers/${t}/subjects/999999/delete`]) {
      const reply = await call(path, undefined, "DELETE");
      assert.equal(reply.status, 500, path);
      assert.ok((await reply.text()).startsWith("PANIC: record not found"), path);
    }
    assert.deepEqual(held(t, "class"), [c1]);
  });
});
