// Starts the real orvane binary against a fresh database of the private MariaDB, on a
// free loopback port, and speaks to it as a browser would: HTTP, cookies, tokens.
import { spawn, execFileSync } from "node:child_process";
import { createHmac } from "node:crypto";
import { once } from "node:events";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export const admin = { username: "admin", password: "e2e-secret" };
export const keys = { signing: "test-signing-key", session: "test-session-key-21byt" };

// Runs SQL on the private MariaDB; returns the rows as arrays of text (NULL as null).
export function sql(statement, database = "") {
  const out = execFileSync(path.join(root, "scripts/db"),
    ["sql", "-N", "-B", ...(database ? [database] : []), "-e", statement], { maxBuffer: 1 << 28 }).toString();
  return out.split("\n").filter((l) => l !== "").map((l) => l.split("\t").map((v) => (v === "NULL" ? null : v)));
}

// Starts a server on a database of its own; returns { baseURL, database, log, stop }.
// `binary` and `cwd` start another build of the program, or one from another folder;
// `accessLines: false` drops the access lines (a benchmark's millions of them).
export async function startServer(env = {}, { binary = process.env.ORVANE_BINARY || path.join(root, "build/src/core/main/orvane"), cwd = root, accessLines = true } = {}) {
  const database = `orvane_http_${process.pid}_${Date.now()}_${Math.floor(Math.random() * 1e6)}`;
  sql(`CREATE DATABASE \`${database}\``);
  const dsn = execFileSync(path.join(root, "scripts/db"), ["dsn", database]).toString().trim();
  const child = spawn(binary, [], {
    cwd,
    env: {
      ...process.env,
      ORVANE_DB_CONNECTION: dsn,
      // Port 0: the system picks a free port and the listening line names it, so parallel
      // test files never race for one.
      ORVANE_LISTEN_ADDRESS: "127.0.0.1:0",
      ORVANE_ADMIN_USERNAME: admin.username,
      ORVANE_ADMIN_PASSWORD: admin.password,
      ORVANE_SIGNING_KEY: keys.signing,
      ORVANE_SESSION_KEY: keys.session,
      ...env,
    },
    stdio: ["ignore", accessLines ? "pipe" : "ignore", "pipe"],
  });
  let stdout = "", stderr = "";
  child.stdout?.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  let port, baseURL;
  for (let i = 0; ; i++) {
    if (child.exitCode !== null) throw new Error(`orvane exited early:\n${stderr}`);
    const listening = /is listening to port (\d+)\.\.\./.exec(stderr);
    if (listening) {
      port = Number(listening[1]);
      baseURL = `http://127.0.0.1:${port}`;
      try {
        await fetch(`${baseURL}/login`);
        break;
      } catch {}
    }
    if (i > 400) throw new Error(`orvane did not answer:\n${stderr}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    baseURL,
    port,
    pid: child.pid,
    child,
    database,
    stdout: () => stdout,
    stderr: () => stderr,
    query: (statement) => sql(statement, database),
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await once(child, "exit");
      }
      sql(`DROP DATABASE IF EXISTS \`${database}\``);
    },
  };
}

const b64url = (buf) => Buffer.from(buf).toString("base64url");
const b64urlPadded = (buf) => Buffer.from(buf).toString("base64").replace(/\+/g, "-").replace(/\//g, "_");

// A compact HS256 token over `claims` (keys written in the given order).
export function signToken(claims, { key = keys.signing, alg = "HS256" } = {}) {
  const head = b64url(JSON.stringify({ alg, typ: "JWT" }));
  const body = b64url(JSON.stringify(claims));
  const mac = createHmac("sha256", key).update(`${head}.${body}`).digest();
  return `${head}.${body}.${b64url(mac)}`;
}

// The "login-session" cookie value holding `values` (text -> text), stamped at `time`.
export function sessionCookie(values, { time = Math.floor(Date.now() / 1000), key = keys.session } = {}) {
  const name = "login-session";
  const serialized = Object.keys(values).sort()
    .map((k) => `${Buffer.byteLength(k)}:${k}${Buffer.byteLength(values[k])}:${values[k]}`).join("");
  const payload = b64urlPadded(serialized);
  const mac = createHmac("sha256", key).update(`${name}|${time}|${payload}`).digest();
  return `${name}=${b64urlPadded(Buffer.concat([Buffer.from(`${time}|${payload}|`), mac]))}`;
}

// A cookie header of a logged-in browser.
export function loggedIn(claims = {}) {
  const token = signToken({ admin: true, exp: Math.floor(Date.now() / 1000) + 3600, name: admin.username, ...claims });
  return sessionCookie({ token });
}

// fetch without following redirects.
export function request(server, pathAndQuery, { method = "GET", cookie, body, headers = {} } = {}) {
  return fetch(server.baseURL + pathAndQuery, {
    method,
    redirect: "manual",
    headers: { ...(cookie ? { cookie } : {}), ...headers },
    body,
  });
}

export function form(fields) {
  return { body: new URLSearchParams(fields).toString(), headers: { "content-type": "application/x-www-form-urlencoded" } };
}

// Posts each [path, fields] form in turn as the logged-in administrator; each must
// answer 303.
export async function postForms(server, forms) {
  const cookie = loggedIn();
  for (const [path, fields] of forms) {
    const reply = await request(server, path, { method: "POST", cookie, ...form(fields) });
    if (reply.status !== 303) throw new Error(`${path}: ${reply.status} ${await reply.text()}`);
  }
}
