import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { parseBoard, serializeBoard } from "../../../page/src/rules/board.js";
import { mergeBoards } from "../../../page/src/rules/merge.js";
import { seededRandom } from "../../seeded_random.mjs";

// A board from lines; `eol` joins them.
const md = (lines, eol = "\n") => lines.join(eol) + eol;

const base = md([
  "# Plan",
  "",
  "## Todo",
  "",
  "### Alpha",
  "",
  "first line",
  "",
  "### Beta",
  "",
  "beta notes",
  "",
  "### Gamma",
  "",
  "## Done",
  "",
  "### Delta",
  "",
  "delta notes",
  "",
]);
const edit = (text, from, to) => {
  assert.ok(text.includes(from), `fixture holds ${JSON.stringify(from)}`);
  return text.replace(from, to);
};
// The same board with one card's text cut out and put before another's.
const move = (text, card, before) => {
  const start = text.indexOf(card);
  const end = text.indexOf("\n###", start + 1) + 1 || text.indexOf("\n##", start + 1) + 1;
  const slice = text.slice(start, end);
  const without = text.slice(0, start) + text.slice(end);
  const at = without.indexOf(before);
  return without.slice(0, at) + slice + without.slice(at);
};

describe("merging a board changed on both sides", () => {
  // [name, ours, theirs, expected text, conflict]
  const cases = [
    [
      "disjoint edits of two cards combine",
      edit(base, "first line", "first line, mine"),
      edit(base, "delta notes", "delta notes, theirs"),
      edit(edit(base, "first line", "first line, mine"), "delta notes", "delta notes, theirs"),
      false,
    ],
    [
      "edits of a title and another card's description combine",
      edit(base, "### Beta", "### Beta renamed"),
      edit(base, "first line", "first line\nsecond line"),
      edit(edit(base, "### Beta", "### Beta renamed"), "first line", "first line\nsecond line"),
      false,
    ],
    [
      "a card edited throughout (title and description) still pairs with its place",
      edit(edit(base, "### Beta", "### Bravo"), "beta notes", "bravo notes"),
      edit(base, "### Gamma", "### Gamma 🔴"),
      edit(edit(edit(base, "### Beta", "### Bravo"), "beta notes", "bravo notes"), "### Gamma", "### Gamma 🔴"),
      false,
    ],
    [
      "both changed the same card: ours wins there, the rest of theirs stays",
      edit(base, "beta notes", "beta by the board"),
      edit(edit(base, "beta notes", "beta by the editor"), "delta notes", "delta by the editor"),
      edit(edit(base, "beta notes", "beta by the board"), "delta notes", "delta by the editor"),
      true,
    ],
    [
      "the same change on both sides is no conflict",
      edit(base, "beta notes", "same fix"),
      edit(base, "beta notes", "same fix"),
      edit(base, "beta notes", "same fix"),
      false,
    ],
    [
      "cards added at the same place: both kept, ours first",
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Mine\n\n"),
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Theirs\n\n"),
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Mine\n\n### Theirs\n\n"),
      false,
    ],
    [
      "the same card added on both sides is added once",
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Same\n\n"),
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Same\n\n"),
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Same\n\n"),
      false,
    ],
    [
      "deleted by ours, edited by theirs: stays deleted, a conflict",
      edit(base, "### Beta\n\nbeta notes\n\n", ""),
      edit(base, "beta notes", "beta grew"),
      edit(base, "### Beta\n\nbeta notes\n\n", ""),
      true,
    ],
    [
      "edited by ours, deleted by theirs: ours' card stays where it was",
      edit(base, "beta notes", "beta grew"),
      edit(base, "### Beta\n\nbeta notes\n\n", ""),
      edit(base, "beta notes", "beta grew"),
      true,
    ],
    [
      "deleted by one side, untouched by the other: deleted",
      base,
      edit(base, "### Beta\n\nbeta notes\n\n", ""),
      edit(base, "### Beta\n\nbeta notes\n\n", ""),
      false,
    ],
    [
      "a card moved by ours and edited by theirs: moved, with theirs' text",
      move(base, "### Alpha", "### Delta"),
      edit(base, "first line", "first line, edited elsewhere"),
      edit(move(base, "### Alpha", "### Delta"), "first line", "first line, edited elsewhere"),
      false,
    ],
    [
      "a card moved by theirs and edited by ours: moved, with ours' text",
      edit(base, "first line", "first line, typed here"),
      move(base, "### Alpha", "### Delta"),
      edit(move(base, "### Alpha", "### Delta"), "first line", "first line, typed here"),
      false,
    ],
    [
      "a card moved by ours, another added by theirs at the old place",
      move(base, "### Beta", "### Delta"),
      edit(base, "### Gamma\n\n", "### New\n\n### Gamma\n\n"),
      edit(move(base, "### Beta", "### Delta"), "### Gamma\n\n", "### New\n\n### Gamma\n\n"),
      false,
    ],
    [
      "the same card moved to two places: ours' place",
      move(base, "### Alpha", "### Delta"),
      move(base, "### Alpha", "## Done"),
      move(base, "### Alpha", "### Delta"),
      true,
    ],
    [
      "a list renamed by theirs while ours adds a card to it",
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Epsilon\n\n"),
      edit(base, "## Todo", "## Next"),
      edit(edit(base, "### Gamma\n\n", "### Gamma\n\n### Epsilon\n\n"), "## Todo", "## Next"),
      false,
    ],
    [
      "a header edit and a card edit combine",
      edit(base, "first line", "first line, mine"),
      edit(base, "# Plan\n", "# Plan for May\n"),
      edit(edit(base, "first line", "first line, mine"), "# Plan\n", "# Plan for May\n"),
      false,
    ],
  ];
  for (const [name, ours, theirs, expected, conflict] of cases) {
    test(name, () => {
      const merged = mergeBoards(base, ours, theirs);
      assert.equal(merged.text, expected);
      assert.equal(merged.conflict, conflict);
    });
  }
});

