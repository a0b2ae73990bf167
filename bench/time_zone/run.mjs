// GET /teachers with 1,000 teachers (2 classes and 2 subjects each: 5,000 rows, 15,000
// timestamps a page) at 64 connections, with MariaDB's global time_zone at SYSTEM and at
// '+00:00' in turn, a fresh program for each. The program sets its sessions to UTC, so the
// two should serve alike; the same statements replayed directly (sessions at the server's
// zone) show what the server's own conversions cost. Also MariaDB's and the program's CPU
// time per request.
//   node bench/time_zone/run.mjs [seconds] [rounds] [connections]
import { readFileSync } from "node:fs";
import path from "node:path";
import { startServer, loggedIn, root, sql } from "../../tests/e2e/server.js";
import { wrk, captureStatements, replay } from "../lib.mjs";

const seconds = Number(process.argv[2] || 10);
const rounds = Number(process.argv[3] || 2);
const connections = Number(process.argv[4] || 64);
const zones = ["SYSTEM", "+00:00"];

// User and system CPU of a process so far, in ms.
const databasePid = readFileSync(path.join(root, "var/mariadb.pid"), "utf8").trim();
const tick = 1000 / 100;  // Linux reports CPU time in clock ticks of 10 ms
const cpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * tick;
};

async function withPage(action) {
  const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
  try {
    // Times a minute apart, over most of a day, so that they fall in many hours.
    const times = "NOW() - INTERVAL seq MINUTE, NOW() - INTERVAL seq MINUTE";
    server.query(`INSERT INTO teachers (name, surname, username, created_at, updated_at)
                    SELECT CONCAT('Name', seq), CONCAT('Surname', seq), CONCAT('name', seq, '.surname', seq), ${times} FROM seq_1_to_1000;
                  INSERT INTO subjects (name, created_at, updated_at) SELECT CONCAT('Subject ', seq), ${times} FROM seq_1_to_100;
                  INSERT INTO classes (name, created_at, updated_at) SELECT CONCAT('Class ', seq), ${times} FROM seq_1_to_100;
                  INSERT INTO teacher_subjects (teacher_id, subject_id) SELECT seq, seq % 100 + 1 FROM seq_1_to_1000
                    UNION SELECT seq, (seq + 50) % 100 + 1 FROM seq_1_to_1000;
                  INSERT INTO teacher_classes (teacher_id, class_id) SELECT seq, seq % 100 + 1 FROM seq_1_to_1000
                    UNION SELECT seq, (seq + 37) % 100 + 1 FROM seq_1_to_1000;`);
    return await action(server, `${server.baseURL}/teachers`, loggedIn());
  } finally {
    await server.stop();
  }
}

const results = Object.fromEntries(zones.map((z) => [z, { page: [], direct: [], cpu: [], programCpu: [] }]));
try {
  const statements = await withPage(async (server, url, cookie) => {
    // The first request: statements prepared before the log is on are logged unbound.
    let page;
    const { file, statements } = await captureStatements(server.database, async () => {
      page = await (await fetch(url, { headers: { cookie } })).text();
    });
    if (!page.includes("Surname1000")) throw new Error("the page does not list the teachers");
    console.log(`statements per page: ${statements.length}`);
    for (const s of statements) console.log(`  ${s.slice(0, 160)}`);
    return file;  // unqualified table names: replayed on each page's database below
  });
  for (let round = 1; round <= rounds; round++) {
    // Every other round in the other order, so that a drift of the machine's load weighs
    // on both zones alike.
    for (const zone of round % 2 ? zones : [...zones].reverse()) {
      sql(`SET GLOBAL time_zone = '${zone}'`);
      await withPage(async (server, url, cookie) => {
        await wrk(url, { connections, seconds: 2, cookie });  // warm the pool and the caches
        const cpuBefore = cpuMs(databasePid), programBefore = cpuMs(server.pid);
        const r = await wrk(url, { connections, seconds, cookie });
        const cpu = (cpuMs(databasePid) - cpuBefore) / (r.rps * seconds);
        const programCpu = (cpuMs(server.pid) - programBefore) / (r.rps * seconds);
        // The replay needs the rows of this page's database.
        const direct = await replay(server.database, statements, { threads: connections, seconds, prepared: true });
        results[zone].page.push(r.rps);
        results[zone].direct.push(direct.rate);
        results[zone].cpu.push(cpu);
        results[zone].programCpu.push(programCpu);
        console.log(`round ${round}, time_zone ${zone}: page ${r.rps.toFixed(0)} req/s (errors ${r.errors}, non-2xx ${r.non2xx}), ` +
          `CPU per request: MariaDB ${cpu.toFixed(2)} ms, program ${programCpu.toFixed(2)} ms; direct ${direct.rate.toFixed(0)} pages/s`);
      });
    }
  }
} finally {
  sql("SET GLOBAL time_zone = 'SYSTEM'");
}
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const [sys, zero] = zones.map((z) => results[z]);
console.log(`page throughput SYSTEM / '+00:00': ${(mean(sys.page) / mean(zero.page)).toFixed(2)} (goal at least 0.85); ` +
  `direct SYSTEM / '+00:00': ${(mean(sys.direct) / mean(zero.direct)).toFixed(2)}; ` +
  `CPU per page SYSTEM / '+00:00': MariaDB ${mean(sys.cpu).toFixed(2)} / ${mean(zero.cpu).toFixed(2)} ms, ` +
  `program ${mean(sys.programCpu).toFixed(2)} / ${mean(zero.programCpu).toFixed(2)} ms`);
