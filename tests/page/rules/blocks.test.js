import { test } from "node:test";
import assert from "node:assert/strict";
import { parseBoard } from "../../../page/src/rules/board.js";
import { headingDisagreements } from "../commonmark_check.mjs";

// How far a container reaches decides whether the line after it can go on
// with it or starts a block of its own at the top level, which can hide the
// headings after it. Each pair differs in one column or one blank line.
const CONTAINERS = [
  {
    name: "a tab after '>' makes the quoted line code, which a tag cannot go on with",
    text: "## L\n>\t  text\n<span>\n## x\n",
    lists: ["L"],
  },
  {
    name: "with spaces after '>' the quoted line is a paragraph, which the tag goes on with",
    text: "## L\n>   text\n<span>\n## x\n",
    lists: ["L", "x"],
  },
  {
    name: "five spaces after a list marker: the item's text is code",
    text: "## L\n-     text\n<span>\n## x\n",
    lists: ["L"],
  },
  {
    name: "four spaces after a list marker: the item's text is a paragraph",
    text: "## L\n-    text\n<span>\n## x\n",
    lists: ["L", "x"],
  },
  {
    name: "an item begun with a blank line ends at the next one: the fence after it is top-level",
    text: "## L\n-\n\n  ```\n## x\n  ```\n",
    lists: ["L"],
  },
  {
    name: "an item with text goes on over a blank line: the fence is the item's",
    text: "## L\n- a\n\n  ```\n## x\n  ```\n",
    lists: ["L", "x"],
  },
  {
    name: "an item begun with a blank line holds the indented lines after it, then goes on over blank ones",
    text: "## L\n-\n  a\n\n  ```\n## x\n  ```\n",
    lists: ["L", "x"],
  },
  {
    name: "a tab that reaches past an item's column gives its rest to the line: here code",
    text: "## L\n- a\n\n\t  text\n<span>\n## x\n",
    lists: ["L"],
  },
  {
    name: "a tab after a quote in a list item counts from the item's column",
    text: "## L\n- >\t  text\n<span>\n## x\n",
    lists: ["L", "x"],
  },
];

test("containers end where CommonMark ends them", () => {
  for (const { name, text, lists } of CONTAINERS) {
    const { board } = parseBoard(text);
    assert.deepEqual(board.lists.map((list) => list.title), lists, name);
    assert.deepEqual(headingDisagreements(text), [], name);
  }
});
