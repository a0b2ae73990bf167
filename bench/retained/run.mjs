// Memory a large page leaves behind: GET /subjects of 10,000 subjects, one request after
// another from one client, on 4 and on 30 workers. Each worker that builds the page could
// keep its blocks for itself; the goal is that the resident size the sequence settles at
// stays within three times what one request adds to the idle size. The baseline, in the
// same run on the same server, is that one request: the peak (VmHWM) after it.
//   node bench/retained/run.mjs [requests] [workers,...]
import { startServer, loggedIn } from "../../tests/e2e/server.js";
import { memory } from "../lib.mjs";

const requests = Number(process.argv[2] || 60);
const workers = (process.argv[3] || "4,30").split(",");
const cookie = loggedIn();
const mib = (kib) => (kib / 1024).toFixed(1);

for (const threads of workers) {
  const server = await startServer({ ORVANE_LOG_LEVEL: "0", ORVANE_HTTP_THREADS: threads, ORVANE_DB_POOL_SIZE: threads });
  try {
    server.query(`INSERT INTO subjects (id, created_at, updated_at, name) SELECT seq, NOW(), NOW(), CONCAT('Materia ', seq) FROM seq_1_to_10000`);
    const get = async (path) => {
      const reply = await fetch(server.baseURL + path, { headers: { cookie } });
      const body = await reply.text();
      if (reply.status !== 200) throw new Error(`${path}: ${reply.status} ${body.slice(0, 200)}`);
    };
    await get("/login");
    const idle = memory(server.pid).rss;
    await get("/subjects");
    const one = memory(server.pid).peak;
    const sizes = [];
    for (let i = 1; i < requests; i++) {
      await get("/subjects");
      sizes.push(memory(server.pid).rss);
    }
    // The plateau: the largest size over the second half of the sequence.
    const plateau = Math.max(...sizes.slice(Math.floor(sizes.length / 2)));
    const shown = sizes.filter((_, i) => i % 10 === 9).map(mib).join(" ");
    console.log(`${threads} workers: idle ${mib(idle)} MiB, one request peaks at ${mib(one)} MiB; ` +
      `after every 10th of ${requests}: ${shown} MiB; plateau ${mib(plateau)} MiB; ` +
      `(plateau - idle) / (peak1 - idle) = ${((plateau - idle) / (one - idle)).toFixed(2)} (goal <= 3)`);
  } finally {
    await server.stop();
  }
}
