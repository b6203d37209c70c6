// What the disk and other programs do to the opened file while the page is
// about to write it, in the real window: whatever happens, the board file
// holds the old text or the new one, never less, and the edit is not lost
// from the board.

import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  lstatSync,
  mkdirSync,
  readFileSync,
  renameSync,
  rmSync,
  rmdirSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { eventually, launch, startDesktop } from "./harness.mjs";
import { makeReadOnly, makeWritable } from "./files.mjs";
import { parseBoard, serializeBoard } from "../../page/src/rules/board.js";

const statusLine = (app) =>
  app.eval('const bar = document.getElementById("status_bar"); return { text: bar.textContent, type: bar.className };');

describe("faults while an autosave is pending", () => {
  let desktop;
  let app;
  let dir;
  let file;
  let board;
  let round;
  before(async () => {
    desktop = await startDesktop();
    dir = join(desktop.home, "boards");
    mkdirSync(dir, { recursive: true });
    app = await launch(desktop);
  });
  after(async () => {
    try {
      makeWritable(file);
    } catch {
      // nothing left locked
    }
    await desktop?.close();
  });
  beforeEach(async () => {
    ({ file, text: board, round } = await app.freshBoard(
      (n) => `# Round ${n}\n\n## Todo\n\n### Buy milk\n\nfrom the shop\n\n### Call Bob\n\n`,
      { dir },
    ));
  });

  // Types into the card's title in the real editor; the autosave is then
  // pending for two seconds, in which `fault` strikes.
  async function editThen(fault) {
    await app.click('#board .card[data-title="Call Bob"]');
    await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
    await app.key("End");
    await app.type(" soon");
    await app.waitFor('return [...document.querySelectorAll("#board .card")].at(-1)?.getAttribute("data-title") === "Call Bob soon";');
    fault();
    // The autosave has been carried out and its write answered.
    await app.savesSettled();
  }
  const edited = () => board.replace("Call Bob", "Call Bob soon");
  // Ctrl+S with the editor still open; the save is answered once a read
  // behind it is.
  async function saveNow() {
    await app.chord("ctrl", "s");
    await eventually(() => {
      try {
        return readFileSync(file, "utf8") === edited();
      } catch {
        return false;
      }
    }, { what: "the edit on disk" });
  }
  // A save that failed says so in red, naming the file and the reason.
  async function failureShown(reason) {
    await app.waitFor('return document.getElementById("status_bar").className === "error";');
    const { text } = await statusLine(app);
    assert.ok(text.startsWith(`Not saved: ${file}: `) && text.includes(reason), text);
  }
  async function stillWell({ afterFailedSave = false } = {}) {
    assert.equal(app.proc.exitCode, null, "the program ended");
    const status = await statusLine(app);
    if (!afterFailedSave || !status.text.startsWith("Not saved: ")) {
      assert.notEqual(status.type, "error", "a page error reached the status line");
    }
    assert.equal(
      await app.eval('return [...document.querySelectorAll("#board .card")].at(-1).getAttribute("data-title");'),
      "Call Bob soon",
      "the board lost the edit",
    );
    await app.key("Escape");
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
  }

  test("another program's text stays reachable: undo after its reload, then redo, brings it back", async () => {
    const outside = board.replace("Buy milk", "Buy oat milk");
    writeFileSync(file, outside);
    await app.waitFor('return !!document.querySelector(\'#board .card[data-title="Buy oat milk"]\');');
    await app.key("ctrl+z");
    await app.waitFor('return !!document.querySelector(\'#board .card[data-title="Buy milk"]\');');
    // Each step is written, like any change.
    await eventually(() => readFileSync(file, "utf8") === board, { what: "the undone board in the file" });
    await app.key("ctrl+shift+z");
    await app.waitFor('return !!document.querySelector(\'#board .card[data-title="Buy oat milk"]\');');
    assert.equal(await app.eval("return corvelTestHooks.query.source();"), outside);
    await eventually(() => readFileSync(file, "utf8") === outside, { what: "the other program's text again" });
  });

  test("the file made read-only: the save fails, the old text stays whole, the edit is written once it may be", async () => {
    await editThen(() => makeReadOnly(file));
    assert.equal(readFileSync(file, "utf8"), board);
    await failureShown("Operation not permitted");
    // The board still holds the edit; the history has no version of it.
    const versions = await app.eval(
      `return corvelTestHooks.query.historyOf(${JSON.stringify(file)}).versions;`,
    );
    assert.deepEqual(versions, [board]);
    makeWritable(file);
    await saveNow();
    assert.equal(statSync(file).mode & 0o777, 0o644, "the file keeps the mode it was given back");
    await stillWell({ afterFailedSave: true });
  });

  test("the file deleted: the save writes the whole new text under the name", async () => {
    await editThen(() => rmSync(file));
    assert.equal(readFileSync(file, "utf8"), edited());
    await stillWell();
  });

  test("the file moved away: the moved file keeps the old text, the name gets the new one", async () => {
    const moved = join(dir, `moved-${round}.md`);
    await editThen(() => renameSync(file, moved));
    assert.equal(readFileSync(moved, "utf8"), board);
    assert.equal(readFileSync(file, "utf8"), edited());
    await stillWell();
  });

  test("the file replaced by a directory: nothing is written into it, the edit is saved once the file is back", async () => {
    const kept = join(dir, `kept-${round}.md`);
    await editThen(() => {
      renameSync(file, kept);
      mkdirSync(file);
    });
    assert.ok(statSync(file).isDirectory());
    assert.equal(readFileSync(kept, "utf8"), board);
    await failureShown("os error");
    rmdirSync(file);
    await saveNow();
    await stillWell({ afterFailedSave: true });
  });

  test("the file replaced by a FIFO: neither the save nor a read waits for the other end, and the edit is saved once the file is back", async () => {
    await editThen(() => {
      rmSync(file);
      execFileSync("mkfifo", [file]);
    });
    assert.ok(statSync(file).isFIFO());
    await failureShown("os error");
    rmSync(file);
    await saveNow();
    await stillWell({ afterFailedSave: true });
  });

  test("the file replaced by a link to a file outside the scope: the save is refused, the target untouched", async () => {
    const secret = join(dir, `secret-${round}.txt`);
    writeFileSync(secret, "private\n");
    await editThen(() => {
      rmSync(file);
      symlinkSync(secret, file);
    });
    assert.equal(readFileSync(secret, "utf8"), "private\n");
    assert.ok(lstatSync(file).isSymbolicLink());
    await failureShown("forbidden path");
    rmSync(file);
    await saveNow();
    assert.equal(readFileSync(secret, "utf8"), "private\n");
    await stillWell({ afterFailedSave: true });
  });
});

