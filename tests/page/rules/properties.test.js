// Properties of the board format, the history and the colour toggle over
// many generated inputs. The generator is seeded: a failure names its seed
// and case, and PROPERTY_SEED=<seed> replays exactly that run
// (PROPERTY_CASES=<n> runs more cases).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { parseBoard, serializeBoard, trimDescription, withoutRaw, WHITESPACE } from "../../../page/src/rules/board.js";
import { cardPlaces, lineDiff, linesOf, moveCard, moveList, naiveFencedLines } from "../board_helpers.mjs";
import { MAX_VERSIONS, recordVersion, undoStacks, versionText } from "../../../page/src/rules/history.js";
import { colorEmojis, toggleColour } from "../../../page/src/rules/operations.js";
import { seededRandom } from "../../seeded_random.mjs";
import { headingDisagreements } from "../commonmark_check.mjs";

const SEED = Number(process.env.PROPERTY_SEED ?? 20261215);
const CASES = Number(process.env.PROPERTY_CASES ?? 1500);


// Runs `property` on `CASES` generated cases; a failure says how to replay it.
function forAll(name, make, property, { cases = CASES } = {}) {
  test(name, () => {
    const random = seededRandom(SEED);
    for (let i = 0; i < cases; i++) {
      const input = make(random);
      try {
        property(input);
      } catch (error) {
        error.message = `case ${i} of seed ${SEED}: ${JSON.stringify(input)}\n${error.message}`;
        throw error;
      }
    }
  });
}

// Pieces a board file is made of, with the awkward ones over-represented:
// headings with and without their space, white space of every kind, CR, lone
// surrogates, number signs at line starts, colour squares, fence markers,
// indentation.
const LINE_PIECES = [
  "", "", "## ", "### ", "##", "###", "#### ", "# ", "#", "## ## ", "### ### ", "Todo", "Buy milk", "a", "x y",
  " ", "  ", "\t", "\r", "\u00a0", "\u2028", "\u3000", "\ufeff", "\u200b", "\u0085", "🟥", "\ud83d", "\udfe5",
  "é", "#tag", "- [ ] item", "```", "> quote", "    ", "  * ", "~~~", "`",
  "<!--", "-->", "<div>", "</div>", "<span>", "<pre>", "</pre>", "<?", "?>", "<![CDATA[", "]]>", "1. ", "2) ", "> ", "- ",
];
const WS = [...WHITESPACE];

function line(random) {
  let text = "";
  const parts = random.int(4);
  for (let i = 0; i < parts; i++) text += random.pick(LINE_PIECES);
  return text;
}

// Fenced blocks: opening lines with and without info strings and
// indentation, closed by a run as long or longer, now and then never closed.
const FENCES = ["```", "```sh", "``` js ", "````", "~~~", "~~~ text", "~~~~", "  ```", "   ~~~", "```x`"];

