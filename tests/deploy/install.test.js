// The package installed for real, as a school's server installs it, on a system that
// leaves /usr/share/doc out: the maintainer scripts configure it, the settings get a
// random administrator's password shown once, a self-signed certificate is made, the
// installed program starts from them and lets the administrator in; a purge removes it.
//
// It changes the machine (a package, an account, /etc/orvane), so it runs only as root,
// on CI or with ORVANE_INSTALL_TEST=1, and only where no orvane package is installed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, startServer, request, form } from "../e2e/server.js";

const installed = spawnSync("dpkg-query", ["-W", "orvane"]).status === 0 || existsSync("/etc/orvane");
const wanted = process.getuid?.() === 0 && (process.env.CI === "true" || process.env.ORVANE_INSTALL_TEST === "1");
const skip = !wanted ? "needs root and CI=true or ORVANE_INSTALL_TEST=1" : installed ? "orvane is installed here already" : false;

const build = process.env.ORVANE_BUILD_DIR || path.join(root, "build");
let work, install;

before(() => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), "orvane-install-"));
  execFileSync("cpack", ["-G", "DEB", "--config", path.join(build, "CPackConfig.cmake"), "-B", work], { stdio: "ignore" });
  const deb = path.join(work, readdirSync(work).find((f) => f.endsWith(".deb")));
  install = spawnSync("dpkg", ["--path-exclude=/usr/share/doc/*", "-i", deb], { encoding: "utf8" });
});
after(() => {
  if (skip) return;
  spawnSync("dpkg", ["--purge", "orvane"]);
  rmSync(work, { recursive: true, force: true });
});

const status = () => execFileSync("dpkg-query", ["-W", "-f=${Status}", "orvane"]).toString();

test("installed without its documentation, configured, with a password and a certificate of its own", { skip }, () => {
  assert.equal(install.status, 0, install.stderr);
  assert.equal(status(), "install ok installed");
  assert.ok(!existsSync("/usr/share/doc/orvane"));
  const settings = statSync("/etc/orvane/orvane.env");
  assert.equal(settings.mode & 0o777, 0o640);
  assert.equal(settings.uid, 0);
  assert.equal(settings.gid, Number(execFileSync("getent", ["group", "orvane"]).toString().split(":")[2]));
  const password = /^ORVANE_ADMIN_PASSWORD=(.*)$/m.exec(readFileSync("/etc/orvane/orvane.env", "utf8"))[1];
  assert.match(password, /^[A-Za-z0-9_-]{24}$/);
  // Shown once, on the installer's terminal.
  assert.equal((install.stdout + install.stderr).split(password).length - 1, 1);
  assert.equal(statSync("/etc/orvane/tls/orvane.key").mode & 0o777, 0o600);
  const subject = execFileSync("openssl", ["x509", "-in", "/etc/orvane/tls/orvane.crt", "-noout", "-subject"]).toString();
  assert.match(subject, /CN ?= ?\S+/);
});

test("the installed program starts from the installed settings and lets the administrator in", { skip }, async () => {
  const settings = Object.fromEntries(readFileSync("/etc/orvane/orvane.env", "utf8").split("\n")
    .filter((l) => /^[A-Z_]+=/.test(l)).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
  const state = path.join(work, "state");
  execFileSync("install", ["-d", "-m", "0700", state]);
  // The installed settings, on the test's own database and port, with keys of its own.
  const { ORVANE_DB_CONNECTION, ORVANE_LISTEN_ADDRESS, ...installedSettings } = settings;
  const server = await startServer({ ...installedSettings, ORVANE_SIGNING_KEY: undefined, ORVANE_SESSION_KEY: undefined,
    ORVANE_KEY_FILE: path.join(state, "orvane.keys") }, { binary: "/usr/bin/orvane", cwd: "/usr/share/orvane" });
  try {
    const login = await request(server, "/login", { method: "POST", ...form({ username: settings.ORVANE_ADMIN_USERNAME, password: settings.ORVANE_ADMIN_PASSWORD }) });
    assert.equal(login.status, 303);
    assert.ok(!server.stderr().includes(settings.ORVANE_ADMIN_PASSWORD));
  } finally {
    await server.stop();
  }
});

test("a reinstall keeps the settings; a purge removes them", { skip }, () => {
  const before = readFileSync("/etc/orvane/orvane.env", "utf8");
  const deb = path.join(work, readdirSync(work).find((f) => f.endsWith(".deb")));
  const again = spawnSync("dpkg", ["--path-exclude=/usr/share/doc/*", "-i", deb], { encoding: "utf8" });
  assert.equal(again.status, 0, again.stderr);
  assert.equal(readFileSync("/etc/orvane/orvane.env", "utf8"), before);
  assert.ok(!(again.stdout + again.stderr).includes("password"), "a reinstall showed a password");
  execFileSync("dpkg", ["--purge", "orvane"]);
  assert.ok(!existsSync("/etc/orvane") && !existsSync("/usr/bin/orvane"));
});
