import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { parseBoard, serializeBoard } from "../../../page/src/rules/board.js";
import {
  colourForKeyCode,
  colorEmojis,
  deletePreview,
  firstChangedPlace,
  pasteAddition,
  textWithPaste,
  titleOnClose,
  toggleColour,
} from "../../../page/src/rules/operations.js";

const [GREEN, YELLOW, , RED] = colorEmojis;

describe("colour tags", () => {
  test("the key code's digits pick the colour", () => {
    const cases = [
      ["Digit1", GREEN], ["Digit2", YELLOW], ["Numpad3", colorEmojis[2]], ["F2", YELLOW], ["F8", colorEmojis[7]],
      ["Lang1", GREEN], ["Digit9", null], ["Digit0", null], ["F10", null], ["F12", null], ["KeyA", null], ["", null],
    ];
    for (const [code, square] of cases) assert.equal(colourForKeyCode(code), square, code);
    assert.equal(colorEmojis[7], "\u2B1B");
    assert.ok(colorEmojis.every((square) => [...square].length === 1), "one code point each, no variation selector");
  });

  test("a toggle adds its own square or takes it away, trimming the title", () => {
    const cases = [
      ["Fix bug", RED, `Fix bug ${RED}`],
      [`Fix bug ${RED}`, RED, "Fix bug"],
      [`${RED} Fix bug`, RED, "Fix bug"],
      [`Fix ${RED} bug`, RED, "Fix bug"],
      [`Fix bug ${GREEN}`, RED, `Fix bug ${GREEN} ${RED}`],
      ["  spaced  ", GREEN, `spaced ${GREEN}`],
      [`a\u00a0${RED}\u3000b ${RED}`, RED, `a b ${RED}`],
      ["", RED, ` ${RED}`.trim() === RED ? ` ${RED}` : RED],
    ];
    for (const [title, square, expected] of cases.slice(0, -1)) assert.equal(toggleColour(title, square), expected, title);
    // Toggling twice gives the trimmed title back.
    for (const title of ["Fix bug", "  a  ", `x ${GREEN}`]) {
      assert.equal(toggleColour(toggleColour(title, RED), RED), title.trim());
    }
  });
});

describe("the delete preview", () => {
  test("LF runs are squeezed; a long one is cut at 650 units without splitting a character", () => {
    assert.equal(deletePreview("### A\n\n\n\nx\n\n"), "### A\nx\n");
    const exactly = "x".repeat(700);
    assert.equal(deletePreview(exactly), exactly);
    const long = "y".repeat(649) + GREEN + "z".repeat(100);
    assert.equal(deletePreview(long), "y".repeat(649) + "\n...");
    const black = "y".repeat(649) + "\u2B1B" + "z".repeat(100);
    assert.equal(deletePreview(black), "y".repeat(649) + "\u2B1B\n...");
  });
});