function fencedBlock(random, lines) {
  const open = random.pick(FENCES);
  lines.push(open);
  for (let i = random.int(5); i > 0; i--) lines.push(line(random));
  if (random.chance(0.8)) {
    const run = open.trim().match(/^(`+|~+)/)[0];
    lines.push(" ".repeat(random.int(3)) + run + run[0].repeat(random.int(2)) + random.pick(["", " ", "\t", "  "]));
  }
}

// A board text: lines and fenced blocks, joined by LF, CRLF, or a mix of
// both, with or without a final line end.
function boardText(random) {
  const lines = [];
  const count = random.int(16);
  for (let i = 0; i < count; i++) {
    if (random.chance(0.1)) fencedBlock(random, lines);
    else lines.push(line(random));
  }
  const mode = random.int(5);
  let text = "";
  lines.forEach((l, i) => {
    if (i > 0) text += mode === 4 ? random.pick(["\n", "\r\n"]) : mode === 3 ? "\r\n" : "\n";
    text += l;
  });
  return text + (random.chance(0.5) ? (mode >= 3 ? "\r\n" : "\n") : "");
}

const read = (text) => parseBoard(text).board;
// What the writing rules make of a text, every list and card rewritten.
const rewrite = (text) => serializeBoard(withoutRaw(read(text)));

// A board text and a random seed for what is done to it.
const textAndChoice = (random) => ({ text: boardText(random), choice: random.int(2 ** 30) });

describe("board format", () => {
  forAll("every text is a board: reading never fails, and its headings are CommonMark's", boardText, (text) => {
    const { board } = parseBoard(text);
    assert.equal(typeof board.header, "string");
    // Lists and cards open exactly where CommonMark reads a "## " or "### "
    // heading at the margin, fences, HTML blocks and containers followed,
    // apart from the differences the board makes on purpose.
    assert.deepEqual(headingDisagreements(text), []);
    // The header is the text before the first list, exactly.
    const first = board.lists.length === 0 ? text.length : board.header.length;
    assert.equal(board.header, text.slice(0, first));
    for (const item of board.lists.flatMap((list) => [list, ...list.cards])) {
      assert.equal(typeof item.title, "string");
      assert.ok(!item.title.endsWith("\r"), "a CR in a title");
      assert.ok(item.description === undefined || typeof item.description === "string");
    }
  });

  forAll("a save that changes nothing writes the text unchanged", boardText, (text) => {
    assert.equal(serializeBoard(read(text)), text);
  });

  // Moving a card or a list, as a drag does, changes its own lines: they go
  // where they left and come where they arrive, with at most one blank line
  // more on either side (a slice that ended the file without a line end
  // gets one and a blank line).
  forAll("moving one card or list changes only its lines", textAndChoice, ({ text, choice }) => {
    const board = read(text);
    const random = seededRandom(choice);
    const places = cardPlaces(board);
    let moved;
    if (places.length > 0 && random.chance(0.7)) {
      const place = random.pick(places);
      const to = random.int(board.lists.length);
      const card = moveCard(board, place, to, random.int(board.lists[to].cards.length + 1));
      moved = card.raw;
    } else if (board.lists.length > 0) {
      const list = moveList(board, random.int(board.lists.length), random.int(board.lists.length));
      moved = [list, ...list.cards].map((item) => item.raw).join("");
    } else {
      return;
    }
    const after = serializeBoard(board);
    const { removed, added } = lineDiff(text, after);
    const own = linesOf(moved);
    assert.ok(removed <= own + 1 && added <= own + 1, `${removed} removed, ${added} added, ${own} own lines`);
    assert.equal(serializeBoard(read(after)), after);
  });

  // Editing a card rewrites its lines by the writing rules and no others.
  forAll("editing one card changes only that card's lines", textAndChoice, ({ text, choice }) => {
    const board = read(text);
    const random = seededRandom(choice);
    const places = cardPlaces(board);
    if (places.length === 0) return;
    const [i, j] = random.pick(places);
    const card = board.lists[i].cards[j];
    const own = linesOf(card.raw);
    if (random.chance(0.5)) card.title = `${card.title} edited`;
    else card.description = `${card.description ?? ""}\nedited`;
    const alone = serializeBoard({ header: "", lineEnd: board.lineEnd, lists: [{ title: "L", description: "", cards: [card] }] });
    const written = linesOf(alone) - 2;
    const after = serializeBoard(board);
    const { removed, added } = lineDiff(text, after);
    assert.ok(removed <= own && added <= written, `${removed} removed of ${own}, ${added} added of ${written}`);
  });

  // A text Corvel wrote (every item by the writing rules) reads back to a
  // board that writes it again unchanged, whether an item keeps its slice or
  // is rewritten: for such a text, keeping slices changes nothing about
  // what a save writes, edits included.
  forAll("a text in written form is a fixed point, edits write it as the rules do", textAndChoice, ({ text, choice }) => {
    const written = rewrite(text);
    if (rewrite(written) !== written) return; // see the next two properties
    const board = read(written);
    assert.equal(serializeBoard(board), written);
    const places = cardPlaces(board);
    if (places.length === 0) return;
    const [i, j] = seededRandom(choice).pick(places);
    board.lists[i].cards[j].title += " edited";
    assert.equal(serializeBoard(board), serializeBoard(withoutRaw(board)));
  });

  // The writing rules' text reads back to a board that the rules write the
  // same way again, as long as it has a list (without one it is all header,
  // kept as it is), no title is blank and no trimmed description has a line
  // of number signs and a space at the margin outside a fence (such a line
  // becomes a heading when read again).
  const roundTrips = (text) => {
    const { board } = parseBoard(text);
    if (board.lists.length === 0) return false;
    const items = board.lists.flatMap((list) => [list, ...list.cards]);
    return items.every((item) => {
      if (item.title.trim() === "") return false;
      const lines = trimDescription(item.description ?? "").split("\n");
      const fenced = naiveFencedLines(lines);
      return lines.every((l, k) => fenced.has(k) || (!/^#+\s/.test(l) && !/^#+$/.test(l)));
    });
  };

  forAll("the writing rules are idempotent after one normalisation", boardText, (text) => {
    const once = rewrite(text);
    if (roundTrips(text)) assert.equal(rewrite(once), once);
  });

  // Outside those conditions a write can still turn a description line into
  // a heading for the next read, but each write uncovers at most one more,
  // so repeated rewrites settle instead of drifting on.
  forAll("any text settles under the writing rules within one write per line", boardText, (text) => {
    let current = rewrite(text);
    const limit = text.split("\n").length + 2;
    for (let i = 0; i < limit && rewrite(current) !== current; i++) current = rewrite(current);
    assert.equal(rewrite(current), current);
  });
});

describe("history", () => {
  // A run of recordings with random texts and gaps, settled versions, and
  // undo or redo moving `index` the way the page does between them.
  function run(random) {
    const steps = [];
    const count = 1 + random.int(260);
    const shared = ["# Plan", "## Todo", "### Buy milk", "", "notes", "## Done"];
    for (let i = 0; i < count; i++) {
      const kind = random.next();
      if (kind < 0.15) {
        steps.push({ move: random.int(7) - 4 });
      } else {
        const lines = [];
        const n = random.int(8);
        for (let j = 0; j < n; j++) lines.push(random.next() < 0.8 ? random.pick(shared) : line(random));
        steps.push({
          text: lines.join("\n"),
          gap: random.pick([0, 1, 500, 1999, 2000, 2001, 5000, random.int(6000)]),
          settled: random.next() < 0.1,
        });
      }
    }
    return steps;
  }

  let paths = 0;
  forAll("never more than 100 versions, never merged into the oldest, index in bounds", run, (steps) => {
    const path = `/property/${++paths}.md`;
    let now = 1_000_000;
    // What the history must hold, kept from what each recording reports.
    let expected = [];
    for (const step of steps) {
      const history = undoStacks.get(path);
      if (step.move !== undefined) {
        if (!history) continue;
        const target = history.index + step.move;
        if (target >= 0 && target < history.versions.length) history.index = target;
        continue;
      }
      now += step.gap;
      const kept = history ? history.index + 1 : 0;
      const oldest = history?.versions[0];
      expected = expected.slice(0, kept);
      const { merged, removed } = recordVersion(path, step.text, { now, settled: step.settled });
      const after = undoStacks.get(path);

      assert.ok(after.versions.length <= MAX_VERSIONS, "more than 100 versions");
      assert.ok(after.index >= -1 && after.index <= after.versions.length - 1, "index out of bounds");
      assert.equal(after.index, after.versions.length - 1, "index is not on the newest after a recording");
      if (merged) {
        assert.ok(kept >= 2, "merged into the oldest version");
        assert.ok(!step.settled, "a settled version was merged");
        expected[expected.length - 1] = step.text;
      } else {
        expected.push(step.text);
      }
      if (removed) {
        assert.equal(expected.length, MAX_VERSIONS + 1);
        expected.shift();
      } else if (oldest && kept > 0) {
        assert.equal(after.versions[0], oldest, "the oldest version changed");
      }
      // Shared lines never leak between versions: every version still reads
      // back as the text it was given.
      assert.deepEqual(after.versions.map(versionText), expected);
    }
  }, { cases: Math.ceil(CASES / 15) });
});

describe("colour toggle", () => {
  function title(random) {
    const pieces = ["Fix", "bug", " ", "  ", "\t", "\u00a0", "\u3000", "\ufeff", "\n", "é", "\ud83d", "\udfe5", "x"];
    let text = "";
    const n = random.int(7);
    for (let i = 0; i < n; i++) text += random.next() < 0.2 ? random.pick(colorEmojis) : random.pick(pieces);
    if (random.next() < 0.2) text += random.pick(WS);
    return { text, square: random.pick(colorEmojis) };
  }

  forAll("toggling a square twice gives the trimmed title back", title, ({ text, square }) => {
    if (text.includes(square)) {
      // Taken away, then added back at the end: the same squares remain.
      const removed = toggleColour(text, square);
      assert.ok(!removed.includes(square) || text.indexOf(square) !== text.lastIndexOf(square));
      return;
    }
    assert.equal(toggleColour(toggleColour(text, square), square), text.trim());
  });
});
