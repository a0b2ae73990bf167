// Resident memory of the server under load on large list pages: 8,000 teachers, subjects,
// classes and activities unless told otherwise (each teacher in three classes and two
// subjects), the four list pages requested one at a time, then by 64 connections at once
// (16 each) for 30 s. The baseline of the same run is one request at a time: the goal is
// RSS under 64 connections at most the idle size plus three times what one request adds
// to it. Each budget (0 sets none) is a server of its own on the same rows, so the run
// also gives what the budget costs in throughput.
//   node bench/memory/run.mjs [seconds] [ORVANE_PAGE_MEMORY values,...] [rows]
import { startServer, loggedIn } from "../../tests/e2e/server.js";
import { wrk, memory } from "../lib.mjs";

const seconds = Number(process.argv[2] || 30);
const budgets = (process.argv[3] || "0,default").split(",");
const rows = Number(process.argv[4] || 8000);
const pages = ["/teachers", "/subjects", "/classes", "/activities"];
const mib = (kib) => (kib / 1024).toFixed(1);

for (const budget of budgets) {
  const server = await startServer({ ORVANE_LOG_LEVEL: "0", ...(budget === "default" ? {} : { ORVANE_PAGE_MEMORY: budget }) });
  try {
    const seq = `FROM seq_1_to_${rows}`;
    server.query(`INSERT INTO teachers (id, created_at, updated_at, name, surname, username, email, hours) SELECT seq, NOW(), NOW(), CONCAT('Nome', seq), CONCAT('Cognome', seq), CONCAT('nome', seq, '.cognome', seq), CONCAT('nome', seq, '@scuola.example.org'), 18 ${seq};
      INSERT INTO subjects (id, created_at, updated_at, name) SELECT seq, NOW(), NOW(), CONCAT('Materia ', seq) ${seq};
      INSERT INTO classes (id, created_at, updated_at, name, coordinator_id, minuter_id) SELECT seq, NOW(), NOW(), CONCAT('Classe ', seq), seq, 1 + seq % ${rows} ${seq};
      INSERT INTO activities (created_at, updated_at, name, class_id, teacher_id, subject_id, hours) SELECT NOW(), NOW(), CONCAT('Attività ', seq), seq, seq, seq, 2 ${seq};
      INSERT INTO teacher_classes (teacher_id, class_id) SELECT seq, 1 + (seq + k) % ${rows} FROM seq_1_to_${rows} JOIN (SELECT 0 k UNION SELECT 1 UNION SELECT 2) ks;
      INSERT INTO teacher_subjects (teacher_id, subject_id) SELECT seq, 1 + (seq + k) % ${rows} FROM seq_1_to_${rows} JOIN (SELECT 0 k UNION SELECT 1) ks;`);
    const cookie = loggedIn();
    const get = async (path) => {
      const reply = await fetch(server.baseURL + path, { headers: { cookie } });
      const body = await reply.text();
      if (reply.status !== 200) throw new Error(`${path}: ${reply.status} ${body.slice(0, 200)}`);
      return body.length;
    };
    await get("/login");
    const idle = memory(server.pid).rss;

    // One request at a time, each page three times over; its figure is the peak (VmHWM),
    // so that no sampling misses it.
    const started = process.hrtime.bigint();
    let bytes = 0;
    for (let round = 0; round < 3; round++) for (const path of pages) bytes += await get(path);
    const ms = Number(process.hrtime.bigint() - started) / 1e6 / (3 * pages.length);
    const one = memory(server.pid).peak;

    // 64 connections, 16 on each page; the peak again, and the size once they are done.
    const load = await Promise.all(pages.map((path) => wrk(server.baseURL + path, { connections: 16, seconds, threads: 2, cookie })));
    const { rss: after, peak: many } = memory(server.pid);
    const rps = load.reduce((a, r) => a + r.rps, 0);
    const failures = load.reduce((a, r) => a + r.errors + r.non2xx, 0);
    console.log(`ORVANE_PAGE_MEMORY=${budget}: idle ${mib(idle)} MiB; one request at a time: peak ` +
      `${mib(one)} MiB (${ms.toFixed(0)} ms, ${(bytes / 12 / 1024).toFixed(0)} KiB a page); ` +
      `64 connections: peak ${mib(many)} MiB, ${mib(after)} MiB after, ${rps.toFixed(1)} req/s, ${failures} failures; ` +
      `(peak64 - idle) / (peak1 - idle) = ${((many - idle) / (one - idle)).toFixed(2)} (goal <= 3)`);
  } finally {
    await server.stop();
  }
}
