import { test } from "node:test";
import assert from "node:assert/strict";
import { parseBoard } from "../../../page/src/rules/board.js";
import { placeFieldsDraft } from "../../../page/src/rules/draftPlace.js";

// Two cards titled "Review", a described card, and a CRLF description (the
// editor's fields hold LF only).
const BOARD =
  "## Todo\n\n### Review\n\nspec A\n\n### Call Bob\n\n## Doing\n\n### Review\n\nspec B\n\n### Notes\n\nline one\r\nline two\n";

const board = () => parseBoard(BOARD).board;
const describe = (result) =>
  result.action === "edit"
    ? `edit ${result.item.title}/${result.item.description?.trim() ?? ""}`
    : result.action === "add"
      ? `add ${result.list.title}@${result.index}`
      : result.action;

test("a fields draft finds its item, or says it cannot", () => {
  const rows = [
    // The nearest of two same-titled cards is the one typed into.
    [{ place: { list: 1, card: 0 }, was: { title: "Review", description: "spec B\n" }, title: "Review!", description: "spec B\n" }, "edit Review/spec B"],
    [{ place: { list: 0, card: 0 }, was: { title: "Review", description: "spec A\n" }, title: "Reviewed", description: "spec A\n" }, "edit Review/spec A"],
    // The card moved since: found by what the file held of it.
    [{ place: { list: 0, card: 1 }, was: { title: "Review", description: "spec B\n" }, title: "x", description: "" }, "edit Review/spec B"],
    // A description read from CRLF lines matches the editor's LF lines.
    [{ place: { list: 1, card: 1 }, was: { title: "Notes", description: "line one\nline two\n" }, title: "Notes", description: "more" }, "edit Notes/line one\r\nline two"],
    // The file holds the draft already (the save landed, the draft stayed).
    [{ place: { list: 0, card: 1 }, was: { title: "Call", description: "" }, title: "Call Bob", description: "" }, "done"],
    // A list title's draft looks at lists only.
    [{ place: { list: 1, card: -1 }, was: { title: "Doing", description: "" }, title: "Doing now", description: "" }, "edit Doing/"],
    // A card no save carried goes back where it was added, within its list.
    [{ place: { list: 1, card: 9 }, was: null, title: "New", description: "typed" }, "add Doing@2"],
    // Its item is gone and nothing holds the draft: kept, not guessed.
    [{ place: { list: 0, card: 0 }, was: { title: "Gone", description: "" }, title: "Gone!", description: "" }, "lost"],
    [{ place: { list: 5, card: 0 }, was: null, title: "New", description: "" }, "lost"],
  ];
  for (const [draft, expected] of rows) {
    assert.equal(describe(placeFieldsDraft(board(), draft)), expected, JSON.stringify(draft));
  }
  // On the very board the draft was typed on, its place names its item even
  // when the file held something else of it (a save that failed between).
  const typedOn = { place: { list: 0, card: 1 }, was: { title: "Call", description: "" }, title: "Call Bob!", description: "" };
  assert.equal(describe(placeFieldsDraft(board(), typedOn)), "lost");
  assert.equal(describe(placeFieldsDraft(board(), typedOn, { sameBoard: true })), "edit Call Bob/");
});
