// A save changes only what the user changed, seen on disk through real
// input: a file with CRLF line ends, a fenced block holding heading lines and
// no final line end is left alone by looking at a card, and a dragged card
// moves its own lines and nothing else; an edit and its undo.

import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, withApp } from "./harness.mjs";

// The card "Write tests" is small and the block it is dragged past is large,
// so that a line diff can only show the card's own lines as moved.
const WRITE_TESTS = "### Write tests\r\n- one   \r\n\r\n";
const TEXT =
  "# Release notes\r\n\r\nKept as it is.  \r\n\r\n" +
  "## Backlog\r\n\r\n" +
  WRITE_TESTS +
  "### Parse fences\r\nExample:\r\n\r\n```md\r\n## Not a list\r\n### Not a card\r\n##\r\n```\r\n\r\n\r\n" +
  "## Done\r\n" +
  "### Shipped\r\nlast line without end";

describe("a save writes back what it read but for the change", () => {
  let desktop;
  let app;
  let file;
  let text;
  let round;
  withApp((d, a) => ([desktop, app] = [d, a]));
  beforeEach(async () => {
    // A text of its own each time: a file whose text the board shows
    // already is drawn without a version of its own in the history.
    ({ file, text, round } = await app.freshBoard((n) => TEXT.replace("# Release notes", `# Release notes ${n}`), {
      name: "faithful",
    }));
    // Far in the past, so that any write shows in the modification time.
    utimesSync(file, new Date("2001-02-03T04:05:06Z"), new Date("2001-02-03T04:05:06Z"));
  });

  const lists = () =>
    app.eval(`return [...document.querySelectorAll("#board section")].map((s) =>
      [...s.querySelectorAll(".list-title, .card")].map((b) => b.getAttribute("data-title")).join(","));`);

  test("a card opened with a click, saved with Ctrl+S and closed with Escape leaves the file's bytes and time alone", async () => {
    // The fence's heading lines are description, not lists or cards.
    assert.deepEqual(await lists(), ["Backlog,Write tests,Parse fences", "Done,Shipped"]);
    const before = statSync(file).mtimeMs;
    await app.click('#board .card[data-title="Parse fences"]');
    await app.waitFor('return document.getElementById("editorModalWindow").open && document.activeElement?.id === "editorModalWindow_title";');
    // Ctrl+S with the editor open takes the fields into the card: the text
    // area holds the description with LFs for its CRLFs, which is no edit.
    await app.key("ctrl+s");
    await app.savesSettled();
    await app.key("Escape");
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    // Leaving the fields saves; that save has found nothing to write.
    await app.savesSettled();
    assert.equal(await app.eval("return corvelTestHooks.query.boardText();"), text);
    assert.ok(readFileSync(file).equals(Buffer.from(text)), "the file's bytes");
    assert.equal(statSync(file).mtimeMs, before, "the file was not written");
  });

  test("an edit rewrites its card alone; undo brings back the file's exact bytes", async () => {
    await app.click('#board .card[data-title="Shipped"]');
    await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
    await app.key("End");
    await app.type(" now");
    await app.key("Return");
    // The edited card is written by the rules, with the file's CRLF and
    // still without a final line end; the rest stays as read.
    const edited = text.replace("### Shipped\r\n", "### Shipped now\r\n\r\n");
    await eventually(() => readFileSync(file, "utf8") === edited, { what: "the edit on disk" });
    // Undo redraws the text as read, which the file does not hold yet: it is
    // written at once although it equals the text drawn.
    await app.key("ctrl+z");
    await app.waitFor(`return corvelTestHooks.query.source() === ${JSON.stringify(text)};`);
    await eventually(() => readFileSync(file).equals(Buffer.from(text)), { what: "the bytes as read" });
    // Undo may put an editor back; it is left alone here.
    if (await app.eval('return document.getElementById("editorModalWindow").open;')) {
      await app.key("Escape");
      await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    }
  });

  test("a card dragged to another list changes only its own lines", async () => {
    const from = await app.center('#board .card[data-title="Write tests"]');
    // Above the vertical midpoint of "Shipped": the card lands before it.
    const shipped = await app.center('#board .card[data-title="Shipped"]');
    const to = { x: shipped.x, y: shipped.y - 5 };
    // Pressed first where the page sees the press, then glided with the
    // button held, as drag.test.mjs does.
    await app.followPointer();
    await app.pressAt(from);
    await desktop.glide(from, { x: from.x + 8, y: from.y + 8 }, { steps: 4, stepMs: 30 });
    await desktop.glide({ x: from.x + 8, y: from.y + 8 }, to, { steps: 20, stepMs: 30 });
    await app.pointerSeenAt(to);
    await desktop.xdotool("mouseup", 1);
    await app.waitFor('return !document.querySelector(".dragged");');
    assert.deepEqual(await lists(), ["Backlog,Parse fences", "Done,Write tests,Shipped"]);

    const moved = text.replace(WRITE_TESTS, "").replace("## Done\r\n", "## Done\r\n" + WRITE_TESTS);
    await eventually(() => readFileSync(file, "utf8") === moved, { what: "the card's move on disk" });

    // The same as a line diff: the card's three lines out of one place and
    // into another, and nothing else; CRLFs and the missing final line end
    // are untouched.
    const old = join(desktop.home, `faithful-${round}.old.md`);
    writeFileSync(old, text);
    let numstat;
    try {
      numstat = execFileSync("git", ["diff", "--no-index", "--numstat", old, file], { encoding: "utf8" });
    } catch (error) {
      // git diff answers 1 when the files differ.
      if (error.status !== 1) throw error;
      numstat = error.stdout;
    }
    const [added, removed] = numstat.trim().split(/\s+/).map(Number);
    assert.deepEqual([added, removed], [3, 3], numstat);
  });
});

// A changelog as a well-known project keeps it (tests/page/corpus/SOURCES.md
// names it): looking at a card in the real editor writes nothing.
test("a real changelog: a card opened with a click and closed with Escape leaves the file alone", async (t) => {
  const { startDesktop, launch } = await import("./harness.mjs");
  const desktop = await startDesktop();
  t.after(() => desktop.close());
  const file = join(desktop.home, "CHANGELOG.md");
  const text = readFileSync(new URL("../page/corpus/keep-a-changelog-CHANGELOG.md", import.meta.url));
  writeFileSync(file, text);
  utimesSync(file, new Date("2001-02-03T04:05:06Z"), new Date("2001-02-03T04:05:06Z"));
  const before = statSync(file).mtimeMs;
  const app = await launch(desktop, { args: [file] });
  await app.fileOpened(file, { timeout: 30000 });
  const card = '#board section:nth-of-type(2) .card[data-title="Fixed"]';
  await app.click(card);
  await app.waitFor('return document.getElementById("editorModalWindow").open;');
  await app.key("Escape");
  await app.waitFor('return !document.getElementById("editorModalWindow").open;');
  await app.savesSettled();
  assert.ok(readFileSync(file).equals(text), "the file's bytes");
  assert.equal(statSync(file).mtimeMs, before, "the file was not written");
});
