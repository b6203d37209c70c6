// Files named on the command line and the one running instance per session:
// the first launch announces its files once the page listens, later
// launches of the shipped binary hand theirs over the session bus and end.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { appendFileSync, mkdirSync, readFileSync, realpathSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binaries, eventually, launch, startDesktop, startDragSource } from "./harness.mjs";

const received = (app) => app.eval("return corvelTestHooks.query.filesToOpen();");

// Waits until the page has received `count` lists in all.
const receivedCount = (app, count) =>
  app.waitFor(`return corvelTestHooks.query.filesToOpen().length >= ${count} && corvelTestHooks.query.filesToOpen();`);

// Shown X windows whose title names the program (GTK also keeps an unmapped
// leader window per process).
async function programWindows(desktop) {
  try {
    return (await desktop.xdotool("search", "--onlyvisible", "--name", "Corvel")).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

// A later launch of the shipped binary; resolves once it has ended.
async function launchLater(desktop, args, cwd) {
  const later = await launch(desktop, { control: false, args, cwd });
  const { code, signal } = await later.exited;
  return { code, signal, stdout: later.stdout, stderr: later.stderr };
}

// The same, from a working directory that is removed under it before the
// program starts, so it cannot name its own.
function launchFromRemovedDirectory(desktop, dir, args) {
  return new Promise((resolvePromise, reject) => {
    const proc = spawn("sh", ["-c", 'cd "$1" && rmdir "$1" && shift && exec "$@"', "sh", dir, binaries.corvel, ...args], {
      env: desktop.env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    proc.stdout.setEncoding("utf8").on("data", (t) => (stdout += t));
    proc.stderr.setEncoding("utf8").on("data", (t) => (stderr += t));
    proc.on("error", reject);
    proc.on("exit", (code, signal) => resolvePromise({ code, signal, stdout, stderr }));
  });
}

const lines = (text) => text.split("\n").filter(Boolean);

describe("one running instance", () => {
  let desktop;
  let first;
  let work;
  let other;
  before(async () => {
    desktop = await startDesktop();
    work = join(desktop.home, "work");
    other = join(desktop.home, "other");
    mkdirSync(work, { recursive: true });
    mkdirSync(other, { recursive: true });
    writeFileSync(join(work, "todo.md"), "## Todo\n\n### Buy milk\n\n");
    writeFileSync(join(work, "there.md"), "## There\n\n");
    writeFileSync(join(other, "a.md"), "## A\n\n");
    first = await launch(desktop, { args: ["todo.md"], cwd: work });
  });
  after(() => desktop?.close());

  test("the first launch announces its files once the page listens, then hands them to the page", async () => {
    const todo = realpathSync(join(work, "todo.md"));
    // Delivered before the page's listener existed, the list would be lost.
    assert.deepEqual(await receivedCount(first, 1), [[todo]]);
    const out = lines(first.stdout);
    const ready = out.indexOf("app is ready");
    assert.ok(ready >= 0, first.stdout);
    assert.equal(out[ready + 1], `setup ${JSON.stringify([todo])}`);
    assert.equal(out.filter((l) => l === "app is ready").length, 1);
    assert.ok(
      out.findIndex((l) => l.includes("window created")) < ready,
      "the announcement follows the window's creation",
    );
    // The page opened it.
    await first.waitFor(`return !!document.querySelector('#tabs > button[data-opens="${todo}"]');`);
  });

  test("a later launch ends with 0 and no window; the first comes to the front and gets the files in order", async () => {
    const before = await programWindows(desktop);
    assert.equal(before.length, 1);
    // Another program has the keyboard.
    const elsewhere = await startDragSource(desktop, []);
    await desktop.xdotool("windowfocus", "--sync", elsewhere.xid);
    assert.notEqual(await desktop.xdotool("getwindowfocus"), String(await first.xid()));
    const later = await launchLater(desktop, ["b.md", "a.md", "b.md"], other);
    assert.deepEqual([later.code, later.signal], [0, null], later.stderr);
    const base = realpathSync(other);
    const lists = await receivedCount(first, 2);
    assert.deepEqual(lists.slice(1), [[`${base}/b.md`, `${base}/a.md`, `${base}/b.md`]]);
    // The later launch started its services and logged, but made no window.
    assert.ok(!later.stdout.includes("window created"), later.stdout);
    assert.ok(!later.stdout.includes("app is ready"), later.stdout);
    assert.deepEqual(await programWindows(desktop), before);
    assert.equal(first.proc.exitCode, null, "the first instance runs on");
    const xid = String(await first.xid());
    await eventually(async () => (await desktop.xdotool("getwindowfocus")) === xid, { what: "the keyboard focus" });
    elsewhere.close();
  });

  test("a later launch without files still sends an empty list", async () => {
    const count = (await received(first)).length;
    const later = await launchLater(desktop, [], other);
    assert.equal(later.code, 0);
    const lists = await receivedCount(first, count + 1);
    assert.deepEqual(lists.slice(count), [[]]);
  });

  test("a later launch that cannot name its directory sends an empty one", async () => {
    // Its relative arguments then resolve in the first instance's directory
    // when they name something there, and stay relative otherwise.
    const count = (await received(first)).length;
    const gone = join(desktop.home, "gone");
    mkdirSync(gone);
    const later = await launchFromRemovedDirectory(desktop, gone, ["rel.md", "there.md"]);
    assert.equal(later.code, 0, later.stderr);
    const lists = await receivedCount(first, count + 1);
    assert.deepEqual(lists.slice(count), [["rel.md", realpathSync(join(work, "there.md"))]]);
  });

  test('after "--" a later launch hands over option-like names as files; --version hands over nothing', async () => {
    const count = (await received(first)).length;
    const asked = await launchLater(desktop, ["--version", "x.md"], other);
    assert.equal(asked.code, 0, asked.stderr);
    assert.match(asked.stdout, /^corvel \d+\.\d+\.\d+\n$/);
    const later = await launchLater(desktop, ["--", "-dash.md", "--help", "a.md"], other);
    assert.equal(later.code, 0, later.stderr);
    const base = realpathSync(other);
    // The hand-overs come one at a time, each answered before its launch
    // ends: had the --version launch handed anything over, it would be here
    // first.
    const lists = await receivedCount(first, count + 1);
    assert.deepEqual(lists.slice(count), [[`${base}/-dash.md`, `${base}/--help`, `${base}/a.md`]]);
  });

  test("a reloaded page is not given the command-line files again", async () => {
    await first.eval("globalThis.oldDocument = true; setTimeout(() => location.reload(), 0);");
    await first.waitFor(
      'return !globalThis.oldDocument && document.readyState === "complete" && !!globalThis.corvelTestHooks?.query;',
      { timeout: 30000 },
    );
    // A listener of our own, answered only after the page's own listen
    // request was handled: from here on any delivery reaches both.
    await first.eval(`
      globalThis.seen = [];
      await corvelTestHooks.shell.listen("files-to-open", (event) => globalThis.seen.push(event.payload));`);
    const later = await launchLater(desktop, ["todo.md"], work);
    assert.equal(later.code, 0);
    const todo = realpathSync(join(work, "todo.md"));
    // Only the later launch's list: a second delivery of the first launch's
    // files would have come before it.
    assert.deepEqual(await receivedCount(first, 1), [[todo]]);
    assert.deepEqual(await first.eval("return globalThis.seen;"), [[todo]]);
    assert.equal(lines(first.stdout).filter((l) => l === "app is ready").length, 1);
  });

  test("a later launch leaves a full log to the running instance, which starts it afresh as it writes on", async () => {
    const logFile = join(desktop.env.XDG_DATA_HOME, "app.corvel.Corvel", "logs", "corvel.log");
    // The running instance's log has grown past the size a start begins afresh at.
    const filler = `${"~".repeat(99)}\n`.repeat(450);
    appendFileSync(logFile, filler);
    assert.ok(statSync(logFile).size > 40000);
    const afresh = /^\[[^\n]*\[corvel::logging\]\[INFO\] the log passed 40000 bytes and began afresh\n/;
    const later = await launchLater(desktop, [], work);
    assert.equal(later.code, 0, later.stderr);
    const handed = readFileSync(logFile, "utf8");
    // Still full, with the later launch's records after the filler; unless
    // the running instance logged meanwhile and began afresh itself, which
    // its first line then says. Emptied by the later launch, the log would
    // begin with that launch's own records.
    if (!afresh.test(handed)) {
      assert.ok(handed.includes(filler), "the log was not started afresh by the later launch");
      assert.ok(handed.lastIndexOf("handing the files over") > handed.indexOf(filler), handed.slice(-2000));
    }

    const marker = `still logging after the later launch ${Date.now()}`;
    await first.eval(`await corvelTestHooks.shell.invoke("plugin:log|log", { level: 3, message: ${JSON.stringify(marker)} });`);
    const text = await eventually(() => {
      const now = readFileSync(logFile, "utf8");
      return now.includes(marker) && now;
    }, { what: "the running instance's record in the log file" });
    // Its next record would have taken the log further past its size.
    assert.ok(!text.includes("~~~~~"), text.slice(0, 500));
    assert.match(text, afresh);
    assert.ok(statSync(logFile).size < 40000);
  });
});

// `corvel a.md` and then, while the first is still starting (its window
// not made yet, or its page not yet listening), `corvel b.md`.
describe("a second launch while the first is starting", () => {
  for (const delay of [200, 600, 1200]) {
    test(`${delay} ms after the first: the named file opens after the first one's`, async () => {
      const desktop = await startDesktop();
      try {
        const dir = join(desktop.home, "boards");
        mkdirSync(dir);
        writeFileSync(join(dir, "a.md"), "## A\n\n### One\n\n");
        writeFileSync(join(dir, "b.md"), "## B\n\n### Two\n\n");
        const [a, b] = ["a.md", "b.md"].map((name) => realpathSync(join(dir, name)));
        const starting = launch(desktop, { args: ["a.md"], cwd: dir });
        await new Promise((resolvePromise) => setTimeout(resolvePromise, delay));
        const later = await launchLater(desktop, ["b.md"], dir);
        const first = await starting;
        assert.deepEqual([later.code, later.signal], [0, null], later.stderr);
        assert.ok(!later.stdout.includes("window created"), "the later launch made no window of its own");
        await first.fileOpened(b, { timeout: 30000 });
        assert.deepEqual(await first.eval("return corvelTestHooks.query.tabs();"), [a, b]);
        assert.deepEqual(await received(first), [[a], [b]]);
        assert.equal((await programWindows(desktop)).length, 1);
      } finally {
        await desktop.close();
      }
    });
  }
});

describe("a later launch while the running one is ending", () => {
  test("is refused by it, waits for it to end, and runs as the instance with its own file", async () => {
    const desktop = await startDesktop();
    try {
      const dir = join(desktop.home, "boards");
      mkdirSync(dir);
      writeFileSync(join(dir, "a.md"), "## A\n\n");
      writeFileSync(join(dir, "b.md"), "## B\n\n");
      const b = realpathSync(join(dir, "b.md"));
      const first = await launch(desktop, { args: ["a.md"], cwd: dir });
      await first.fileOpened(realpathSync(join(dir, "a.md")));
      // Its last saves never finish: it ends only when their three seconds
      // are up, holding its name on the bus meanwhile.
      await first.eval("globalThis.corvelFinishSaves = () => new Promise(() => {});");
      first.proc.kill("SIGTERM");
      await eventually(() => first.stdout.includes("signal 15: finishing the last saves"), { what: "the first ending" });
      const later = await launch(desktop, { control: false, args: ["b.md"], cwd: dir });
      await eventually(() => later.stdout.includes("app is ready\n"), { timeout: 30000, what: "the later launch's page" });
      assert.deepEqual(await first.exited, { code: null, signal: "SIGTERM" });
      assert.equal(later.proc.exitCode, null, "the later launch runs on as the instance");
      assert.match(later.stdout, /\[WARN\] the running instance did not take the files: the running instance is ending; waiting to take its place\n/);
      const out = lines(later.stdout);
      assert.equal(out[out.indexOf("app is ready") + 1], `setup ${JSON.stringify([b])}`);
    } finally {
      await desktop.close();
    }
  });
});

describe("without a session bus", () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(() => desktop?.close());

  test("every launch runs on its own with its window", async () => {
    const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(desktop.dir, "no-bus")}` };
    mkdirSync(join(desktop.home, "w"));
    writeFileSync(join(desktop.home, "w", "todo.md"), "## Todo\n\n");
    const todo = realpathSync(join(desktop.home, "w", "todo.md"));
    const shipped = await launch(desktop, { control: false, args: ["todo.md"], cwd: join(desktop.home, "w"), env });
    await eventually(() => shipped.stdout.includes("app is ready\n"), { timeout: 30000, what: "the shipped binary's page" });
    assert.equal(lines(shipped.stdout)[lines(shipped.stdout).indexOf("app is ready") + 1], `setup ${JSON.stringify([todo])}`);
    assert.match(shipped.stdout, /\[WARN\] running without the single-instance service: /);

    const second = await launch(desktop, { env });
    assert.deepEqual(await receivedCount(second, 1), [[]]);
    assert.equal((await programWindows(desktop)).length, 2);
    assert.equal(shipped.proc.exitCode, null);
  });

  test('a launch takes the names after "--" as its own files, option-like or not', async () => {
    const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(desktop.dir, "no-bus")}` };
    const dir = join(desktop.home, "dashes");
    mkdirSync(dir);
    writeFileSync(join(dir, "-first.md"), "## First\n\n");
    const base = realpathSync(dir);
    const app = await launch(desktop, { env, args: ["--", "-first.md", "--version"], cwd: dir });
    assert.deepEqual(await receivedCount(app, 1), [[`${base}/-first.md`, `${base}/--version`]]);
    await app.fileOpened(`${base}/-first.md`);
  });
});
