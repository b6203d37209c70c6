// Moving cards and lists with Alt and the arrow keys, pressed as real keys
// through XTest: the file on disk after each move, the element that keeps
// the focus, and one undo (then a save) giving the file back its text.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, launch, startDesktop } from "./harness.mjs";

// [title, cards] per list, as the file holds them.
const LISTS = [
  ["To do", ["A1", "A2", "A3"]],
  ["Doing", ["B1", "B2"]],
  ["Done", ["C1", "C2", "C3", "C4"]],
];

const boardText = (lists) =>
  lists.map(([title, cards]) => `## ${title}\n\n${cards.map((card) => `### ${card}\n\n`).join("")}`).join("");

const BOARD = boardText(LISTS);

// The board with changes: `cards` gives new card orders by list title,
// `order` a new order of the lists.
function changed({ cards = {}, order } = {}) {
  const lists = LISTS.map(([title, list]) => [title, cards[title] ?? list]);
  return boardText(order ? order.map((title) => lists.find(([t]) => t === title)) : lists);
}

const focusOn = (kind, title) =>
  kind === "card" ? `#board .card[data-title="${title}"]` : `#board .list-title[data-title="${title}"]`;

// [what, focus, keys, board after (null: unchanged), focus after]
const CASES = [
  ["first card down", ["card", "A1"], ["Down"], changed({ cards: { "To do": ["A2", "A1", "A3"] } })],
  ["middle card up", ["card", "A2"], ["Up"], changed({ cards: { "To do": ["A2", "A1", "A3"] } })],
  ["middle card down", ["card", "C2"], ["Down"], changed({ cards: { Done: ["C1", "C3", "C2", "C4"] } })],
  ["last card up", ["card", "C4"], ["Up"], changed({ cards: { Done: ["C1", "C2", "C4", "C3"] } })],
  ["first card right, to the same place", ["card", "A1"], ["Right"], changed({ cards: { "To do": ["A2", "A3"], Doing: ["A1", "B1", "B2"] } })],
  ["middle card right, to the same place", ["card", "A2"], ["Right"], changed({ cards: { "To do": ["A1", "A3"], Doing: ["B1", "A2", "B2"] } })],
  ["last card right, into a shorter list: last", ["card", "A3"], ["Right"], changed({ cards: { "To do": ["A1", "A2"], Doing: ["B1", "B2", "A3"] } })],
  ["middle card left", ["card", "B2"], ["Left"], changed({ cards: { "To do": ["A1", "B2", "A2", "A3"], Doing: ["B1"] } })],
  ["last card left, into a shorter list: last", ["card", "C4"], ["Left"], changed({ cards: { Doing: ["B1", "B2", "C4"], Done: ["C1", "C2", "C3"] } })],
  ["first list right", ["list", "To do"], ["Right"], changed({ order: ["Doing", "To do", "Done"] })],
  ["last list left", ["list", "Done"], ["Left"], changed({ order: ["To do", "Done", "Doing"] })],
  ["two quick moves are one undo step", ["card", "A1"], ["Down", "Down"], changed({ cards: { "To do": ["A2", "A3", "A1"] } })],
  ["edge: first card up", ["card", "A1"], ["Up"], null],
  ["edge: last card down", ["card", "C4"], ["Down"], null],
  ["edge: card in the first list left", ["card", "A2"], ["Left"], null],
  ["edge: card in the last list right", ["card", "C3"], ["Right"], null],
  ["edge: first list left", ["list", "To do"], ["Left"], null],
  ["edge: last list right", ["list", "Done"], ["Right"], null],
  ["lists do not move up or down", ["list", "Doing"], ["Up", "Down"], null],
];

describe("moving cards and lists with Alt and the arrow keys", () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await startDesktop();
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  const query = (name) => app.eval(`return corvelTestHooks.query.${name}();`);
  const nextFrames = "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));";
  const focus = (selector) => app.eval(`document.querySelector(${JSON.stringify(selector)}).focus();`);
  // A file of its own per case: its history starts at the board.
  let files = 0;
  async function openBoard(text = BOARD) {
    const file = join(desktop.home, `moves-${++files}.md`);
    writeFileSync(file, text);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.fileOpened(file);
    return file;
  }
  const closeBoard = (file) => app.eval(`corvelTestHooks.act.closeFile(${JSON.stringify(file)});`);
  const altKeys = async (keys) => {
    for (const key of keys) await app.handled("keyup", () => app.chord("alt", key), { key: `Arrow${key}` });
  };

  for (const [what, [kind, title], keys, expected] of CASES) {
    test(what, async () => {
      const file = await openBoard();
      try {
        await focus(focusOn(kind, title));
        const scrolled = () =>
          app.eval(`${nextFrames} return [document.getElementById("board").scrollLeft,
            ...[...document.querySelectorAll("#board section")].map((s) => s.scrollTop)];`);
        const scrolledBefore = await scrolled();
        await altKeys(keys);
        await app.savesSettled();
        assert.deepEqual(await query("focused"), { [kind]: title });
        if (expected === null) {
          assert.equal(readFileSync(file, "utf8"), BOARD);
          assert.equal(await query("source"), BOARD);
          assert.equal(await query("boardText"), BOARD);
          assert.deepEqual(await scrolled(), scrolledBefore, "nothing scrolled");
          return;
        }
        await eventually(() => readFileSync(file, "utf8") === expected, { what: "the moved board on disk" });
        await app.waitFor(`return document.getElementById("status_bar").firstChild?.textContent === ${JSON.stringify(kind === "card" ? "Card moved" : "List moved")};`);
        // The moved element is in sight, inside its list and the board.
        const inView = await app.eval(`${nextFrames} const e = document.activeElement, r = e.getBoundingClientRect();
          const boxes = [e.closest("section"), document.getElementById("board")].map((b) => b.getBoundingClientRect());
          return boxes.every((b) => r.top >= b.top - 1 && r.bottom <= b.bottom + 1 && r.left >= b.left - 1 && r.right <= b.right + 1);`);
        assert.ok(inView, "the moved element is in view");
        await app.chord("ctrl", "z");
        await app.waitFor(`return corvelTestHooks.query.source() === ${JSON.stringify(BOARD)};`);
        await app.chord("ctrl", "s");
        await eventually(() => readFileSync(file, "utf8") === BOARD, { what: "the undone board on disk" });
      } finally {
        await closeBoard(file);
      }
    });
  }

  test("a moved element stays in view: a list carried past the window's edge, a card to the top of a long list scrolled to its foot", async () => {
    const many = Array.from({ length: 8 }, (_, i) => [`List ${i + 1}`, [`Card ${i + 1}`]]);
    many[1][1] = Array.from({ length: 40 }, (_, i) => `Long ${i + 1}`);
    const text = boardText(many);
    const file = await openBoard(text);
    const inView = () =>
      app.eval(`${nextFrames} const r = document.activeElement.getBoundingClientRect();
        return r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;`);
    await focus(focusOn("list", "List 1"));
    await altKeys(["Right", "Right", "Right", "Right", "Right", "Right"]);
    await app.savesSettled();
    assert.deepEqual(await query("focused"), { list: "List 1" });
    assert.ok(await inView(), "the moved list is in view");
    await eventually(() => readFileSync(file, "utf8").endsWith("## List 1\n\n### Card 1\n\n## List 8\n\n### Card 8\n\n"));

    await focus(focusOn("card", "Long 40"));
    await focus(focusOn("card", "Card 3"));
    await altKeys(["Left"]);
    await app.savesSettled();
    assert.deepEqual(await query("focused"), { card: "Card 3" });
    assert.ok(await inView(), "the moved card is in view");
    await closeBoard(file);
  });

  test("not in the editor nor in a text field, and Alt+arrow never moves the focus as the arrow would", async () => {
    const file = await openBoard();
    await focus("#search");
    await altKeys(["Right", "Down"]);
    assert.deepEqual(await query("focused"), { id: "search" });
    // The plain arrow does move it: the case above is not vacuous.
    await app.handled("keyup", () => app.key("Right"), { key: "ArrowRight" });
    assert.deepEqual(await query("focused"), { list: "To do" });

    await app.click(focusOn("card", "B1"));
    await app.waitFor('return document.getElementById("editorModalWindow").open;');
    await altKeys(["Down", "Left"]);
    await app.key("Escape");
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    await app.savesSettled();
    assert.equal(readFileSync(file, "utf8"), BOARD);
    await closeBoard(file);
  });
});
