// The web view's own process ending under the program (killed, out of
// memory, a crash): the window loads the page again, which brings its tabs
// back, says so on the status line, and edits reach the file once more. A
// process that keeps ending is not restarted in a loop: the window says so
// and its button loads the page again.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { eventually, launch, startDesktop } from "./harness.mjs";

const execFileAsync = promisify(execFile);
const GREEN = "\u{1F7E9}";
const RESTARTED = "The view stopped and was restarted";

// The web view's process, a child of the program ("WebKitWebProcess", cut
// to the kernel's fifteen characters).
async function webProcesses(pid) {
  try {
    const { stdout } = await execFileAsync("pgrep", ["-P", String(pid), "-x", "WebKitWebProces"]);
    return stdout.split("\n").filter(Boolean).map(Number);
  } catch {
    return []; // pgrep fails when nothing matches
  }
}

// The program's inotify instances: one per file watch.
function inotifyInstances(pid) {
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`) === "anon_inode:inotify") count++;
    } catch {
      // closed while we looked
    }
  }
  return count;
}

describe("a web process that ends", () => {
  let desktop;
  let app;
  let board;
  let other;
  let logFile;
  let lastKill = 0;
  before(async () => {
    desktop = await startDesktop();
    logFile = join(desktop.env.XDG_DATA_HOME, "app.corvel.Corvel", "logs", "corvel.log");
    board = join(desktop.home, "board.md");
    other = join(desktop.home, "other.md");
    writeFileSync(board, "## Todo\n\n### Fix bug\n\n### Write docs\n\n");
    writeFileSync(other, "## Other\n\n");
    board = realpathSync(board);
    other = realpathSync(other);
    // Both named on the command line, which the page is handed only once.
    app = await launch(desktop, { args: [other, board] });
    await app.waitFor(`return corvelTestHooks.query.filesToOpen().length === 1 && corvelTestHooks.query.opened() === ${JSON.stringify(other)};`);
    await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(board)});`);
    await app.fileOpened(board);
  });
  after(() => desktop?.close());

  const tabs = () => app.eval('return [...document.querySelectorAll("#tabs > button[data-opens]")].map((b) => b.getAttribute("data-opens"));');

  test("killed, it is started again: the tabs come back, the status line says so, and a colour tag is saved", async () => {
    const pid = app.proc.pid;
    assert.deepEqual(await tabs(), [other, board]);
    await eventually(() => inotifyInstances(pid) === 1, { what: "the opened file's watch" });
    const [web] = await webProcesses(pid);
    assert.ok(web, "a web process runs under the program");

    await app.eval("globalThis.oldDocument = true;");
    process.kill(web, "SIGKILL");
    lastKill = Date.now();
    await app.waitFor(
      `return !globalThis.oldDocument && !!document.querySelector('#board .card[data-title="Fix bug"]');`,
      { timeout: 30000 },
    );
    assert.notDeepEqual(await webProcesses(pid), [web], "a new web process");
    assert.equal(app.proc.exitCode, null);
    await app.waitFor(`return document.getElementById("status_bar").textContent === ${JSON.stringify(RESTARTED)};`);
    // As at start-up, from the stored tabs; the command-line files are not
    // handed over a second time.
    assert.deepEqual(await tabs(), [other, board]);
    assert.equal(await app.eval("return corvelTestHooks.query.opened();"), board);
    assert.deepEqual(await app.eval("return corvelTestHooks.query.filesToOpen();"), []);
    // The dead page's watch went with it; the new page watches anew.
    await eventually(() => inotifyInstances(pid) === 1, { what: "one watch, the new page's" });

    await app.eval(`document.querySelector('#board .card[data-title="Fix bug"]').focus();`);
    await app.key("1");
    await eventually(() => readFileSync(board, "utf8").includes(`### Fix bug ${GREEN}\n`), { what: "the colour tag on disk" });

    const log = readFileSync(logFile, "utf8");
    assert.match(log, /\[corvel::view\]\[ERROR\] the web process ended \(crashed\); loading the page again\n/);
    assert.ok(log.includes(`[webview:`) && log.includes(`] ${RESTARTED}\n`), "the status message reached the log");
  });

  test("ending again soon after a restart, the window says so and its Reload button brings the board back", async () => {
    const pid = app.proc.pid;
    // Long enough after the first test's restart for a crash to be restarted again.
    await sleep(Math.max(0, lastKill + 11000 - Date.now()));
    const killAndWaitForLog = async (text, count) => {
      const [web] = await webProcesses(pid);
      assert.ok(web, "a web process runs under the program");
      process.kill(web, "SIGKILL");
      await eventually(() => (readFileSync(logFile, "utf8").match(new RegExp(text, "g")) ?? []).length === count, {
        what: text,
      });
      return Date.now();
    };
    const shown = async () => {
      const main = await app.mainWindow();
      return { labels: main.labels.map((l) => l.text), buttons: main.buttons };
    };
    assert.deepEqual(await shown(), { labels: [], buttons: [] }, "no notice while the view runs");
    await app.eval("globalThis.oldDocument = true;");
    const restarted = await killAndWaitForLog("loading the page again", 2);
    await app.waitFor(`return !globalThis.oldDocument && !!document.querySelector("#board .card");`, { timeout: 30000 });
    await killAndWaitForLog("waiting for the user", 1);
    assert.ok(Date.now() - restarted < 10000, "the second end came within 10 s of the restart");
    const log = readFileSync(logFile, "utf8");
    assert.match(
      log,
      /\[corvel::view\]\[ERROR\] the web process ended again \(crashed\) within 10 s of the last restart; waiting for the user\n/,
    );
    // Nothing of the dead page runs on: its watch is closed.
    await eventually(() => inotifyInstances(pid) === 0, { what: "the dead page's watch closed" });
    // The decision is taken in the handler that logged it; one round trip
    // through the window's main loop later, anything it started would show.
    const notice = await eventually(async () => {
      const now = await shown();
      return now.buttons.length > 0 && now;
    }, { what: "the notice in the window" });
    assert.deepEqual(notice.labels, ["The board view stopped again."]);
    assert.deepEqual(notice.buttons.map((b) => b.label), ["Reload"]);
    assert.equal((readFileSync(logFile, "utf8").match(/loading the page again/g) ?? []).length, 2, "no restart on its own");
    assert.deepEqual(await webProcesses(pid), [], "no web process was started again");
    assert.equal(app.proc.exitCode, null, "the program runs on");

    // A real click on the button.
    const [button] = notice.buttons;
    await desktop.xdotool("mousemove", "--sync", button.x, button.y, "click", "1");
    await app.waitFor(`return !globalThis.oldDocument && !!document.querySelector("#board .card");`, { timeout: 30000 });
    await app.waitFor(`return document.getElementById("status_bar").textContent === ${JSON.stringify(RESTARTED)};`);
    assert.deepEqual(await tabs(), [other, board]);
    assert.deepEqual(await shown(), { labels: [], buttons: [] }, "the notice went with the click");
    await eventually(() => inotifyInstances(pid) === 1, { what: "the new page's watch" });
    // The board works again: a colour tag lands on disk.
    await app.eval(`document.querySelector('#board .card[data-title="Write docs"]').focus();`);
    await app.key("2");
    await eventually(() => /### Write docs \S+\n/u.test(readFileSync(board, "utf8")), { what: "the colour tag on disk" });

    await app.requestClose();
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  });
});
