// The package installed for real, as a school's server installs it, on a system that
// leaves /usr/share/doc out: the maintainer scripts configure it, the settings get a
// random administrator's password shown once, a self-signed certificate is made, the
// installed program starts from them and lets the administrator in; a purge removes it.
// Then an upgrade from the previous release's package (deploy/releases), built from its
// commit, with a school's data, and its rollback.
//
// It changes the machine (a package, an account, /etc/orvane), so it runs only as root,
// on CI or with ORVANE_INSTALL_TEST=1, and only where no orvane package is installed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, sql, startServer, request, form, loggedIn } from "../e2e/server.js";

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

const newVersion = () => /CPACK_PACKAGE_VERSION (\S+)\)/.exec(readFileSync(path.join(root, "deploy/CMakeLists.txt"), "utf8"))[1];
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

// The newest release before this version and the commit it was built from.
function previousRelease() {
  const [version, commit] = readFileSync(path.join(root, "deploy/releases"), "utf8").split("\n")
    .filter((l) => l && !l.startsWith("#")).at(-1).split(" ");
  return { version, commit };
}

test("an upgrade from the previous release keeps the school and backs it up first; the rollback brings the older program back on the older data", { skip, timeout: 2_400_000 }, async () => {
  // The previous package, built in a worktree of its own outside the repository.
  const previous = path.join(work, "previous");
  const release = previousRelease();
  execFileSync("git", ["-C", root, "worktree", "add", "--detach", previous, release.commit], { stdio: "ignore" });
  let oldDeb;
  try {
    // The whole machine's cores unless told otherwise: on a busy one this build is most of
    // the test's time.
    const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(os.availableParallelism());
    execFileSync(path.join(previous, "scripts/build"), ["--release"], { stdio: "ignore", env: { ...process.env, CMAKE_BUILD_PARALLEL_LEVEL: jobs } });
    execFileSync("cpack", ["-G", "DEB", "-B", work], { cwd: path.join(previous, "build-release"), stdio: "ignore" });
    oldDeb = path.join(work, `orvane_${release.version}_amd64.deb`);
  } finally {
    execFileSync("git", ["-C", root, "worktree", "remove", "--force", previous], { stdio: "ignore" });
  }
  const newDeb = path.join(work, readdirSync(work).find((f) => f.endsWith(`_${newVersion()}_amd64.deb`)));

  const database = `orvane_upgrade_${process.pid}`;
  sql(`CREATE DATABASE \`${database}\``);
  const dsn = execFileSync(path.join(root, "scripts/db"), ["tcp-dsn", database]).toString().trim();
  const cookie = loggedIn();
  // Runs `use` on the installed program serving the school's database, then stops it.
  const withInstalled = async (use) => {
    const server = await startServer({ ORVANE_DB_CONNECTION: dsn, ORVANE_KEY_FILE: path.join(work, "upgrade.keys") },
      { binary: "/usr/bin/orvane", cwd: "/usr/share/orvane" });
    try { await use(server); } finally { await server.stop(); }
  };
  const addTeacher = async (server, Name) => assert.equal((await request(server, "/teachers/add",
    { method: "POST", cookie, ...form({ Name, Surname: "Aggiornamento" }) })).status, 303);
  const tables = () => sql("SHOW TABLES", database).flat().sort();
  const teacherNames = async (server) => (await (await request(server, "/teachers", { cookie })).text()).match(/(Prima|Dopo) Aggiornamento/g) ?? [];
  try {
    // The previous release, installed as it installs (it cannot leave the documentation
    // out), serving the school's database.
    execFileSync("dpkg", ["-i", oldDeb], { stdio: "ignore" });
    const settings = readFileSync("/etc/orvane/orvane.env", "utf8").replace(/^ORVANE_DB_CONNECTION=.*$/m, `ORVANE_DB_CONNECTION=${dsn}`);
    execFileSync("sh", ["-c", "cat >/etc/orvane/orvane.env"], { input: settings });
    await withInstalled((server) => addTeacher(server, "Prima"));
    const before = tables();

    // The upgrade: the maintainer script backs the database up before anything migrates it.
    const upgrade = spawnSync("dpkg", ["--path-exclude=/usr/share/doc/*", "-i", newDeb], { encoding: "utf8" });
    assert.equal(upgrade.status, 0, upgrade.stderr);
    const backup = /backed up in (\S+\.tar)/.exec(upgrade.stderr)?.[1];
    assert.ok(backup && existsSync(backup), upgrade.stderr);
    assert.equal(status(), "install ok installed");
    // The former template's placeholder, which the program now refuses, was replaced.
    const password = /^ORVANE_ADMIN_PASSWORD=(.*)$/m.exec(readFileSync("/etc/orvane/orvane.env", "utf8"))[1];
    assert.match(password, /^[A-Za-z0-9_-]{24}$/);
    assert.ok(upgrade.stderr.includes(`with the password ${password}`), upgrade.stderr);

    await withInstalled(async (server) => {
      assert.deepEqual(await teacherNames(server), ["Prima Aggiornamento"]);
      assert.deepEqual(sql("SELECT version FROM schema_version", database), [["2"]]);
      await addTeacher(server, "Dopo");
    });

    // The rollback: the backup restored, the older package installed again.
    execFileSync("/usr/bin/orvane-backup", ["restore", backup], { stdio: "ignore" });
    execFileSync("dpkg", ["-i", oldDeb], { stdio: "ignore" });
    assert.equal(status(), "install ok installed");
    assert.equal(execFileSync("dpkg-query", ["-W", "-f=${Version}", "orvane"]).toString(), release.version);
    // The older program serves the school as it was before the upgrade, on its own schema.
    await withInstalled(async (server) => assert.deepEqual(await teacherNames(server), ["Prima Aggiornamento"]));
    assert.deepEqual(tables(), before);
    assert.ok(!before.includes("schema_version"));
  } finally {
    spawnSync("dpkg", ["--purge", "orvane"]);
    sql(`DROP DATABASE IF EXISTS \`${database}\``);
  }
});
