import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { parseBoard, serializeBoard } from "../../../page/src/rules/board.js";
import * as model from "../../../page/src/rules/model.js";
import { seededRandom } from "../../seeded_random.mjs";

// A board with the quirks a save must keep where nobody edited: a header
// without a blank line before the first list, trailing spaces, a run of
// blank lines, an indented description, a fence holding a heading, and no
// final line end.
const BOARD =
  "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n" +
  "## Done\n### Ship";

const list = (l) => model.currentBoard().lists[l];
const card = (l, c) => list(l).cards[c];

// Operation -> the text a save writes. Every row starts from BOARD; only
// what the operation touched is written by the rules.
const ROWS = [
  ["nothing", () => {}, BOARD],
  [
    "retitle a card",
    () => model.editItem(card(0, 0), { title: "Buy oat milk" }),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Buy oat milk\n\n   two litres\n\n### Fix bug\n\n```\n## not a list\n```\n## Done\n### Ship",
  ],
  [
    "a title set back to what was read writes the slice again",
    () => {
      model.editItem(card(0, 0), { title: "x" });
      model.editItem(card(0, 0), { title: "Buy milk" });
    },
    BOARD,
  ],
  [
    "describe the last card of a file without a final line end",
    () => model.editItem(card(1, 0), { description: "\n\nsoon\n\n\n\nnow  \n" }),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n## Done\n### Ship\n\nsoon\n\nnow",
  ],
  [
    "retitle a list",
    () => model.editItem(list(1), { title: "Shipped" }),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n## Shipped\n\n### Ship",
  ],
  [
    "add a card at the top of a list",
    () => model.insertCard(list(1), 0, model.newCard("New")),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n## Done\n### New\n\n### Ship",
  ],
  [
    "remove a card",
    () => model.removeCard(list(0), card(0, 0)),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Fix bug\n\n```\n## not a list\n```\n## Done\n### Ship",
  ],
  [
    "move the last card up to the top of the first list",
    () => model.moveCard(list(1), card(1, 0), list(0), 0),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Ship\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n## Done\n",
  ],
  [
    "move a card down its list",
    () => model.moveCard(list(0), card(0, 0), list(0), 1),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Fix bug\n\n```\n## not a list\n```\n### Buy milk\n   two litres\n## Done\n### Ship",
  ],
  [
    "move a list in front of another",
    () => model.moveList(list(1), 0),
    "# Plan\nNotes\n## Done\n### Ship\n\n## Todo\nList notes  \n\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n",
  ],
  [
    "duplicate a list: the copy writes as its original",
    () => model.insertList(1, model.copyOf(list(0))),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n" +
      "## Todo\nList notes  \n\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n## Done\n### Ship",
  ],
  [
    "an edited duplicate leaves its original as read",
    () => model.editItem(model.insertCard(list(0), 0, model.copyOf(card(0, 0))), { title: "Buy bread" }),
    "# Plan\nNotes\n## Todo\nList notes  \n\n\n### Buy bread\n\n   two litres\n\n### Buy milk\n   two litres\n### Fix bug\n\n```\n## not a list\n```\n## Done\n### Ship",
  ],
  [
    "add an empty list at the end, then remove the first",
    () => {
      model.insertList(9, model.newList("Later"));
      model.removeList(list(0));
    },
    "# Plan\nNotes\n## Done\n### Ship\n\n## Later",
  ],
];

test("each operation on the model writes only what it touched", () => {
  for (const [name, operation, written] of ROWS) {
    model.loadBoard(BOARD);
    operation();
    assert.equal(model.boardText(), written, name);
  }
});

test("the same operations on a CRLF board write the file's line end", () => {
  const crlf = BOARD.replaceAll("\n", "\r\n");
  for (const [name, operation, written] of ROWS) {
    model.loadBoard(crlf);
    operation();
    assert.equal(model.boardText(), written.replaceAll("\n", "\r\n"), name);
  }
});

