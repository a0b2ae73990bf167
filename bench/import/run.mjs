// Importing a 10,000-row teacher file through the upload endpoint, against two baselines
// sent directly through the client library (bench/replay): the statements the endpoint
// sends for the whole file (its rows in batches, each batch one transaction), and each
// row's insertion in a transaction of its own (START TRANSACTION, INSERT, COMMIT). Also
// the server's peak memory during the import, above its idle size.
//   node bench/import/run.mjs [rows]
import { writeFileSync } from "node:fs";
import { startServer, loggedIn, request } from "../../tests/e2e/server.js";
import { captureStatements, replay, memory } from "../lib.mjs";

const rows = Number(process.argv[2] || 10000);
const csv = "NOME,COGNOME\n" + Array.from({ length: rows }, (_, i) => `Nome${i},Cognome${i}`).join("\n") + "\n";
const upload = (server, text) => {
  const body = new FormData();
  body.append("teachers_import", new Blob([text], { type: "text/csv" }), "teachers.csv");
  return request(server, "/teachers/import", { method: "POST", cookie: loggedIn(), body });
};
// The statements of the import, captured on a program of its own: the server writes a
// prepared statement's values into its log only when the log was on as it was prepared.
const capturing = await startServer({ ORVANE_LOG_LEVEL: "0" });
let file, statements;
try {
  ({ file, statements } = await captureStatements(capturing.database, () => upload(capturing, csv)));
} finally {
  await capturing.stop();
}
const kinds = new Map();
for (const s of statements) {
  const kind = s.split(" (")[0].slice(0, 60);
  kinds.set(kind, (kinds.get(kind) || 0) + 1);
}
console.log(`statements for ${rows} rows: ${statements.length}`);
for (const [kind, n] of kinds) console.log(`  ${n} x ${kind}`);

const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
try {
  const idle = memory(server.pid).rss;
  const started = process.hrtime.bigint();
  const reply = await upload(server, csv);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (reply.status !== 303) throw new Error(`import answered ${reply.status}: ${await reply.text()}`);
  const { peak } = memory(server.pid);
  const stored = Number(server.query("SELECT COUNT(*) FROM teachers")[0][0]);
  if (stored !== rows) throw new Error(`stored ${stored} of ${rows} rows`);

  const direct = await replay(server.database, file, { threads: 1, units: 1 });
  const insert = statements.find((s) => /^INSERT INTO `teachers`/.test(s));
  if (!insert) throw new Error("the import sent no insertion into teachers");
  const wrapped = `${file}.transactions`;
  writeFileSync(wrapped, `START TRANSACTION\n${insert}\nCOMMIT\n`);
  const transactions = await replay(server.database, wrapped, { threads: 1, units: rows });
  const rate = rows / seconds;
  const fileKiB = Buffer.byteLength(csv) / 1024;
  const directRate = rows / direct.seconds;
  console.log(`endpoint: ${rate.toFixed(0)} rows/s; its statements direct: ${directRate.toFixed(0)} rows/s; ` +
    `ratio ${(rate / directRate).toFixed(2)} (goal >= 0.9)`);
  console.log(`single-row transactions direct: ${transactions.rate.toFixed(0)} rows/s; ` +
    `endpoint / transactions ${(rate / transactions.rate).toFixed(2)} (goal >= 1.5)`);
  console.log(`file ${fileKiB.toFixed(0)} KiB; idle RSS ${idle} KiB; peak ${peak} KiB; ` +
    `peak above idle = ${((peak - idle) / fileKiB).toFixed(1)} x file size (goal <= 20)`);
} finally {
  await server.stop();
}
