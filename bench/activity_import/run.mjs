// Importing 600 activities (40 teachers, 20 classes, 15 subjects) through the upload
// endpoint, in its one transaction, against the same activity writes (each insertion and
// its hours bookkeeping, as the server sends them) replayed directly through the client
// library one transaction per activity (bench/replay).
//   node bench/activity_import/run.mjs [rounds]
import { writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startServer, loggedIn, request, form } from "../../tests/e2e/server.js";
import { captureStatements, replay } from "../lib.mjs";

const rounds = Number(process.argv[2] || 5);
const activities = 600;
const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
const cookie = loggedIn();
const classOf = (i) => `${1 + (i % 5)}${"ABCD"[Math.floor(i / 5) % 4]}`;
const csv = "CLASSE,DOCENTE,MATERIA,ORE\n" + Array.from({ length: activities }, (_, i) =>
  `${classOf(i)},nome${i % 40}.cognome${i % 40},Materia ${i % 15},${1 + (i % 4)}`).join("\n") + "\n";
const upload = async () => {
  const body = new FormData();
  body.append("activities_import", new Blob([csv], { type: "text/csv" }), "activities.csv");
  const reply = await request(server, "/activities/import", { method: "POST", cookie, body });
  if (reply.status !== 303) throw new Error(`import answered ${reply.status}: ${await reply.text()}`);
};
// Back to the school without activities, ids included, so each run writes the same rows.
const clear = () => server.query("TRUNCATE activities; TRUNCATE teacher_classes; TRUNCATE teacher_subjects; UPDATE teachers SET curr_hours = 0;");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const add = async (path, fields) => {
    if ((await request(server, path, { method: "POST", cookie, ...form(fields) })).status !== 303) throw new Error(path);
  };
  for (let i = 0; i < 40; i++) await add("/teachers/add", { Name: `Nome${i}`, Surname: `Cognome${i}` });
  for (let i = 0; i < 20; i++) await add("/classes/add", { Name: classOf(i) });
  for (let i = 0; i < 15; i++) await add("/subjects/add", { Name: `Materia ${i}` });

  // The writes of every activity, from a captured import, each made a transaction of its own.
  const { statements } = await captureStatements(server.database, upload);
  const writes = statements.slice(statements.indexOf("START TRANSACTION") + 1, statements.lastIndexOf("COMMIT"));
  const baseline = [];
  for (const s of writes) {
    if (s.startsWith("INSERT INTO `activities`")) {
      if (baseline.length) baseline.push("COMMIT");
      baseline.push("START TRANSACTION");
    }
    baseline.push(s);
  }
  baseline.push("COMMIT");
  const file = path.join(os.tmpdir(), `orvane-bench-activities-${server.database}.sql`);
  writeFileSync(file, baseline.join("\n") + "\n");
  // For scale: the same writes in one transaction, as the endpoint sends them.
  const single = path.join(os.tmpdir(), `orvane-bench-activities-single-${server.database}.sql`);
  writeFileSync(single, ["START TRANSACTION", ...writes, "COMMIT"].join("\n") + "\n");
  console.log(`statements per activity: ${(writes.length / activities).toFixed(1)}`);

  const endpoint = [];
  const direct = [];
  const together = [];
  for (let r = 0; r < rounds; r++) {
    clear();
    const started = process.hrtime.bigint();
    await upload();
    endpoint.push(activities / (Number(process.hrtime.bigint() - started) / 1e9));
    clear();
    direct.push(activities * (await replay(server.database, file, { threads: 1, units: 1 })).rate);
    clear();
    together.push(activities * (await replay(server.database, single, { threads: 1, units: 1 })).rate);
  }
  const stored = server.query("SELECT COUNT(*) FROM activities")[0][0];
  if (Number(stored) !== activities) throw new Error(`the baseline stored ${stored} activities`);
  const ratio = median(endpoint.map((e, i) => e / direct[i]));
  console.log(`endpoint: ${median(endpoint).toFixed(0)} activities/s; direct, one transaction each: ` +
    `${median(direct).toFixed(0)} activities/s; ratio ${ratio.toFixed(2)} (goal >= 0.9; median of ${rounds})`);
  console.log(`direct, all in one transaction: ${median(together).toFixed(0)} activities/s; ` +
    `endpoint / that = ${median(endpoint.map((e, i) => e / together[i])).toFixed(2)}`);
} finally {
  await server.stop();
}
