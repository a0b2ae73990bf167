// The Debian package: what it depends on, where it puts things, its systemd unit, and
// the program started from the unpacked tree as the service would start it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, startServer, request } from "../e2e/server.js";

const build = process.env.ORVANE_BUILD_DIR || path.join(root, "build");
let work, deb, stage;

before(() => {
  work = mkdtempSync(path.join(os.tmpdir(), "orvane-package-"));
  execFileSync("cpack", ["-G", "DEB", "--config", path.join(build, "CPackConfig.cmake"), "-B", work], { stdio: "ignore" });
  deb = path.join(work, readdirSync(work).find((f) => f.endsWith(".deb")));
  stage = path.join(work, "root");
  execFileSync("dpkg-deb", ["-x", deb, stage]);
});
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

const field = (name) => execFileSync("dpkg-deb", ["-f", deb, name]).toString().trim();

test("the package depends on run-time libraries and systemd only", () => {
  assert.equal(field("Package"), "orvane");
  const depends = field("Depends").split(/,\s*/).map((d) => d.split(/[\s(]/)[0]);
  for (const name of ["libc6", "libmariadb3", "libssl3", "libstdc++6", "systemd"]) assert.ok(depends.includes(name), `${name} in ${depends}`);
  for (const name of depends) assert.match(name, /^(lib|systemd$)/, `${name} is not a library package`);
});

test("lintian finds nothing to say about the package", { skip: spawnSync("lintian", ["--version"]).status !== 0 && "lintian is not installed" }, () => {
  const run = spawnSync("lintian", ["--fail-on", "error,warning", "--tag-display-limit", "0", deb], { encoding: "utf8" });
  const tags = run.stdout.split("\n").filter((l) => /^[EW]: /.test(l));
  assert.deepEqual(tags, []);
  assert.equal(run.status, 0, run.stderr);
});

test("the tree is laid out the Debian way", () => {
  const mode = (p) => statSync(path.join(stage, p)).mode & 0o777;
  assert.equal(mode("usr/bin/orvane"), 0o755);
  for (const page of readdirSync(path.join(root, "templates")).filter((f) => f.endsWith(".tpl")))
    assert.ok(existsSync(path.join(stage, "usr/share/orvane/templates", page)), page);
  assert.ok(existsSync(path.join(stage, "usr/share/orvane/templates/layout")));
  for (const asset of readdirSync(path.join(root, "dist")))
    assert.ok(existsSync(path.join(stage, "usr/share/orvane/dist", asset)), asset);
  // What the maintainer scripts read lies outside /usr/share/doc, which a system may leave out.
  for (const file of ["usr/lib/systemd/system/orvane.service", "usr/lib/sysusers.d/orvane.conf",
    "usr/bin/orvane-backup", "usr/lib/systemd/system/orvane-backup.service", "usr/lib/systemd/system/orvane-backup.timer",
    "usr/share/orvane/orvane.env", "usr/share/orvane/nginx/orvane.conf", "usr/share/orvane/haproxy/galera-check", "usr/share/man/man1/orvane.1.gz",
    "usr/share/doc/orvane/deploy.md", "usr/share/doc/orvane/copyright", "usr/share/doc/orvane/changelog.gz"])
    assert.ok(existsSync(path.join(stage, file)), file);
  const scripts = execFileSync("sh", ["-c", `dpkg-deb -e '${deb}' '${work}/control' && cat '${work}'/control/postinst '${work}'/control/prerm '${work}'/control/postrm`]).toString();
  assert.ok(!scripts.includes("/usr/share/doc"), "a maintainer script reads the documentation");
  const control = execFileSync("dpkg-deb", ["-I", deb]).toString();
  for (const script of ["postinst", "prerm", "postrm"]) assert.match(control, new RegExp(`\\b${script}\\b`));
});

test("systemd-analyze verify finds nothing to say about the unit", () => {
  // The staging root needs the system's own units (targets, mounts) beside the package's.
  const units = path.join(stage, "usr/lib/systemd/system");
  for (const dir of ["/usr/lib/systemd/system", "/lib/systemd/system"])
    if (existsSync(dir)) execFileSync("cp", ["-a", "--no-clobber", `${dir}/.`, units]);
  const run = spawnSync("systemd-analyze", ["verify", `--root=${stage}`, "orvane.service", "orvane-backup.service", "orvane-backup.timer"], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stderr, "");
  const unit = execFileSync("systemd-analyze", ["cat-config", `--root=${stage}`, "systemd/system/orvane.service"]).toString();
  for (const line of ["User=orvane", "EnvironmentFile=/etc/orvane/orvane.env", "StateDirectory=orvane",
    "WorkingDirectory=/usr/share/orvane", "ExecStart=/usr/bin/orvane", "NoNewPrivileges=yes",
    "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"])
    assert.ok(unit.split("\n").includes(line), line);
});

test("the unpacked program serves from the shared data folder, keeping its keys in the state folder", async () => {
  const state = path.join(work, "state");
  execFileSync("install", ["-d", "-m", "0700", state]);
  const keyFile = path.join(state, "orvane.keys");
  const server = await startServer({ ORVANE_KEY_FILE: keyFile, ORVANE_SIGNING_KEY: undefined, ORVANE_SESSION_KEY: undefined },
    { binary: path.join(stage, "usr/bin/orvane"), cwd: path.join(stage, "usr/share/orvane") });
  try {
    const login = await request(server, "/login");
    assert.equal(login.status, 200);
    assert.match(await login.text(), /<form[^>]*method="post"/i);
    const style = "css/" + readdirSync(path.join(root, "dist/css")).find((f) => f.endsWith(".css"));
    assert.equal((await request(server, `/${style}`)).status, 200, style);
    assert.equal(statSync(keyFile).mode & 0o777, 0o600);
  } finally {
    await server.stop();
  }
});
