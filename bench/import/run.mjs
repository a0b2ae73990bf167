// Importing a 10,000-row teacher file through the upload endpoint, against two baselines
// sent directly through the client library (bench/replay): the statements the endpoint
// sends for one row, and the same insertion wrapped in its own transaction
// (START TRANSACTION, INSERT, COMMIT), as each row was sent before single-statement
// writes went alone in autocommit. Also the server's peak memory during the import,
// above its idle size.
//   node bench/import/run.mjs [rows]
import { writeFileSync } from "node:fs";
import { startServer, loggedIn, request } from "../../tests/e2e/server.js";
import { captureStatements, replay, memory } from "../lib.mjs";

const rows = Number(process.argv[2] || 10000);
const csv = "NOME,COGNOME\n" + Array.from({ length: rows }, (_, i) => `Nome${i},Cognome${i}`).join("\n") + "\n";
const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
const upload = (text) => {
  const body = new FormData();
  body.append("teachers_import", new Blob([text], { type: "text/csv" }), "teachers.csv");
  return request(server, "/teachers/import", { method: "POST", cookie: loggedIn(), body });
};
try {
  // The statements of one row, captured from a one-row import.
  const { file, statements } = await captureStatements(server.database, () => upload("NOME,COGNOME\nUno,Solo\n"));
  console.log(`statements per row: ${statements.length}`);
  for (const s of statements) console.log(`  ${s.slice(0, 160)}`);

  const idle = memory(server.pid).rss;
  const started = process.hrtime.bigint();
  const reply = await upload(csv);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (reply.status !== 303) throw new Error(`import answered ${reply.status}: ${await reply.text()}`);
  const { peak } = memory(server.pid);
  const stored = Number(server.query("SELECT COUNT(*) FROM teachers")[0][0]) - 1;
  if (stored !== rows) throw new Error(`stored ${stored} of ${rows} rows`);

  const direct = await replay(server.database, file, { threads: 1, units: rows });
  const insert = statements.find((s) => /^INSERT INTO `teachers`/.test(s));
  if (!insert) throw new Error("the one-row import sent no insertion into teachers");
  const wrapped = `${file}.transactions`;
  writeFileSync(wrapped, `START TRANSACTION\n${insert}\nCOMMIT\n`);
  const transactions = await replay(server.database, wrapped, { threads: 1, units: rows });
  const rate = rows / seconds;
  const fileKiB = Buffer.byteLength(csv) / 1024;
  console.log(`endpoint: ${rate.toFixed(0)} rows/s; its statements direct: ${direct.rate.toFixed(0)} rows/s; ` +
    `ratio ${(rate / direct.rate).toFixed(2)} (goal >= 0.9)`);
  console.log(`single-row transactions direct: ${transactions.rate.toFixed(0)} rows/s; ` +
    `endpoint / transactions ${(rate / transactions.rate).toFixed(2)} (goal >= 1.5)`);
  console.log(`file ${fileKiB.toFixed(0)} KiB; idle RSS ${idle} KiB; peak ${peak} KiB; ` +
    `peak above idle = ${((peak - idle) / fileKiB).toFixed(1)} x file size (goal <= 20)`);
} finally {
  await server.stop();
}