describe("files beyond the plain case", () => {
  test("CRLF files: disjoint edits combine and every line end stays CRLF", () => {
    const crlf = base.replace(/\n/g, "\r\n");
    const ours = edit(crlf, "first line", "first line, mine");
    const theirs = edit(crlf, "delta notes", "delta notes, theirs");
    const merged = mergeBoards(crlf, ours, theirs);
    assert.equal(merged.text, edit(ours, "delta notes", "delta notes, theirs"));
    assert.equal(merged.text.replace(/\r\n/g, "").includes("\n"), false);
    assert.equal(merged.conflict, false);
  });

  test("theirs turned the file into CRLF: ours' edited card comes in CRLF too", () => {
    const ours = edit(base, "beta notes", "beta typed");
    const theirs = base.replace(/\n/g, "\r\n");
    const merged = mergeBoards(base, ours, theirs);
    assert.equal(merged.text, ours.replace(/\n/g, "\r\n"));
    // Converting the line ends is no edit of a card.
    assert.equal(merged.conflict, false);
  });

  test("theirs rewrote the whole file: theirs, with ours' edited card kept", () => {
    const ours = edit(base, "beta notes", "beta typed");
    const theirs = md(["# Other", "", "## Inbox", "", "### Mail", "", "## Later", "", "### Read", ""]);
    const merged = mergeBoards(base, ours, theirs);
    assert.equal(
      merged.text,
      md(["# Other", "", "## Inbox", "", "### Beta", "", "beta typed", "", "### Mail", "", "## Later", "", "### Read", ""]),
    );
    assert.equal(merged.conflict, true);
  });

  test("theirs rewrote the whole file and ours changed nothing: theirs exactly", () => {
    const theirs = md(["## Inbox", "", "### Mail", ""]);
    assert.deepEqual(
      { text: mergeBoards(base, base, theirs).text, conflict: mergeBoards(base, base, theirs).conflict },
      { text: theirs, conflict: false },
    );
  });

  test("bytes neither side touched stay as they were: odd spacing, fences, no final line end", () => {
    const odd = "#  Odd  \n\n\n## L  \n   \n### a\n```\n## not a list\n```\n\n\n### b\ntrailing   \n### c\nlast line";
    const ours = edit(odd, "### b\n", "### b edited\n");
    const theirs = edit(odd, "last line", "last line changed");
    const merged = mergeBoards(odd, ours, theirs);
    assert.equal(merged.text, edit(ours, "last line", "last line changed"));
    assert.equal(merged.conflict, false);
  });

  test("two cards with one title: each pairs with its own, and the editor's place follows the merge", () => {
    const twins = md(["## L", "", "### Task", "", "one", "", "### Task", "", "two", "", "### Other", ""]);
    const ours = edit(twins, "two", "two typed");
    const theirs = edit(twins, "## L\n\n", "## L\n\n### Added on top\n\n");
    const merged = mergeBoards(twins, ours, theirs);
    assert.equal(merged.text, edit(ours, "## L\n\n", "## L\n\n### Added on top\n\n"));
    assert.deepEqual(merged.placeOf(0, 1), { list: 0, card: 2 });
    assert.deepEqual(merged.placeOf(0, -1), { list: 0, card: -1 });
    assert.equal(merged.placeOf(3, 0), null);
  });

  test("a card moved by theirs: its place in the merge is the new one", () => {
    const theirs = move(base, "### Alpha", "### Delta");
    const merged = mergeBoards(base, base, theirs);
    assert.equal(merged.text, theirs);
    assert.deepEqual(merged.placeOf(0, 0), { list: 1, card: 0 });
  });
});

