// A list page against the same SQL statements sent directly through the client library
// (bench/replay): as prepared statements, the way the program sends them, and as plain
// text. "subjects": GET /subjects with 100 subjects of 3 teachers each; "teachers":
// GET /teachers with 1,000 teachers of 3 classes and 2 subjects each.
//   node bench/pages/run.mjs [seconds] [connections,...] [subjects|teachers]
import { startServer, loggedIn } from "../../tests/e2e/server.js";
import { wrk, captureStatements, replay, memory } from "../lib.mjs";

const seconds = Number(process.argv[2] || 10);
const page = process.argv[4] || "subjects";
const values = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join(",");
const teachers = (n) => `INSERT INTO teachers (name, surname, username, created_at, updated_at) VALUES ${values(n, (i) => `('Name${i}', 'Surname${i}', 'name${i}.surname${i}', NOW(), NOW())`)};`;
const seeds = {
  subjects: `INSERT INTO subjects (name, created_at, updated_at) VALUES ${values(100, (i) => `('Subject ${i}', NOW(), NOW())`)};
             ${teachers(300)}
             INSERT INTO teacher_subjects (subject_id, teacher_id) VALUES ${values(300, (i) => `(${Math.ceil(i / 3)}, ${i})`)};`,
  teachers: `INSERT INTO subjects (name, created_at, updated_at) VALUES ${values(25, (i) => `('Subject ${i}', NOW(), NOW())`)};
             INSERT INTO classes (name, created_at, updated_at) VALUES ${values(60, (i) => `('${i % 5 + 1}${String.fromCharCode(65 + Math.floor(i / 5))}', NOW(), NOW())`)};
             ${teachers(1000)}
             INSERT INTO teacher_classes (teacher_id, class_id) VALUES ${values(3000, (i) => `(${Math.ceil(i / 3)}, ${(Math.ceil(i / 3) + 7 * (i % 3)) % 60 + 1})`)};
             INSERT INTO teacher_subjects (teacher_id, subject_id) VALUES ${values(2000, (i) => `(${Math.ceil(i / 2)}, ${(Math.ceil(i / 2) + 3 * (i % 2)) % 25 + 1})`)};`,
};
if (!seeds[page]) throw new Error(`no such page: ${page}`);
const server = await startServer({ ORVANE_LOG_LEVEL: "0" });
try {
  server.query(seeds[page]);
  const cookie = loggedIn();
  const url = `${server.baseURL}/${page}`;
  const { file, statements } = await captureStatements(server.database, () => fetch(url, { headers: { cookie } }).then((r) => r.text()));
  console.log(`statements per page: ${statements.length}`);
  for (const s of statements) console.log(`  ${s.slice(0, 160)}`);

  for (const connections of (process.argv[3] || "1,64").split(",").map(Number)) {
    const page = await wrk(url, { connections, seconds, cookie });
    console.log(`c=${connections}: page ${page.rps.toFixed(0)} req/s, ${page.latencyMs.toFixed(3)} ms mean; ` +
      `errors ${page.errors}, non-2xx ${page.non2xx}`);
    for (const prepared of [true, false]) {
      const direct = await replay(server.database, file, { threads: connections, seconds, prepared });
      console.log(`  direct (${prepared ? "prepared" : "text"}): ${direct.rate.toFixed(0)} units/s, ${direct.meanMs.toFixed(3)} ms mean; ` +
        `latency ratio ${(page.latencyMs / direct.meanMs).toFixed(2)}, throughput ratio ${(page.rps / direct.rate).toFixed(2)}`);
    }
  }

  // 256 connections for 60 s: no failures, and memory that stays flat.
  const samples = [memory(server.pid).rss];
  const timer = setInterval(() => samples.push(memory(server.pid).rss), 5000);
  const heavy = await wrk(url, { connections: 256, seconds: 60, cookie });
  clearInterval(timer);
  samples.push(memory(server.pid).rss);
  console.log(`c=256, 60 s: ${heavy.rps.toFixed(0)} req/s, errors ${heavy.errors}, non-2xx ${heavy.non2xx}; ` +
    `RSS KiB samples ${samples.join(" ")}`);
} finally {
  await server.stop();
}