describe("unusual bytes and sizes in the opened file", () => {
  let desktop;
  let app;
  let dir;
  before(async () => {
    desktop = await startDesktop();
    dir = join(desktop.home, "boards");
    mkdirSync(dir, { recursive: true });
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  const open = async (file) => {
    await app.eval(`document.getElementById("editorModalWindow").close();
      await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.waitFor(`return corvelTestHooks.query.watching() === ${JSON.stringify(file)};`, { timeout: 120000 });
  };
  // Renames the card titled `from` through the real editor and closes it,
  // which saves.
  const renameCard = async (from, suffix) => {
    await app.eval(`corvelTestHooks.act.openEditCardModal(
      [...document.querySelectorAll("#board .card")].find((c) => c.getAttribute("data-title") === ${JSON.stringify(from)}));`);
    await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
    await app.key("End");
    await app.type(suffix);
    await app.key("Return");
  };
  const withTitle = (text, from, to) => {
    const { board } = parseBoard(text);
    for (const list of board.lists) for (const card of list.cards) if (card.title === from) card.title = to;
    return serializeBoard(board);
  };

  test("a byte-order mark, CRLF and NUL characters: only the edited card is written anew, every other character as read, the mark too", async () => {
    const text =
      "# Mixed\r\n\r\nintro\0line\r\n## Todo\r\n\r\n### Nul\0card\r\n\r\nbody\0 with nul\r\nsecond\r\n\r\n" +
      "### Edit me\n\n## Done \u00e9\u{1F7E9}\r\n\r\n### Old\r\n";
    const file = join(dir, "mixed.md");
    writeFileSync(file, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, "utf8")]));
    await open(file);
    assert.equal(await app.eval("return corvelTestHooks.query.source();"), text, "the text as read");
    await renameCard("Edit me", "!");
    const saved = withTitle(text, "Edit me", "Edit me!");
    const expected = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(saved, "utf8")]);
    await eventually(() => readFileSync(file).equals(expected), { what: "the saved bytes" });
    // The mark is written back; everything else stays as read, NULs and
    // CRLFs included, but for the edited card, written with the file's line
    // end (CRLF, the majority) in place of its LFs.
    assert.equal(saved, text.replace("### Edit me\n\n", "### Edit me!\r\n\r\n"));
    // The page takes the saved text (without the mark, as reading gives
    // it) once the write's answer reaches it, which can be after the file
    // is on disk.
    await app.waitFor(`return corvelTestHooks.query.source() === ${JSON.stringify(saved)};`);
    // A second save, whose base names the mark, lands too.
    await renameCard("Edit me!", "!");
    const again = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(withTitle(text, "Edit me", "Edit me!!"), "utf8")]);
    await eventually(() => readFileSync(file).equals(again), { what: "the second save" });
  });

  test("bytes that are not UTF-8: the file is never written over; a copy keeps the edits; a clean file saves again", async () => {
    const file = join(dir, "latin1.md");
    const bytes = Buffer.concat([
      Buffer.from("# Caf"),
      Buffer.from([0xe9]), // Latin-1 e acute
      Buffer.from("\n\n## Todo\n\n### Na"),
      Buffer.from([0xef, 0x76, 0x65]), // "\xefve"
      Buffer.from("\n\nlone "),
      Buffer.from([0x80, 0xc0, 0xaf, 0xe2, 0x82]),
      Buffer.from(" end\n\n### Edit me\n\n"),
    ]);
    writeFileSync(file, bytes);
    await open(file);
    assert.match(await app.eval("return corvelTestHooks.query.source();"), /Caf\ufffd\n/);
    await renameCard("Edit me", " now");
    await app.waitFor('return document.getElementById("status_bar").className === "error";');
    assert.equal((await statusLine(app)).text, `Not saved: ${file} holds bytes that are not UTF-8 text, and saving would replace them. Save a copy with Ctrl+Shift+S to keep your changes.`);
    await app.savesSettled();
    assert.ok(readFileSync(file).equals(bytes), "the file was written over");
    assert.equal(
      await app.eval('return [...document.querySelectorAll("#board .card")].at(-1).getAttribute("data-title");'),
      "Edit me now",
      "the board lost the edit",
    );

    // Save a copy, as the message says (the name comes from a stand-in for
    // the file chooser): the copy holds the edit and becomes the opened file.
    const copy = join(dir, "latin1-copy.md");
    await app.eval(`await corvelTestHooks.act.saveCopy(${JSON.stringify(copy)});`);
    await app.fileOpened(copy);
    assert.ok(readFileSync(copy, "utf8").includes("### Edit me now\n"));
    assert.ok(readFileSync(file).equals(bytes));

    // Once another program has made the file clean, it is saved as any other.
    const clean = "# Cafe\n\n## Todo\n\n### Edit me\n\n";
    writeFileSync(file, clean);
    await open(file);
    await renameCard("Edit me", "!");
    await eventually(() => readFileSync(file, "utf8") === "# Cafe\n\n## Todo\n\n### Edit me!\n\n", { what: "the clean save" });
    assert.equal(app.proc.exitCode, null);
  });

  test("a 100 MB board opens, an edit saves, and nothing else changes", async () => {
    const file = join(dir, "huge.md");
    // A long header of notes and a long description, so the board stays a
    // handful of elements while the text is large.
    const line = "- a note with ünïcödé and 🟩 that fills the header of this board\n";
    const header = "# Huge\n\n" + line.repeat(Math.ceil(60_000_000 / Buffer.byteLength(line)));
    const description = "x".repeat(79) + "\n";
    const text = header + "## Todo\n\n### Long\n\n" + description.repeat(500_000) + "\n### Edit me\n\n";
    writeFileSync(file, text);
    assert.ok(statSync(file).size >= 100_000_000);
    await open(file);
    assert.equal(await app.eval("return corvelTestHooks.query.source().length;"), text.length);
    await renameCard("Edit me", "!");
    const expected = withTitle(text, "Edit me", "Edit me!");
    await eventually(() => statSync(file).size === Buffer.byteLength(expected) && readFileSync(file, "utf8") === expected, {
      what: "the saved 100 MB",
      timeout: 120000,
      interval: 500,
    });
    assert.equal(app.proc.exitCode, null);
    assert.notEqual((await statusLine(app)).type, "error");
  });
});