describe("what used to hide, double or lose a card", () => {
  // [name, base, ours, theirs, expected text or null for ours kept whole, conflicts]
  const fenced = md(["## Todo", "", "### A", "", "notes", "", "## Done", "", "### B", ""]);
  const fenceOpen = edit(fenced, "notes", "notes\n```js");
  const fenceAdded = edit(fenced, "### B\n", "### B\n\n### C\n\n```\ncode\n```\n");
  const reviews = md(["## Todo", "", "### Review", "", "spec A", "", "## Doing", "", "### Review", "", "spec B", ""]);
  const bob = md(["## Calls", "", "### Call Bob", "", "### Call Ann", "", "about the invoice", ""]);
  const bobNoted = md(["## Calls", "", "### Call Bob", "", "about the move", "", "### Call Ann", "", "about the invoice", ""]);
  const unended = "## L\n\n### First\n\none\n\n### Last\n\nlast line";
  const reorder = md(["## L", "", "### Task", "", "### Ship", "", "### Check", "", "### Old", ""]);
  const cases = [
    ["a fence left open by ours pairs with a fence theirs added: not merged, ours kept", fenced, fenceOpen, fenceAdded, null, ["unmerged"]],
    ["the same, the other way round", fenced, fenceAdded, fenceOpen, null, ["unmerged"]],
    [
      "duplicate titles pair with the nearest card: ours' edit of the first stays, theirs' edit of the second arrives",
      reviews,
      edit(reviews, "spec A", "spec A, read"),
      edit(edit(reviews, "### Review\n\nspec A\n\n", ""), "spec B", "spec B, started"),
      edit(edit(reviews, "spec A", "spec A, read"), "spec B", "spec B, started"),
      ["kept"],
    ],
    [
      "a card renamed there and described here is one card with both changes, beside a card added after it",
      bobNoted,
      edit(bobNoted, "about the move", "about the move, call at 5"),
      edit(bobNoted, "### Call Bob\n\nabout the move\n\n", "### Call Bob (urgent)\n\nabout the move\n\n### Call Cid\n\n"),
      edit(bobNoted, "### Call Bob\n\nabout the move\n\n", "### Call Bob (urgent)\n\nabout the move, call at 5\n\n### Call Cid\n\n"),
      [],
    ],
    [
      "a card without a description, renamed and followed by a new one there, described here: one card",
      bob,
      edit(bob, "### Call Bob\n\n", "### Call Bob\n\nabout the move\n\n"),
      edit(bob, "### Call Bob\n\n", "### Call Bob (urgent)\n\n### Call Cid\n\n"),
      edit(bob, "### Call Bob\n\n", "### Call Bob (urgent)\n\nabout the move\n\n### Call Cid\n\n"),
      [],
    ],
    [
      "a card renamed and moved by theirs, described by ours: one card, where theirs put it",
      bobNoted,
      edit(bobNoted, "about the move", "about the move, call at 5"),
      edit(bobNoted, "### Call Bob\n\nabout the move\n\n### Call Ann\n\nabout the invoice\n", "### Call Ann\n\nabout the invoice\n\n### Bob\n\nabout the move\n"),
      edit(bobNoted, "### Call Bob\n\nabout the move\n\n### Call Ann\n\nabout the invoice\n", "### Call Ann\n\nabout the invoice\n\n### Bob\n\nabout the move, call at 5\n"),
      [],
    ],
    [
      "renamed and followed by a new card here, deleted there: the card stays, and the deletion is said",
      bob,
      edit(bob, "### Call Bob\n\n", "### Call Bob (urgent)\n\n### Call Cid\n\n"),
      edit(bob, "### Call Bob\n\n", ""),
      edit(bob, "### Call Bob\n\n", "### Call Bob (urgent)\n\n### Call Cid\n\n"),
      ["kept"],
    ],
    [
      "no final line end: a card added after the last one here, the last one edited there",
      unended,
      unended + "\n\n### Added\n\n",
      edit(unended, "last line", "last line, edited"),
      "## L\n\n### First\n\none\n\n### Last\n\nlast line, edited\n\n### Added\n\n",
      [],
    ],
    [
      "a deletion here does not break a reorder there",
      reorder,
      edit(reorder, "### Old\n\n", ""),
      md(["## L", "", "### Ship", "", "### Task", "", "### Old", "", "### Check", ""]),
      md(["## L", "", "### Ship", "", "### Task", "", "### Check", ""]),
      [],
    ],
    [
      "the same card added on both sides, one of them converting to CRLF: added once",
      base,
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Same\n\n"),
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Same\n\n").replace(/\n/g, "\r\n"),
      edit(base, "### Gamma\n\n", "### Gamma\n\n### Same\n\n").replace(/\n/g, "\r\n"),
      [],
    ],
    [
      "a header edit here and CRLF there: every line end CRLF",
      base,
      edit(base, "# Plan\n", "# Plan for May\n"),
      base.replace(/\n/g, "\r\n"),
      edit(base, "# Plan\n", "# Plan for May\n").replace(/\n/g, "\r\n"),
      [],
    ],
  ];
  for (const [name, b, ours, theirs, expected, conflicts] of cases) {
    test(name, () => {
      const merged = mergeBoards(b, ours, theirs);
      assert.equal(merged.text, expected ?? ours);
      assert.deepEqual(merged.conflicts, conflicts);
      assert.equal(merged.conflict, conflicts.length > 0);
    });
  }
});

