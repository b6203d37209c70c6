// Real Markdown files (tests/page/corpus, sources in SOURCES.md there) read
// as boards: their lists and cards are CommonMark's headings, a save without
// edits writes every byte back, and moving a card or a list changes only its
// own lines.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { parseBoard, serializeBoard } from "../../../page/src/rules/board.js";
import { cardPlaces, lineDiff, linesOf, moveCard, moveList } from "../board_helpers.mjs";
import { commonmarkReading, headingDisagreements } from "../commonmark_check.mjs";

const dir = new URL("../corpus/", import.meta.url);
const files = readdirSync(dir).filter((name) => name.endsWith(".md") && name !== "SOURCES.md").sort();
const read = (text) => parseBoard(text).board;
// Whether a text holds a block that nothing closes (a fence, a comment).
// Such a line opens nothing where it stands, but moved above another one it
// pairs with that one, and the next reading joins what lies between into
// one item.
const unclosedBlock = (text) => commonmarkReading(text).unclosedFrom !== Infinity;
const titles = (board) => board.lists.map((list) => [list.title, list.cards.map((card) => card.title)]);

describe("the corpus", () => {
  test("holds at least thirty files", () => assert.ok(files.length >= 30, `${files.length} files`));

  for (const name of files) {
    const text = readFileSync(new URL(name, dir), "utf8");

    test(`${name}: every list and card is a CommonMark heading, and every heading at the margin a list or card`, () => {
      assert.deepEqual(headingDisagreements(text), []);
    });

    test(`${name}: a save without edits writes the file back byte for byte`, () => {
      assert.equal(serializeBoard(read(text)), text);
    });

    test(`${name}: moving a card or a list changes only its own lines`, () => {
      const reference = read(text);
      const check = (own, board, what) => {
        const after = serializeBoard(board);
        const { removed, added } = lineDiff(text, after);
        assert.ok(removed <= own + 1 && added <= own + 1, `${what}: ${removed} removed, ${added} added, ${own} own lines`);
        // And the text read again is the board as moved.
        if (!unclosedBlock(text)) {
          assert.deepEqual(titles(read(after)), titles(board), what);
          assert.deepEqual(headingDisagreements(after), [], what);
        }
      };
      for (const place of cardPlaces(reference)) {
        const board = read(text);
        const last = board.lists.length - 1;
        const card = moveCard(board, place, last, board.lists[last].cards.length);
        check(linesOf(card.raw), board, `card ${place} to the end`);
      }
      reference.lists.forEach((list, i) => {
        const board = read(text);
        moveList(board, i, 0);
        check(linesOf([list, ...list.cards].map((item) => item.raw).join("")), board, `list ${i} to the front`);
      });
    });
  }
});
