// Mending 600 activities at once (40 teachers, 20 classes, 15 subjects): one bulk post that
// gives them all to another teacher, and one that deletes them, each a single transaction
// with every activity's hours bookkeeping, against the baseline of what the office did
// before: the same change one activity at a time, 600 change posts or 600 deletes.
//   node bench/bulk/run.mjs [rounds]
import { startServer, loggedIn, request, form } from "../../tests/e2e/server.js";

const rounds = Number(process.argv[2] || 3);
const activities = 600;
const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
const cookie = loggedIn();
const classOf = (i) => `${1 + (i % 5)}${"ABCD"[Math.floor(i / 5) % 4]}`;
const csv = "CLASSE,DOCENTE,MATERIA,ORE\n" + Array.from({ length: activities }, (_, i) =>
  `${classOf(i)},nome${i % 40}.cognome${i % 40},Materia ${i % 15},${1 + (i % 4)}`).join("\n") + "\n";
const must = async (reply, status) => {
  if (reply.status !== status) throw new Error(`${reply.url}: ${reply.status} ${await reply.text()}`);
};
const post = (path, body) => request(server, path, { method: "POST", cookie, ...form(body) });
// The 600 activities, stored afresh; returns their ids.
async function imported() {
  const body = new FormData();
  body.append("activities_import", new Blob([csv], { type: "text/csv" }), "activities.csv");
  await must(await request(server, "/activities/import", { method: "POST", cookie, body }), 303);
  return server.query("SELECT id FROM activities WHERE deleted_at IS NULL ORDER BY id").map(([id]) => id);
}
const bulk = (ids, fields) => post("/activities/bulk", [...ids.map((id) => ["ids", id]), ...Object.entries(fields), ["confirmed", "1"]]);
const seconds = async (f) => {
  const started = process.hrtime.bigint();
  await f();
  return Number(process.hrtime.bigint() - started) / 1e9;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  for (let i = 0; i < 40; i++) await must(await post("/teachers/add", { Name: `Nome${i}`, Surname: `Cognome${i}` }), 303);
  for (let i = 0; i < 20; i++) await must(await post("/classes/add", { Name: classOf(i) }), 303);
  for (let i = 0; i < 15; i++) await must(await post("/subjects/add", { Name: `Materia ${i}` }), 303);
  const [[to]] = server.query("SELECT MIN(id) FROM teachers");
  const figures = { move: [], delete: [] };
  for (let r = 0; r < rounds; r++) {
    let ids = await imported();
    const bulkMove = await seconds(async () => must(await bulk(ids, { action: "teacher", teacher_id: to }), 303));
    const bulkDelete = await seconds(async () => must(await bulk(ids, { action: "delete" }), 303));
    ids = await imported();
    const oneByOneMove = await seconds(async () => {
      for (const id of ids) await must(await post(`/activities/${id}/update`, { teacher_id: to }), 303);
    });
    const oneByOneDelete = await seconds(async () => {
      for (const id of ids) await must(await request(server, `/activities/${id}/delete`, { method: "DELETE", cookie }), 200);
    });
    figures.move.push([bulkMove, oneByOneMove]);
    figures.delete.push([bulkDelete, oneByOneDelete]);
  }
  for (const [name, runs] of Object.entries(figures)) {
    const ratio = median(runs.map(([b, o]) => b / o));
    console.log(`${name} of ${activities}: bulk ${median(runs.map(([b]) => b)).toFixed(2)} s, one by one ` +
      `${median(runs.map(([, o]) => o)).toFixed(2)} s; bulk / one by one = ${ratio.toFixed(2)} (median of ${rounds})`);
  }
} finally {
  await server.stop();
}
