// The shipped nginx site, run by a real nginx in front of a stand-in for Orvane that
// records what reaches it: TLS with the certificate the site names, HSTS, the redirect
// from plain HTTP, the headers that tell Orvane the browser's address and scheme, and the
// limit on login attempts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { once } from "node:events";
import { root } from "../e2e/server.js";

const haveNginx = spawnSync("nginx", ["-v"]).status === 0;
let work, upstream, seen = [], ports = {};

async function freePort() {
  const s = net.createServer().listen(0, "127.0.0.1");
  await once(s, "listening");
  const { port } = s.address();
  s.close();
  return port;
}

before(async () => {
  if (!haveNginx) return;
  work = mkdtempSync(path.join(os.tmpdir(), "orvane-nginx-"));
  upstream = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers });
    res.end("ok\n");
  }).listen(0, "127.0.0.1");
  await once(upstream, "listening");
  ports = { http: await freePort(), https: await freePort(), upstream: upstream.address().port };
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
    "-keyout", path.join(work, "orvane.key"), "-out", path.join(work, "orvane.crt")], { stdio: "ignore" });
  // The site as shipped, moved onto free loopback ports and this folder's certificate.
  const site = readFileSync(path.join(root, "deploy/nginx/orvane.conf"), "utf8")
    .replace(/^\s*listen \[::\].*$/gm, "")
    .replace("listen 80;", `listen 127.0.0.1:${ports.http};`)
    .replace("listen 443 ssl http2;", `listen 127.0.0.1:${ports.https} ssl http2;`)
    .replace("server 127.0.0.1:3000;", `server 127.0.0.1:${ports.upstream};`)
    .replaceAll("/etc/orvane/tls/", `${work}/`);
  assert.ok(site.includes(`${work}/orvane.crt`) && site.includes(`:${ports.upstream};`), "the site's paths moved");
  writeFileSync(path.join(work, "site.conf"), site);
  mkdirSync(path.join(work, "tmp"));
  const temp = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((t) => `${t}_temp_path ${work}/tmp/${t};`).join("\n");
  writeFileSync(path.join(work, "nginx.conf"), `pid ${work}/nginx.pid;
error_log ${work}/error.log warn;
events {}
http {
  access_log off;
  ${temp}
  include ${work}/site.conf;
}
`);
  execFileSync("nginx", ["-q", "-p", work, "-c", path.join(work, "nginx.conf")]);
  for (let i = 0; i < 100; i++) {
    try { readFileSync(path.join(work, "nginx.pid")); break; } catch { await new Promise((r) => setTimeout(r, 50)); }
  }
});

after(() => {
  if (!work) return;
  try { process.kill(Number(readFileSync(path.join(work, "nginx.pid"), "utf8")), "SIGTERM"); } catch {}
  upstream?.close();
  rmSync(work, { recursive: true, force: true });
});

function tls(pathname, { method = "GET", body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request({ host: "127.0.0.1", port: ports.https, path: pathname, method, rejectUnauthorized: false, servername: "localhost",
      headers: { host: "office.scuola.example.org", ...(body ? { "content-type": "application/x-www-form-urlencoded", "content-length": Buffer.byteLength(body) } : {}) },
      agent: false }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text, cert: res.socket.getPeerCertificate?.() }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

test("plain HTTP is sent to HTTPS; over TLS every reply carries HSTS and Orvane learns the scheme and the address", { skip: !haveNginx && "nginx is not installed" }, async () => {
  const plain = await fetch(`http://127.0.0.1:${ports.http}/teachers?x=1`, { redirect: "manual" });
  assert.equal(plain.status, 301);
  assert.equal(plain.headers.get("location"), "https://127.0.0.1/teachers?x=1");
  const reply = await tls("/teachers");
  assert.equal(reply.status, 200);
  assert.equal(reply.headers["strict-transport-security"], "max-age=31536000");
  const got = seen.at(-1);
  assert.equal(got.url, "/teachers");
  assert.equal(got.headers["x-forwarded-proto"], "https");
  assert.equal(got.headers["x-forwarded-for"], "127.0.0.1");
  assert.equal(got.headers["x-real-ip"], "127.0.0.1");
  assert.equal(got.headers.host, "office.scuola.example.org");
});

test("login posts beyond the burst are answered 429 by nginx; showing the login page is not limited", { skip: !haveNginx && "nginx is not installed" }, async () => {
  const before = seen.length;
  const statuses = [];
  for (let i = 0; i < 14; i++) statuses.push((await tls("/login", { method: "POST", body: "username=admin&password=x" })).status);
  // A burst of 10 beyond the first is let through at once, then one every 6 s (so a very
  // slow machine may see one more pass).
  assert.deepEqual(statuses.slice(0, 11), Array(11).fill(200));
  assert.ok(statuses.slice(11).includes(429), String(statuses));
  assert.equal(seen.length - before, statuses.filter((s) => s === 200).length);
  for (let i = 0; i < 5; i++) assert.equal((await tls("/login")).status, 200);
});
