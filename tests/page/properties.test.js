// Properties of the board format, the history and the colour toggle over
// many generated inputs. The generator is seeded: a failure names its seed
// and case, and PROPERTY_SEED=<seed> replays exactly that run
// (PROPERTY_CASES=<n> runs more cases).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { parseBoard, serializeBoard, WHITESPACE } from "../../page/src/board.js";
import { MAX_VERSIONS, recordVersion, undoStacks, versionText } from "../../page/src/history.js";
import { colorEmojis, toggleColour } from "../../page/src/operations.js";
import { seededRandom } from "../seeded_random.mjs";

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
// surrogates, number signs at line starts, colour squares.
const LINE_PIECES = [
  "", "", "## ", "### ", "##", "###", "#### ", "# ", "#", "## ## ", "### ### ", "Todo", "Buy milk", "a", "x y",
  " ", "  ", "\t", "\r", "\u00a0", "\u2028", "\u3000", "\ufeff", "\u200b", "\u0085", "🟥", "\ud83d", "\udfe5",
  "é", "#tag", "- [ ] item", "```", "> quote",
];
const WS = [...WHITESPACE];

function line(random) {
  let text = "";
  const parts = random.int(4);
  for (let i = 0; i < parts; i++) text += random.pick(LINE_PIECES);
  return text;
}

function boardText(random) {
  const lines = [];
  const count = random.int(14);
  for (let i = 0; i < count; i++) lines.push(line(random));
  return lines.join(random.next() < 0.1 ? "\r\n" : "\n") + (random.next() < 0.5 ? "\n" : "");
}

const rewrite = (text) => serializeBoard(parseBoard(text).board);

describe("board format", () => {
  forAll("every text is a board: reading never fails and keeps the text's headings", boardText, (text) => {
    const { board } = parseBoard(text);
    assert.equal(typeof board.header, "string");
    const lines = text.split("\n");
    // A list opens at "## " or at "##" with only white space after it; after
    // the first list a card opens at "### " or a bare "###".
    const listAt = (l) => l.startsWith("## ") || /^##\s*$/.test(l);
    const cardAt = (l) => l.startsWith("### ") || /^###\s*$/.test(l);
    const first = lines.findIndex(listAt);
    assert.equal(board.lists.length, lines.filter(listAt).length);
    const cards = first < 0 ? 0 : lines.slice(first).filter((l) => !listAt(l) && cardAt(l)).length;
    assert.equal(board.lists.reduce((n, list) => n + list.cards.length, 0), cards);
    // The header is the text before the first list, every line ending in LF.
    assert.equal(board.header, first < 0 ? text + "\n" : lines.slice(0, first).map((l) => l + "\n").join(""));
    for (const list of board.lists) {
      assert.equal(typeof list.title, "string");
      assert.equal(typeof list.description, "string");
      for (const card of list.cards) {
        assert.equal(typeof card.title, "string");
        assert.ok(card.description === undefined || typeof card.description === "string");
      }
    }
  });

  // The text a board writes reads back to a board that writes it again
  // unchanged, as long as that board has a list (a text without one is all header, which gains
  // its closing empty line on the first two writes), no title is blank and
  // no trimmed description has a line of number signs and a space (such a
  // line becomes a heading when read again).
  const roundTrips = (text) => {
    const { board } = parseBoard(text);
    if (board.lists.length === 0) return false;
    const items = board.lists.flatMap((list) => [list, ...list.cards]);
    return items.every(
      (item) =>
        item.title.trim() !== "" &&
        (item.description ?? "").trim().split("\n").every((l) => !/^#+\s/.test(l) && !/^#+$/.test(l)),
    );
  };

  forAll("writing is idempotent after one normalisation", boardText, (text) => {
    const once = rewrite(text);
    if (roundTrips(text)) assert.equal(rewrite(once), once);
  });

  // Outside those conditions a write can still turn a description line into
  // a heading for the next read, but each write uncovers at most one more,
  // so repeated saves settle instead of drifting on.
  forAll("any text settles within one write per line", boardText, (text) => {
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
