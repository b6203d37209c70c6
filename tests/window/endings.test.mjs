// Typing reaches the disk within half a second, as a draft when the board
// file does not have it yet, so that an ending that leaves the page no time
// at all (every process killed, a logout's signal to all of them at once,
// Ctrl+C to the process group, the display gone) loses nothing typed
// before that: the next start puts it back into the file and says so.

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fullFileSystem } from "./files.mjs";
import { descendants, eventually, launch, startDesktop, startSway } from "./harness.mjs";

const BOARD = "# Plans\n\n## Todo\n\n### Buy milk\n\ntwo litres\n\n### Call Bob\n\n## Done\n\n### Ship\n";

const signalAll = async (app, signal) => {
  for (const pid of [app.proc.pid, ...(await descendants(app.proc.pid))]) {
    try {
      process.kill(pid, signal);
    } catch {
      // Gone already.
    }
  }
};

const endings = [
  { how: "SIGKILL to every process of the program", end: (app) => signalAll(app, "SIGKILL") },
  { how: "SIGTERM to every process of the program at once", end: (app) => signalAll(app, "SIGTERM") },
  { how: "SIGINT to the process group", end: (app) => process.kill(-app.proc.pid, "SIGINT") },
  { how: "the X server killed", end: (app, desktop) => desktop.killDisplay() },
];

const draftsIn = (home) => {
  try {
    return readdirSync(join(home, ".local", "state", "app.corvel.Corvel", "drafts"));
  } catch {
    return [];
  }
};

test("typing outlives any ending of the program", async (t) => {
  for (const { how, end } of endings) {
    await t.test(how, async () => {
      const desktop = await startDesktop();
      let again = null;
      t.after(async () => {
        await again?.close();
        await desktop.close();
      });
      const dir = join(desktop.home, "boards");
      mkdirSync(dir, { recursive: true });
      const file = join(dir, "board.md");
      writeFileSync(file, BOARD);
      const app = await launch(desktop, { args: [file], detached: true });
      await app.fileOpened(file, { timeout: 30000 });
      // An existing card retitled, and a new card with a description.
      await app.click('#board .card[data-title="Call Bob"]');
      await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
      await app.key("End");
      await app.type(" soon");
      await app.waitFor('return document.querySelector("#board .card[data-title=\'Call Bob soon\']") !== null;');
      // Well within the autosave's two seconds; half a second for the draft.
      await sleep(500);
      assert.equal(readFileSync(file, "utf8"), BOARD, "the autosave has not written yet");
      assert.ok(draftsIn(desktop.home).length > 0, "the typing is in a draft");
      await end(app, desktop);
      await Promise.race([app.exited, sleep(15000)]);
      assert.ok(app.proc.exitCode !== null || app.proc.signalCode !== null, "the program ended");
      // Everything of it has gone (the web view's helpers too) before the
      // next start, as after a real logout.
      if (desktop.apps.has(app)) await signalAll(app, "SIGKILL");

      // The page is gone with the rest, or nearly: a web process that lived
      // on a moment may have saved the typing itself on the way out.
      const typedBoard = BOARD.replace("### Call Bob\n", "### Call Bob soon\n");
      const savedOnTheWayOut = readFileSync(file, "utf8") === typedBoard;
      if (savedOnTheWayOut) console.log(`# ${how}: the typing was saved before the end`);

      // The next start: the display may be another one.
      const display = how.includes("X server") ? (again = await startDesktop({ home: desktop.home })) : desktop;
      const next = await launch(display, { args: [file] });
      await next.fileOpened(file, { timeout: 30000 });
      // Said on the status line, which also goes to the log (standard output).
      if (!savedOnTheWayOut) {
        await eventually(() => next.stdout.includes("] Restored unsaved changes to " + file + "\n"), { what: "the restore said" });
        // And still on the line once the start's other opens are over.
        await next.waitFor("return corvelTestHooks.query.restored();");
        assert.equal(await next.eval('return document.getElementById("status_bar").textContent;'), "Restored unsaved changes to " + file);
      }
      await eventually(() => readFileSync(file, "utf8") === typedBoard, { what: "the typing in the file" });
      await next.savesSettled();
      await eventually(() => draftsIn(desktop.home).length === 0, { what: "the drafts gone once in the file" });
      await next.kill();
    });
  }
});