describe("generated boards: changes of the two sides to different cards all arrive", () => {
  const SEED = 20261216;
  const ROUNDS = 300;

  function makeBoard(random) {
    const lists = [];
    let serial = 0;
    for (let l = 0; l < 1 + random.int(4); l++) {
      const cards = [];
      for (let c = 0; c < random.int(6); c++) {
        serial++;
        cards.push({ title: `Card ${serial}`, description: random.chance(0.7) ? `notes of ${serial}` : "" });
      }
      lists.push({ title: `List ${l}`, description: "", cards });
    }
    return serializeBoard({ header: "# Generated\n\n", lineEnd: random.chance(0.3) ? "\r\n" : "\n", endsWithLineEnd: true, lists });
  }

  // One change to the card titled `title`, on the board read from `text`;
  // returns the new text and what the merge must show of it.
  function change(text, title, kind, random, tag) {
    const { board } = parseBoard(text);
    const lists = board.lists;
    const at = lists.flatMap((list, l) => list.cards.map((card, c) => [l, c])).find(([l, c]) => lists[l].cards[c].title === title);
    const [l, c] = at;
    const card = lists[l].cards[c];
    let expect;
    if (kind === "describe") {
      card.description = `${card.description ?? ""}\n\nchanged by ${tag}`;
      expect = (merged) => merged.includes(`changed by ${tag}`);
    } else if (kind === "retitle") {
      card.title = `${title} (${tag})`;
      expect = (merged) => merged.includes(`### ${title} (${tag})`);
    } else if (kind === "delete") {
      lists[l].cards.splice(c, 1);
      expect = (merged) => !new RegExp(`^### ${title}\\r?$`, "m").test(merged);
    } else if (kind === "add") {
      lists[l].cards.splice(c + 1, 0, { title: `Added by ${tag}`, description: "" });
      expect = (merged) => merged.includes(`### Added by ${tag}`);
    } else {
      lists[l].cards.splice(c, 1);
      const target = random.int(lists.length);
      lists[target].cards.splice(random.int(lists[target].cards.length + 1), 0, card);
      expect = (merged) => new RegExp(`^### ${title}\\r?$`, "m").test(merged);
    }
    return { text: serializeBoard(board), expect };
  }

  test(`${ROUNDS} rounds, seed ${SEED}`, () => {
    const random = seededRandom(SEED);
    const kinds = ["describe", "retitle", "delete", "add", "move"];
    let rounds = 0;
    while (rounds < ROUNDS) {
      const base = makeBoard(random);
      const titles = [...base.matchAll(/^### (.*?)\r?$/gm)].map((m) => m[1]);
      if (titles.length < 2) continue;
      rounds++;
      const mine = random.pick(titles);
      const other = random.pick(titles.filter((t) => t !== mine));
      const oursKind = random.pick(kinds);
      const theirsKind = random.pick(kinds);
      const ours = change(base, mine, oursKind, random, "ours");
      const theirs = change(base, other, theirsKind, random, "theirs");
      const where = `round ${rounds}:\n${base}\n--- ours\n${ours.text}\n--- theirs\n${theirs.text}`;
      const merged = mergeBoards(base, ours.text, theirs.text);
      assert.ok(ours.expect(merged.text) && theirs.expect(merged.text), `${where}\n--- merged\n${merged.text}`);
      // Two cards moved on two sides can make one order of the same cards
      // that no merge reads both ways (ours [2, 3, 1], theirs [2, 1, 3]):
      // that may be a conflict, where the board's order wins.
      if (oursKind !== "move" || theirsKind !== "move") assert.equal(merged.conflict, false, where);
      // Either side alone comes through unchanged.
      assert.equal(mergeBoards(base, base, theirs.text).text, theirs.text, where);
      assert.equal(mergeBoards(base, ours.text, base).text, ours.text, where);
    }
  });
});
