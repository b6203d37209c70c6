// Showing a file in the file manager and ending the program, in the real
// window. The file manager and the desktop portal are a test program of our
// own on a session bus with nothing else on it, so what they receive can be
// checked and nothing real ever opens.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readFileSync, realpathSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { buildDir, eventually, launch, startDesktop, startSessionBus, stop } from "./harness.mjs";

const execFileAsync = promisify(execFile);
const fakeFileManager = join(buildDir, "tests", "fake-file-manager");
const NAMES = ["org.freedesktop.FileManager1", "org.freedesktop.portal.Desktop"];

function onLines(stream, onLine) {
  let buffer = "";
  stream.setEncoding("utf8").on("data", (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf("\n")) >= 0) {
      onLine(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
    }
  });
}

// A session bus without any activatable services: a name nobody owns stays
// unowned, whatever is installed on this machine.
async function startBareBus(desktop) {
  const config = join(desktop.dir, "bare-bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${desktop.dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = await startSessionBus({ config });
  desktop.apps.add({ kill: () => stop(bus.proc) });
  return bus.address;
}

async function nameHasOwner(env, name) {
  const { stdout } = await execFileAsync(
    "dbus-send",
    ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner", `string:${name}`],
    { env },
  );
  return stdout.includes("boolean true");
}

// Starts the stand-in with `--file-manager` and `--portal` as given (absent:
// that name stays unowned); `calls` collects what it receives.
async function startFake(env, { fileManager, portal } = {}) {
  const args = [];
  if (fileManager) args.push("--file-manager", fileManager);
  if (portal) args.push("--portal", portal);
  const proc = spawn(fakeFileManager, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  const calls = [];
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  await new Promise((resolve, reject) => {
    onLines(proc.stdout, (line) => (line === "ready" ? resolve() : calls.push(JSON.parse(line))));
    exited.then((code) => reject(new Error(`the stand-in exited with ${code}`)));
  });
  return {
    calls,
    releaseHeld: () => proc.stdin.write("\n"),
    async stop() {
      proc.kill();
      await exited;
      // The bus drops the names when it sees the connection go.
      for (const name of NAMES) await eventually(async () => !(await nameHasOwner(env, name)), { what: `${name} released` });
    },
  };
}

// The page's own client function, its outcome as data.
const reveal = (app, path) =>
  app.eval(`
    try {
      return { ok: true, value: await corvelTestHooks.shell.revealItemInDir(${JSON.stringify(path)}) ?? null };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error) };
    }`);

describe("revealing a file in the file manager", () => {
  let desktop;
  let env;
  let app;
  let canonical;
  let itemUri;
  let throughLink;
  before(async () => {
    desktop = await startDesktop();
    env = { ...desktop.env, DBUS_SESSION_BUS_ADDRESS: await startBareBus(desktop) };
    const home = realpathSync(desktop.home);
    assert.match(home, /^[A-Za-z0-9/._-]+$/, "the expected file URLs below spell the home folder as it is");
    // A name that needs percent-encoding, reached through a linked folder.
    const folder = join(home, "real folder ä");
    mkdirSync(folder);
    canonical = join(folder, "b ü#.md");
    itemUri = `file://${home}/real%20folder%20%C3%A4/b%20%C3%BC%23.md`;
    writeFileSync(canonical, "# B\n\n## Todo\n\n### One\n");
    symlinkSync("real folder ä", join(home, "linked"));
    throughLink = join(home, "linked", "b ü#.md");
    app = await launch(desktop, { env: { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS } });
  });
  after(() => desktop?.close());

  test("a double click on a tab shows the file manager the linked file where it really is", async () => {
    const fake = await startFake(env, { fileManager: "ok", portal: "ok" });
    try {
      await app.eval(`await corvelTestHooks.act.openListOfFiles(${JSON.stringify([throughLink])});`);
      const tab = `#tabs > button[data-opens=${JSON.stringify(throughLink)}]`;
      await app.waitFor(`return !!document.querySelector(${JSON.stringify(tab)});`);
      // On its name: the tab's close button takes clicks of its own.
      await app.clickScreen(await app.center(`${tab} .tabName`), { repeat: 2 });
      await eventually(() => fake.calls.length > 0, { what: "a call to the file manager" });
      assert.deepEqual(fake.calls, [{ method: "ShowItems", uris: [itemUri], startupId: "" }]);
    } finally {
      await fake.stop();
    }
  });

  test("without a willing file manager the portal gets the open file; only its failure is reported", async () => {
    const portalCall = {
      method: "OpenDirectory",
      parentWindow: "",
      options: 0,
      target: canonical,
      inode: statSync(canonical).ino,
      accessMode: "read-only",
    };
    const showItems = { method: "ShowItems", uris: [itemUri], startupId: "" };
    const cases = [
      { what: "no file manager", fileManager: undefined, portal: "ok", calls: [portalCall], outcome: { ok: true, value: null } },
      { what: "the file manager refuses", fileManager: "refuse", portal: "ok", calls: [showItems, portalCall], outcome: { ok: true, value: null } },
      {
        what: "both refuse",
        fileManager: "refuse",
        portal: "refuse",
        calls: [showItems, portalCall],
        outcome: { ok: false, error: "org.freedesktop.portal.Error.NotAllowed: Opening folders is not allowed here" },
      },
      {
        what: "neither is there",
        fileManager: undefined,
        portal: undefined,
        calls: [],
        outcome: {
          ok: false,
          error: "org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.portal.Desktop was not provided by any .service files",
        },
      },
    ];
    for (const { what, fileManager, portal, calls, outcome } of cases) {
      const fake = await startFake(env, { fileManager, portal });
      try {
        assert.deepEqual(await reveal(app, throughLink), outcome, what);
        await eventually(() => fake.calls.length >= calls.length, { what: `the calls of: ${what}` });
        assert.deepEqual(fake.calls, calls, what);
      } finally {
        await fake.stop();
      }
    }
  });

  test("a path outside the file scope is refused, whether it exists or not, and calls nobody", async () => {
    const notes = join(desktop.home, "notes.txt");
    writeFileSync(notes, "not a board\n");
    mkdirSync(join(desktop.home, ".hidden"), { recursive: true });
    writeFileSync(join(desktop.home, ".hidden", "board.md"), "## A\n");
    symlinkSync(notes, join(desktop.home, "looks-like.md"));
    const outside = [
      "/etc/passwd",
      "/etc/no-such-file",
      notes,
      join(desktop.home, "no-such-notes.txt"),
      join(desktop.home, ".hidden", "board.md"),
      join(desktop.home, "looks-like.md"),
      desktop.home,
      "",
    ];
    const fake = await startFake(env, { fileManager: "ok", portal: "ok" });
    try {
      for (const path of outside) assert.deepEqual(await reveal(app, path), { ok: false, error: `forbidden path: ${path}` }, path);
      assert.deepEqual(
        await reveal(app, `${desktop.home}/../x.md`),
        { ok: false, error: "Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`" },
      );
      assert.deepEqual(fake.calls, []);
    } finally {
      await fake.stop();
    }
  });

  test("a path that does not lead to a file fails with the OS error and calls nobody", async () => {
    const gone = join(desktop.home, "gone.md");
    writeFileSync(gone, "## A\n");
    rmSync(gone);
    symlinkSync(join(desktop.home, "nowhere.md"), join(desktop.home, "dangling.md"));
    const cases = [
      [gone, "No such file or directory (os error 2)"],
      [join(desktop.home, "dangling.md"), "No such file or directory (os error 2)"],
      [join(canonical, "inside.md"), "Not a directory (os error 20)"],
    ];
    const fake = await startFake(env, { fileManager: "ok", portal: "ok" });
    try {
      for (const [path, error] of cases) assert.deepEqual(await reveal(app, path), { ok: false, error }, path);
      assert.deepEqual(fake.calls, []);
    } finally {
      await fake.stop();
    }
  });

  test("the window keeps working while the file manager takes its time", async () => {
    const fake = await startFake(env, { fileManager: "hold" });
    try {
      await app.eval(`
        globalThis.revealOutcome = "pending";
        corvelTestHooks.shell.revealItemInDir(${JSON.stringify(canonical)}).then(
          () => (globalThis.revealOutcome = "shown"),
          (error) => (globalThis.revealOutcome = String(error)));`);
      await eventually(() => fake.calls.length === 1, { what: "the held call" });
      // The page and the shell's main thread still answer.
      await app.eval('await corvelTestHooks.shell.setTitle("still here");');
      assert.equal((await app.window()).title, "still here");
      assert.equal(await app.eval("return globalThis.revealOutcome;"), "pending");
      fake.releaseHeld();
      await app.waitFor('return globalThis.revealOutcome === "shown";');
    } finally {
      await fake.stop();
    }
  });

  // Last in this group: it ends the program.
  test("reveals the file manager never answers hold up neither a save of another board nor the exit", async (t) => {
    const board = join(desktop.home, "other board.md");
    writeFileSync(board, "## Todo\n\n### Fix bug\n\n");
    await app.eval(`await corvelTestHooks.act.openListOfFiles(${JSON.stringify([board])});`);
    await app.fileOpened(board);
    const fake = await startFake(env, { fileManager: "hold" });
    try {
      // As many as the shell keeps threads for reading and writing files.
      const held = 4;
      await app.eval(`
        globalThis.revealOutcomes = [];
        for (let i = 0; i < ${held}; i++) {
          globalThis.revealOutcomes.push("pending");
          corvelTestHooks.shell.revealItemInDir(${JSON.stringify(canonical)}).then(
            () => (globalThis.revealOutcomes[i] = "shown"),
            (error) => (globalThis.revealOutcomes[i] = String(error)));
        }`);
      await eventually(() => fake.calls.length === held, { what: `${held} held calls` });

      // A colour tag, pressed with a real key, saves the board.
      await app.eval(`document.querySelector('#board .card[data-title="Fix bug"]').focus();`);
      const pressed = Date.now();
      await app.key("1");
      await eventually(() => readFileSync(board, "utf8").includes("### Fix bug \u{1F7E9}\n"), {
        what: "the save",
        timeout: 60000,
        interval: 10,
      });
      const saved = Date.now() - pressed;
      const outcomes = await app.eval("return globalThis.revealOutcomes;");
      assert.deepEqual(outcomes, Array(held).fill("pending"), "the save landed while every reveal still waited");
      t.diagnostic(`save with ${held} reveals held: ${saved} ms from the key to the file`);

      // Closing the window ends the program without waiting for the file
      // manager (which would take 25 s a call before the shell gives up).
      const closing = Date.now();
      await app.requestClose();
      const ended = await Promise.race([app.exited, new Promise((resolve) => setTimeout(resolve, 15000, "still running"))]);
      assert.deepEqual(ended, { code: 0, signal: null }, app.stderr);
      t.diagnostic(`exit with ${held} reveals held: ${Date.now() - closing} ms from the close request`);
    } finally {
      await fake.stop();
    }
  });
});

describe("ending the program", () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(() => desktop?.close());

  const logFile = () => join(desktop.home, ".local", "share", "app.corvel.Corvel", "logs", "corvel.log");

  test("Ctrl+W with no file opened ends the process with status 0 through the end of the run", async () => {
    const app = await launch(desktop);
    await app.waitFor('return !!document.getElementById("welcome");');
    await app.chord("ctrl", "w");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    const lines = readFileSync(logFile(), "utf8").trimEnd().split("\n");
    assert.ok(lines.some((line) => /\[corvel::process\]\[DEBUG\] the page asked to exit with code 0$/.test(line)));
    // The page's last saves are the last thing the run waits for.
    assert.match(lines.at(-1), /\[corvel::app\]\[DEBUG\] pending saves at exit: done$/);
    assert.match(app.stdout, /the page asked to exit with code 0\n/);
  });

  test("without a session bus a reveal fails with the bus's error; exit codes are checked and passed on", async () => {
    const file = join(desktop.home, "here.md");
    writeFileSync(file, "## A\n");
    const app = await launch(desktop, { env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(desktop.dir, "no-bus")}` } });
    const outcome = await reveal(app, file);
    assert.equal(outcome.ok, false);
    assert.match(outcome.error, /^Could not connect: No such file or directory$/);

    const refused = [
      [{}, "invalid args `code` for command `exit`: command exit missing required key code"],
      [{ code: "3" }, 'invalid args `code` for command `exit`: invalid type: string "3", expected i32'],
      [{ code: 1.5 }, "invalid args `code` for command `exit`: invalid type: floating point `1.5`, expected i32"],
      [{ code: 2147483648 }, "invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected i32"],
    ];
    for (const [args, error] of refused) {
      const answer = await app.eval(`
        try { await corvelTestHooks.shell.invoke("plugin:process|exit", ${JSON.stringify(args)}); return "answered"; }
        catch (error) { return error; }`);
      assert.equal(answer, error, JSON.stringify(args));
    }
    // The process may end before this request's own reply gets out.
    app.eval("corvelTestHooks.shell.exit(3);").catch(() => {});
    assert.deepEqual(await app.exited, { code: 3, signal: null });
  });
});
