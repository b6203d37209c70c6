// A board whose save failed keeps what its file lacks until a save carries
// it there: through tab switches, a close and a reopen, with its tab marked
// and the window's close asking, and the save tried again by itself until
// it lands. On a real full file system (a small tmpfs), in the real window,
// driven by keys; the files are checked on disk.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fullFileSystem, mountTmpfs } from "./files.mjs";
import { eventually, launch, startDesktop } from "./harness.mjs";

const BOARD = "# Plans\n\n## Todo\n\n### Buy milk\n\ntwo litres\n\n### Call Bob\n\n## Done\n\n### Ship\n";
const EDITED = BOARD.replace("### Call Bob\n", "### Call Bob soon\n");
const OTHER = "# Other\n\n## Todo\n\n### Water plants\n";

const draftsIn = (home) => {
  try {
    return readdirSync(join(home, ".local", "state", "app.corvel.Corvel", "drafts"));
  } catch {
    return [];
  }
};

test("a failed save's changes survive tab switches and a reopen, the tab says so, and the save lands by itself", async (t) => {
  if (process.getuid?.() !== 0) return t.skip("mounting a small file system needs root");
  const desktop = await startDesktop();
  const mount = join(desktop.dir, "small");
  const file = join(mount, "board.md");
  const filler = fullFileSystem(t, desktop, mount, { "board.md": BOARD });
  const other = join(desktop.home, "other.md");
  writeFileSync(other, OTHER);
  const app = await launch(desktop, { args: [other, file] });
  await app.fileOpened(other, { timeout: 30000 });
  await app.chord("ctrl", "Tab");
  await app.fileOpened(file, { timeout: 30000 });

  // Retitled through the editor, which saves as it closes; the save fails.
  await app.click('#board .card[data-title="Call Bob"]');
  await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
  await app.key("End");
  await app.type(" soon");
  await app.key("Return");
  const failed = `Not saved: ${file}: `;
  await app.waitFor(`const text = document.getElementById("status_bar").textContent;
    return text.startsWith(${JSON.stringify(failed)}) && text.endsWith("; trying again");`);
  assert.equal(readFileSync(file, "utf8"), BOARD);

  // Its tab is marked, says why on hover, and is described by the reason.
  const tabState = () =>
    app.eval(`const tab = [...document.querySelectorAll("#tabs > button[data-opens]")]
        .find((each) => each.getAttribute("data-opens") === ${JSON.stringify(file)});
      if (!tab) return null;
      const note = document.getElementById(tab.getAttribute("aria-describedby") ?? "");
      return { marked: tab.classList.contains("unsaved"), title: tab.title, described: note?.textContent ?? "" };`);
  const marked = await tabState();
  assert.ok(marked.marked, "the tab is marked");
  assert.ok(marked.title.includes("No space left on device"), marked.title);
  assert.ok(marked.described.startsWith(failed), marked.described);

  const showsEdit = () => app.waitFor('return !!document.querySelector(\'#board .card[data-title="Call Bob soon"]\');', { timeout: 30000 });
  // To the other tab and back: the board still shows the change.
  await app.chord(["ctrl", "shift"], "Tab");
  await app.fileOpened(other, { timeout: 30000 });
  await app.chord("ctrl", "Tab");
  await app.fileOpened(file, { timeout: 30000 });
  await showsEdit();
  assert.equal(readFileSync(file, "utf8"), BOARD);

  // Closed without saving, then opened again (Ctrl+Shift+T): the change is back.
  await app.chord("ctrl", "w");
  await app.waitFor('return document.getElementById("closeUnsavedDialog").open;');
  await app.key("Tab", "Return");
  await app.fileOpened(other, { timeout: 30000 });
  await app.chord(["ctrl", "shift"], "t");
  await app.fileOpened(file, { timeout: 30000 });
  await showsEdit();
  assert.ok((await tabState()).marked, "the reopened tab is marked again");

  // With the failed board in a tab not shown, the window's close asks and
  // names it; Cancel keeps everything.
  await app.chord(["ctrl", "shift"], "Tab");
  await app.fileOpened(other, { timeout: 30000 });
  await app.requestClose();
  await app.waitFor(`const dialog = document.getElementById("closeUnsavedDialog");
    return dialog.open && dialog.textContent.includes(${JSON.stringify(file + " could not be saved: ")});`);
  assert.equal(await app.eval('return document.getElementById("closeUnsavedCopy").hidden;'), true, "no copy of a board not shown");
  await app.key("Tab", "Return");
  await app.waitFor('return !document.getElementById("closeUnsavedDialog").open;');
  assert.equal(app.proc.exitCode, null);

  // Room again: nobody touches anything, and the change reaches the file.
  rmSync(filler);
  await eventually(() => readFileSync(file, "utf8") === EDITED, { what: "the retried save on disk", timeout: 60000 });
  await app.waitFor("return corvelTestHooks.query.savesSettled();", { timeout: 30000 });
  await eventually(async () => !(await tabState()).marked, { what: "the mark gone" });
  await eventually(() => draftsIn(desktop.home).length === 0, { what: "the draft gone once in the file" });
  // Shown again, the board is the file's, with nothing left to restore.
  await app.chord("ctrl", "Tab");
  await app.fileOpened(file, { timeout: 30000 });
  await showsEdit();
  assert.equal(readFileSync(file, "utf8"), EDITED);
});

test("typing that no draft can keep is said at once, and the mark goes when the save carries it", async (t) => {
  if (process.getuid?.() !== 0) return t.skip("mounting a read-only file system needs root");
  const desktop = await startDesktop();
  mountTmpfs(t, desktop, join(desktop.home, ".local", "state", "app.corvel.Corvel", "drafts"), "ro,size=64k");
  const file = join(desktop.home, "board.md");
  writeFileSync(file, BOARD);
  const app = await launch(desktop, { args: [file] });
  await app.fileOpened(file, { timeout: 30000 });
  await app.click('#board .card[data-title="Call Bob"]');
  await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
  await app.key("End");
  await app.type(" soon");
  // The typing's draft cannot be written: said before the autosave comes.
  const said = "Unsaved changes are not protected: ";
  await app.waitFor(`const bar = document.getElementById("status_bar");
    return bar.textContent.startsWith(${JSON.stringify(said)}) && bar.textContent.includes("Read-only file system") && bar.className === "error";`);
  assert.equal(readFileSync(file, "utf8"), BOARD, "said before the save");
  assert.equal(await app.eval('return document.querySelector("#tabs > button.active").classList.contains("unsaved");'), true);
  // The autosave carries the typing into the file: nothing is unprotected.
  await eventually(() => readFileSync(file, "utf8") === EDITED, { what: "the autosave on disk" });
  await app.waitFor('return !document.querySelector("#tabs > button.active").classList.contains("unsaved");');
});