test("places and items find each other; the markdown of an item is its fragment", () => {
  model.loadBoard(BOARD);
  assert.deepEqual(model.placeOf(card(0, 1)), { list: 0, card: 1 });
  assert.deepEqual(model.placeOf(list(1)), { list: 1, card: -1 });
  assert.equal(model.placeOf(model.newCard("elsewhere")), null);
  assert.equal(model.itemAt({ list: 1, card: 0 }), card(1, 0));
  assert.equal(model.itemAt({ list: 0, card: -1 }), list(0));
  assert.equal(model.itemAt({ list: 2, card: 0 }), null);
  assert.equal(model.markdownOfItem(card(0, 0)), "### Buy milk\n\n   two litres\n\n");
  assert.equal(model.markdownOfItem(list(1)), "## Done\n\n\n\n### Ship\n\n\n\n");
  assert.throws(() => model.removeCard(list(1), card(0, 0)), /not on the board/);
  model.clearModel();
  assert.deepEqual(model.currentBoard().lists, []);
  assert.equal(model.boardText(), "");
});

test("every corpus file loaded into the model writes back as it was read, and as the writer writes it", async () => {
  const dir = new URL("../corpus/", import.meta.url);
  for (const name of readdirSync(dir).filter((file) => file.endsWith(".md") && file !== "SOURCES.md")) {
    const text = readFileSync(new URL(name, dir), "utf8");
    model.loadBoard(text);
    // The model takes the text read as its written form without writing it:
    // that holds only while the writer gives it back unchanged.
    assert.equal(model.boardText(), text, name);
    assert.equal(serializeBoard(parseBoard(text).board), text, name);
  }
});

// The model writes each list's text once and keeps it until an operation
// touches the list; the board's text must stay what the writer makes of the
// whole board, whatever ran and in whatever order, on every corpus file.
test("after any run of operations the model writes what the writer writes of the whole board", () => {
  const random = seededRandom(Number(process.env.PROPERTY_SEED ?? 25));
  const dir = new URL("../corpus/", import.meta.url);
  const texts = readdirSync(dir)
    .filter((file) => file.endsWith(".md") && file !== "SOURCES.md")
    .map((name) => readFileSync(new URL(name, dir), "utf8"));
  texts.push(BOARD, BOARD.replaceAll("\n", "\r\n"), "", "no lists", "## only\n### one");
  const anyList = () => model.currentBoard().lists[random.int(model.currentBoard().lists.length)];
  const operations = [
    () => {
      const list = anyList();
      const item = list.cards.length > 0 && random.chance(0.7) ? random.pick(list.cards) : list;
      const edit = random.pick([{ title: item.title + " x" }, { description: "  new\n\n\n  text  " }, { title: item.title }]);
      model.editItem(item, edit);
    },
    () => model.insertCard(anyList(), random.int(5), model.newCard(random.pick(["", "Fresh", "  spaced  "]), random.pick([undefined, "", "d"]))),
    () => {
      const list = anyList();
      if (list.cards.length > 0) model.removeCard(list, random.pick(list.cards));
    },
    () => {
      const from = anyList();
      if (from.cards.length > 0) model.moveCard(from, random.pick(from.cards), anyList(), random.int(8));
    },
    () => model.moveList(anyList(), random.int(model.currentBoard().lists.length)),
    () => model.insertList(random.int(4), random.chance(0.5) ? model.copyOf(anyList()) : model.newList("Added")),
    () => {
      if (model.currentBoard().lists.length > 1) model.removeList(anyList());
    },
  ];
  for (const text of texts) {
    model.loadBoard(text);
    for (let step = 0; step < 40; step++) {
      if (model.currentBoard().lists.length === 0) model.insertList(0, model.newList("First"));
      random.pick(operations)();
      if (random.chance(0.5)) {
        assert.equal(model.boardText(), serializeBoard(model.currentBoard()), `${text.slice(0, 40)} step ${step}`);
      }
    }
    assert.equal(model.boardText(), serializeBoard(model.currentBoard()));
  }
});