// On Wayland the display's end reaches the program only as GTK's last log
// record before it ends the process: that record holds the end until the
// drafts and saves already handed to the file workers are on disk. There is
// no XTest on Wayland, so the typing comes as the editor's own input events.
test("typing outlives the Wayland compositor's end", async (t) => {
  const sway = await startSway();
  if (sway.skipReason) return t.skip(sway.skipReason);
  const desktop = await startDesktop();
  t.after(async () => {
    await desktop.close();
    await sway.close();
  });
  const dir = join(desktop.home, "boards");
  mkdirSync(dir, { recursive: true });
  const file = join(dir, "board.md");
  writeFileSync(file, BOARD);
  const app = await launch(desktop, { args: [file], env: { GDK_BACKEND: "wayland", WAYLAND_DISPLAY: sway.socket } });
  await app.fileOpened(file, { timeout: 30000 });
  await app.eval(`document.querySelector('#board .card[data-title="Call Bob"]').click();`);
  await app.waitFor('return document.getElementById("editorModalWindow").open;');
  for (const letter of " soon") {
    await app.eval(`const field = document.getElementById("editorModalWindow_title");
      field.value += ${JSON.stringify(letter)};
      field.dispatchEvent(new InputEvent("input", { bubbles: true, data: ${JSON.stringify(letter)}, inputType: "insertText" }));`);
  }
  await app.waitFor('return document.querySelector("#board .card[data-title=\'Call Bob soon\']") !== null;');
  await sleep(500);
  assert.equal(readFileSync(file, "utf8"), BOARD, "the autosave has not written yet");
  assert.ok(draftsIn(desktop.home).length > 0, "the typing is in a draft");

  await sway.stop();
  const ended = await Promise.race([app.exited, sleep(15000).then(() => null)]);
  assert.ok(ended, "the program ended with its display");
  assert.equal(ended.code, 1, JSON.stringify(ended));
  assert.match(app.stdout, /Error reading events from display/);
  if (desktop.apps.has(app)) await signalAll(app, "SIGKILL");

  const typedBoard = BOARD.replace("### Call Bob\n", "### Call Bob soon\n");
  const next = await launch(desktop, { args: [file] });
  await next.fileOpened(file, { timeout: 30000 });
  await eventually(() => readFileSync(file, "utf8") === typedBoard, { what: "the typing in the file" });
  await next.savesSettled();
  await eventually(() => draftsIn(desktop.home).length === 0, { what: "the drafts gone once in the file" });
  await next.kill();
});

// A save that fails (here a full disk) leaves the board's text on the board
// and in a draft, not in its file: closing asks first, and the next start
// puts the draft into the file once there is room.
test("closing over a failed save asks, and the draft comes back once there is room", async (t) => {
  if (process.getuid?.() !== 0) return t.skip("mounting a small file system needs root");
  const desktop = await startDesktop();
  const mount = join(desktop.dir, "small");
  const file = join(mount, "board.md");
  const filler = fullFileSystem(t, desktop, mount, { "board.md": BOARD });
  const app = await launch(desktop, { args: [file] });
  await app.fileOpened(file, { timeout: 30000 });
  const notSaved = `Not saved: ${file}: `;
  // Retitled, then the editor closed: the save goes at once, and fails.
  await app.click('#board .card[data-title="Call Bob"]');
  await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
  await app.key("End");
  await app.type(" soon");
  await app.key("Return");
  await app.waitFor(`return document.getElementById("status_bar").textContent.startsWith(${JSON.stringify(notSaved)});`);
  assert.equal(readFileSync(file, "utf8"), BOARD);

  const dialogShown = (reasonPart) =>
    app.waitFor(`const d = document.getElementById("closeUnsavedDialog");
      return d.open && document.activeElement?.id === "closeUnsavedCopy" &&
        d.textContent.includes(${JSON.stringify(file + " could not be saved: ")}) && d.textContent.includes(${JSON.stringify(reasonPart)});`);
  const noSpace = "No space left on device";

  // Ctrl+W on its tab asks; Escape keeps the tab and the board.
  await app.chord("ctrl", "w");
  await dialogShown(noSpace);
  await app.key("Escape");
  await app.waitFor('return !document.getElementById("closeUnsavedDialog").open;');
  assert.equal(await app.eval("return corvelTestHooks.query.opened();"), file);
  // The window's close asks too; "Cancel" keeps the program running.
  await app.requestClose();
  await dialogShown(noSpace);
  await app.key("Tab", "Tab", "Return");
  await app.waitFor('return !document.getElementById("closeUnsavedDialog").open;');
  await sleep(300);
  assert.equal(app.proc.exitCode, null, "still running after Cancel");
  // Closed again, "Close without saving": the program ends as a close does.
  await app.requestClose();
  await dialogShown(noSpace);
  await app.key("Tab", "Return");
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  assert.equal(readFileSync(file, "utf8"), BOARD, "the file kept its text");

  // Room again: the next start puts the edit into the file.
  rmSync(filler);
  const next = await launch(desktop, { args: [file] });
  await next.fileOpened(file, { timeout: 30000 });
  await eventually(() => next.stdout.includes("] Restored unsaved changes to " + file + "\n"), { what: "the restore said" });
  await eventually(() => readFileSync(file, "utf8") === BOARD.replace("### Call Bob\n", "### Call Bob soon\n"), {
    what: "the edit in the file",
  });
  await next.savesSettled();
  await eventually(() => draftsIn(desktop.home).length === 0, { what: "the draft gone once in the file" });
});