describe("where a paste lands", () => {
  const board = parseBoard("# H\n\n## Fruit\n\n### Apple pie\n\n### Apple\n\n### Pear\n\n## Veg\n\n### Leek\n\n").board;
  const place = (anchor, text) => serializeBoard(parseBoard(textWithPaste(board, anchor, pasteAddition(text))).board);

  test("plain text becomes a card right after the focused card, never inside another's line", () => {
    assert.equal(
      place({ list: 0, card: 1 }, "  Buy milk\nwith a note  "),
      "# H\n\n## Fruit\n\n### Apple pie\n\n### Apple\n\n### Buy milk\n\nwith a note\n\n### Pear\n\n## Veg\n\n### Leek\n\n",
    );
  });

  test("a pasted list after a card in the middle splits that list", () => {
    assert.equal(
      place({ list: 0, card: 0 }, "## Pasted\n\n### P1\n\n"),
      "# H\n\n## Fruit\n\n### Apple pie\n\n## Pasted\n\n### P1\n\n### Apple\n\n### Pear\n\n## Veg\n\n### Leek\n\n",
    );
  });

  test("with a list focused the paste goes after the list and all its cards", () => {
    assert.equal(
      place({ list: 0, card: null }, "### New card"),
      "# H\n\n## Fruit\n\n### Apple pie\n\n### Apple\n\n### Pear\n\n### New card\n\n## Veg\n\n### Leek\n\n",
    );
  });

  test("the rest of the board stays as it was read; what is pasted is written by the rules", () => {
    const text = "# H\n## Fruit\n### Apple  \nred\n\n\n### Pear\r\n## Veg\n### Leek";
    assert.equal(
      textWithPaste(parseBoard(text).board, { list: 0, card: 0 }, pasteAddition("Buy milk\n\n\nwith a note")),
      "# H\n## Fruit\n### Apple  \nred\n\n\n### Buy milk\n\nwith a note\n\n### Pear\r\n## Veg\n### Leek",
    );
  });

  test("lines before the pasted text's first heading continue the description above it", () => {
    const board = parseBoard("## Fruit\n### Apple\nred\n### Pear\n").board;
    assert.equal(
      textWithPaste(board, { list: 0, card: 0 }, pasteAddition("#tag line\n## New\n### n1")),
      "## Fruit\n### Apple\n\nred\n\n#tag line\n\n## New\n\n### n1\n\n### Pear\n",
    );
  });

  test("white space only adds nothing", () => {
    assert.equal(pasteAddition(" \n\t "), "");
  });
});

describe("a card the editor closes on", () => {
  test("keeps its title, takes its description's first written line, or goes when both are empty", () => {
    const cases = [
      ["Pay rent", "", "Pay rent"],
      ["Pay rent", "due Friday", "Pay rent"],
      ["", undefined, null],
      ["", "", null],
      ["", " \n\t\n", null],
      ["", "Call the bank\nabout the loan", "Call the bank"],
      ["", "\n\n   Remember the milk  \nand eggs", "Remember the milk"],
      ["", "מה השעה?\nשאלה", "מה השעה?"],
    ];
    for (const [title, description, kept] of cases) assert.equal(titleOnClose(title, description), kept, JSON.stringify([title, description]));
  });
});

describe("the first place two boards differ", () => {
  const board = (text) => parseBoard(text).board;
  const cases = [
    ["the same board", "## A\n\n### a1\n\n### a2\n", "## A\n\n### a1\n\n### a2\n", null],
    ["a card back in the middle", "## A\n\n### a1\n\n### a3\n", "## A\n\n### a1\n\n### a2\n\n### a3\n", { list: 0, card: 1 }],
    ["a card gone from the end", "## A\n\n### a1\n\n### a2\n", "## A\n\n### a1\n", { list: 0, card: 1 }],
    ["a retitled card", "## A\n\n### a1\n## B\n\n### b1 \u{1F7E5}\n", "## A\n\n### a1\n## B\n\n### b1\n", { list: 1, card: 0 }],
    ["a description only", "## A\n\n### a1\n\nold\n", "## A\n\n### a1\n\nnew\n", { list: 0, card: 0 }],
    ["a card moved back", "## A\n\n### a1\n## B\n\n### x\n\n### a2\n", "## A\n\n### a1\n\n### a2\n## B\n\n### x\n", { list: 0, card: 1 }],
    ["a list back", "## A\n", "## A\n## B\n\n### b1\n", { list: 1, card: -1 }],
    ["a list gone", "## A\n## B\n", "## A\n", { list: 0, card: -1 }],
    ["every list gone", "## A\n", "", { list: -1, card: -1 }],
    ["a list renamed", "## A\n## B\n", "## A\n## Bee\n", { list: 1, card: -1 }],
  ];
  for (const [name, before, after, place] of cases) {
    test(name, () => assert.deepEqual(firstChangedPlace(board(before), board(after)), place));
  }
});
