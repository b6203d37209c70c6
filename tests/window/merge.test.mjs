// Another program changes the board's file while the board has changes of
// its own on the way, in the real window with real keys and pointer: at
// moments through the autosave's wait, and just before the edits that save
// at once. Nothing is lost: changes to different cards both reach the file,
// and where both changed the same card the board's change is in the file and
// the other program's text is one undo away.

import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { eventually, withApp } from "./harness.mjs";

const OUTSIDE = "from elsewhere";
const CONFLICT = "Another program changed the same card; undo brings its version back";
const DELETED = "Another program changed a card deleted here; it stays deleted, and undo brings that program's version back";
// What the status line may say where the board's change kept the other's
// out: which one depends on what the board had done when the file changed.
const KEPT_OUT = [
  CONFLICT,
  DELETED,
  "Another program deleted a card changed here; it stays, and undo brings that program's version back",
  "Another program's change could not be merged with the board's: the board's is kept; undo brings the other version back",
];

describe("outside changes meeting the board's own", () => {
  let desktop;
  let app;
  let file;
  let round;
  withApp((d, a) => ([desktop, app] = [d, a]));

  const board = (n) =>
    `# Merge ${n}\n\n## Todo\n\n### Alpha\n\nalpha notes\n\n### Beta\n\nbeta notes\n\n## Done\n\n### Gamma\n\ngamma notes\n\n`;

  // A board of its own for each case, so that opening it draws it anew.
  async function freshBoard() {
    ({ file, round } = await app.freshBoard(board, { name: "merge" }));
  }
  beforeEach(freshBoard);

  const read = () => readFileSync(file, "utf8");
  // The other program: reads the file as it is now, changes one card's
  // notes, and writes it back, in place or by renaming a new file onto it
  // as most editors do. Returns the text it wrote.
  let renames = 0;
  function otherProgramEdits(notes) {
    const text = read().replace(notes, `${notes}, ${OUTSIDE}`);
    if (renames++ % 2 === 0) writeFileSync(file, text);
    else {
      writeFileSync(file + ".new", text);
      renameSync(file + ".new", file);
    }
    return text;
  }
  const focus = (selector) => app.eval(`document.querySelector(${JSON.stringify(selector)}).focus();`);
  const boardText = () => app.eval("return corvelTestHooks.query.boardText();");

  // Once the file holds the board's change and the board shows the file,
  // with nothing pending: both changes in the file, or, where both changed
  // the same card, the other program's text one undo away.
  async function nothingLost(what, boardChanged, written, sameCard) {
    await eventually(async () => boardChanged(read()) && (await boardText()) === read(), { what: `${what}: the board's change on disk`, timeout: 20000 });
    await app.savesSettled();
    const text = read();
    assert.equal(await boardText(), text, `${what}: the board shows the file`);
    if (text.includes(OUTSIDE)) return "merged";
    assert.ok(sameCard, `${what}: the other program's change to another card is in the file:\n${text}`);
    const history = await app.eval(`return corvelTestHooks.query.historyOf(${JSON.stringify(file)});`);
    assert.equal(history.versions[history.index - 1], written, `${what}: the other program's text is the version before`);
    const status = await app.eval('return document.getElementById("status_bar").textContent;');
    if (what.startsWith("a delete")) assert.equal(status, DELETED, what);
    else assert.ok(KEPT_OUT.includes(status), `${what}: ${status}`);
    if (await app.eval('return document.getElementById("editorModalWindow").open;')) await app.key("Escape");
    await app.key("ctrl+z");
    await app.waitFor(`return corvelTestHooks.query.boardText() === ${JSON.stringify(written)};`);
    // The step is written like any change: the file holds the other
    // program's text again.
    await eventually(() => read() === written, { what: `${what}: the undone merge on disk` });
    return "kept one undo away";
  }

  test("typing into a card, the other program's change lands at any moment before the autosave", async () => {
    const outcomes = [];
    // [ms after the last key, same card]
    const rows = [0, 50, 150, 190, 250, 1000, 1900, 1990].flatMap((ms) => [
      [ms, false],
      [ms, true],
    ]);
    for (const [ms, sameCard] of rows) {
      const what = `${ms} ms, ${sameCard ? "same card" : "another card"}`;
      if (outcomes.length > 0) await freshBoard();
      await app.click('#board .card[data-title="Alpha"]');
      await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
      await app.key("End");
      await app.type(" typed");
      await sleep(ms);
      const written = otherProgramEdits(sameCard ? "alpha notes" : "gamma notes");
      const outcome = await nothingLost(what, (text) => text.includes("### Alpha typed\n"), written, sameCard);
      outcomes.push(`${what}: ${outcome}`);
    }
    console.log(outcomes.join("\n"));
  });

  const xclipIn = (text) =>
    spawnSync("xclip", ["-selection", "clipboard", "-i"], { env: desktop.env, input: text, stdio: ["pipe", "ignore", "ignore"] });

  // [name, does the edit with the other program's write just before it,
  //  the board's change as seen in the file]
  const edits = [
    [
      "a colour toggle",
      async (other) => {
        await focus('#board .card[data-title="Alpha"]');
        const written = other();
        await app.key("1");
        return written;
      },
      (text) => /### Alpha \S+\n/u.test(text),
    ],
    [
      "a delete",
      async (other) => {
        await focus('#board .card[data-title="Alpha"]');
        const written = other();
        await app.chord("ctrl", "Delete");
        return written;
      },
      (text) => !text.includes("### Alpha"),
    ],
    [
      "a drag's end",
      async (other) => {
        const from = await app.center('#board .card[data-title="Alpha"]');
        const gamma = await app.center('#board .card[data-title="Gamma"]');
        const to = { x: gamma.x, y: gamma.y + 6 };
        await app.followPointer();
        await app.pressAt(from);
        await desktop.glide(from, { x: from.x + 8, y: from.y + 8 }, { steps: 4, stepMs: 30 });
        await desktop.glide({ x: from.x + 8, y: from.y + 8 }, to, { steps: 20, stepMs: 30 });
        await app.pointerSeenAt(to);
        const written = other();
        await desktop.xdotool("mouseup", 1);
        return written;
      },
      (text) => /## Done\n\n### Gamma\n\ngamma notes[^#]*### Alpha\n/.test(text),
    ],
    [
      "a paste",
      async (other) => {
        xclipIn("### Pasted card\n");
        await focus('#board .card[data-title="Alpha"]');
        const written = other();
        await app.chord("ctrl", "v");
        return written;
      },
      (text) => text.includes("### Pasted card\n"),
    ],
    [
      "Ctrl+S",
      async (other) => {
        await app.click('#board .card[data-title="Alpha"]');
        await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
        await app.key("End");
        await app.type(" saved");
        const written = other();
        await app.key("ctrl+s");
        return written;
      },
      (text) => text.includes("### Alpha saved\n"),
    ],
  ];

  for (const [name, act, boardChanged] of edits) {
    test(`the other program writes just before ${name}`, async () => {
      const outcomes = [];
      for (const sameCard of [false, true]) {
        if (sameCard) await freshBoard();
        const written = await act(() => otherProgramEdits(sameCard ? "alpha notes" : "gamma notes"));
        outcomes.push(`${sameCard ? "same card" : "another card"}: ${await nothingLost(`${name}, ${sameCard ? "same card" : "another card"}`, boardChanged, written, sameCard)}`);
      }
      console.log(`${name}: ${outcomes.join(", ")}`);
    });
  }

  test("a revert shows: the board writes A, another program B, then A again", async () => {
    await app.click('#board .card[data-title="Beta"]');
    await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
    await app.key("End");
    await app.type(" A");
    await app.key("ctrl+s");
    await eventually(() => read().includes("### Beta A\n"));
    await app.key("Escape");
    await app.savesSettled();
    const a = read();
    const b = a.replace("### Beta A", "### Beta B");
    writeFileSync(file, b);
    await app.waitFor(`return corvelTestHooks.query.boardText() === ${JSON.stringify(b)};`);
    writeFileSync(file, a);
    await app.waitFor(`return corvelTestHooks.query.boardText() === ${JSON.stringify(a)};`);
    assert.equal(await app.eval("return corvelTestHooks.query.source();"), a);
    // One version for each outside change.
    const history = await app.eval(`return corvelTestHooks.query.historyOf(${JSON.stringify(file)}).versions;`);
    assert.deepEqual(history.slice(-3), [a, b, a]);
  });

  test("two cards with one title: the editor stays on the second through an outside change", async () => {
    const twins = `# Twins ${round}\n\n## Todo\n\n### Task\n\none\n\n### Task\n\ntwo\n\n### Other\n\nother notes\n\n`;
    writeFileSync(file, twins);
    await app.waitFor(`return corvelTestHooks.query.boardText() === ${JSON.stringify(twins)};`);
    // The list title is its first button, so the second card is the third.
    await app.click("#board section button.card:nth-of-type(3)");
    await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
    assert.equal(await app.eval('return corvelTestHooks.query.editingCard().getAttribute("data-description").trim();'), "two");
    // Another card edited, and one added on top, so that the second Task is
    // now the third card.
    const outside = twins.replace("other notes", `other notes, ${OUTSIDE}`).replace("## Todo\n\n", "## Todo\n\n### Added on top\n\n");
    writeFileSync(file, outside);
    await app.waitFor(`return corvelTestHooks.query.boardText() === ${JSON.stringify(outside)};`);
    assert.deepEqual(
      await app.eval(`const card = corvelTestHooks.query.editingCard();
        return [document.getElementById("editorModalWindow").open, card.isConnected,
          [...document.querySelectorAll("#board .card")].indexOf(card), card.getAttribute("data-description").trim()];`),
      [true, true, 2, "two"],
    );
    await app.key("End");
    await app.type(" second");
    await app.key("Return");
    await eventually(() => read() === outside.replace("### Task\n\ntwo", "### Task second\n\ntwo"), { what: "the second Task retitled on disk" });
  });
});
