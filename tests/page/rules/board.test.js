import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  WHITESPACE,
  trimDescription,
  parseBoard,
  serializeBoard,
  getCardAsMarkdown,
  getSectionAsMarkdown,
  collapseBlankLines,
  findFences,
  findHidingBlocks,
  isUnchanged,
  withoutRaw,
  tabNameFor,
} from "../../../page/src/rules/board.js";
import { naiveRead } from "../board_helpers.mjs";
import * as model from "../../../page/src/rules/model.js";

const L = (title, description, ...cards) => ({ title, description, cards });
const C = (title, description) => ({ title, description });
const read = (text) => parseBoard(text).board;
// The lists and cards as plain titles and descriptions, without `raw`.
const plain = (lists) =>
  lists.map((l) => L(l.title, l.description, ...l.cards.map((c) => C(c.title, c.description))));
// What the writing rules make of a text: every list and card rewritten.
const rules = (text) => serializeBoard(withoutRaw(read(text)));

// The characters trimming and collapsing must treat as white space, and only
// these: the neighbours U+0085, U+180E and U+200B are deliberately absent.
const EXPECTED_WHITESPACE = [
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680,
  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a,
  0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
];

describe("white space", () => {
  const expected = new Set(EXPECTED_WHITESPACE);

  test("WHITESPACE holds exactly the expected characters", () => {
    assert.deepEqual(
      [...WHITESPACE].map((c) => c.codePointAt(0)),
      EXPECTED_WHITESPACE,
    );
  });

  test("a written description is trimmed of exactly these characters, as String.prototype.trim is", () => {
    for (let code = 0; code <= 0xffff; code++) {
      const c = String.fromCharCode(code);
      // A line of its own first: the first text line's indentation stays.
      const s = c + "\nx" + c;
      const want = expected.has(code) ? "x" : s;
      assert.equal(trimDescription(s), want, `U+${code.toString(16)}`);
      assert.equal(s.trim(), want, `String.prototype.trim, U+${code.toString(16)}`);
    }
  });

  test("collapsing treats the same characters as white space", () => {
    for (let code = 0; code <= 0xffff; code++) {
      const s = "x\n" + String.fromCharCode(code) + "\ny";
      const want = expected.has(code) ? "x\n\ny" : s;
      assert.equal(collapseBlankLines(s), want, `U+${code.toString(16)}`);
    }
  });

  test("the near misses are not white space", () => {
    for (const c of ["\u0085", "\u180e", "\u200b"]) {
      assert.equal(trimDescription(c + "x" + c), c + "x" + c);
      assert.equal(collapseBlankLines("a\n" + c + "\nb"), "a\n" + c + "\nb");
      // '##' followed by such a character is not an emptied heading.
      assert.deepEqual(plain(read("## L\n##" + c).lists), [L("L", "##" + c)]);
    }
  });
});

describe("collapseBlankLines", () => {
  const cases = [
    ["", ""],
    ["a\nb", "a\nb"],
    ["a \t\nb", "a \t\nb"], // one LF: left alone
    ["a\n\nb", "a\n\nb"],
    ["a\n\n\n\nb", "a\n\nb"],
    ["a  \n \t \n\r\n  b", "a\n\n  b"], // indentation after the last LF stays
    ["a\r\n\r\nb", "a\n\nb"],
    ["\n\n\n", "\n\n"],
    ["  \n\n  ", "\n\n  "],
    ["a\u2028\n\u3000\n\u00a0b", "a\n\n\u00a0b"],
    ["a\u2028\u2029b", "a\u2028\u2029b"], // no LF, no blank line
    ["a\n\nb\n \nc\n\n\n", "a\n\nb\n\nc\n\n"],
  ];
  for (const [input, want] of cases) {
    test(JSON.stringify(input), () => {
      assert.equal(collapseBlankLines(input), want);
      assert.equal(collapseBlankLines(want), want);
    });
  }

  test("matches the regular-expression formulation on random texts", () => {
    // \s in ECMAScript is the same white-space set; the pattern is a compact
    // statement of the rule, too slow for long runs of spaces but fine here.
    const pattern = /\s*\n(\s*\n)+/g;
    const alphabet = ["\n", "\n", " ", "\t", "\r", "\u00a0", "\u2028", "\u3000", "a", "#", "\u200b"];
    const random = prng(0x5eed);
    for (let k = 0; k < 3000; k++) {
      let s = "";
      const n = Math.floor(random() * 14);
      for (let i = 0; i < n; i++) s += alphabet[Math.floor(random() * alphabet.length)];
      assert.equal(collapseBlankLines(s), s.replace(pattern, "\n\n"), JSON.stringify(s));
    }
  });
});

describe("reading", () => {
  // text: what is read; header, lists, title: the board read from it;
  // written: what the writing rules make of it when every item is rewritten.
  // Every text is also written back unchanged when nothing was edited.
  const cases = [
    {
      name: "the empty text is a board with an empty header",
      text: "",
      header: "",
      lists: [],
      written: "",
    },
    {
      name: "a text without a list is all header, final line end or not",
      text: "abc",
      header: "abc",
      lists: [],
      written: "abc",
    },
    {
      name: "header, board title, a list and a card with an empty description",
      text: "# Plan\n\nNotes\n## Todo\n### Buy milk\n",
      header: "# Plan\n\nNotes\n",
      title: "Plan",
      lists: [L("Todo", "", C("Buy milk", ""))],
      written: "# Plan\n\nNotes\n## Todo\n\n### Buy milk\n\n",
    },
    {
      name: "a card heading before the first list is header text; no final line end is added",
      text: "### x\n## L",
      header: "### x\n",
      lists: [L("L", "")],
      written: "### x\n## L",
    },
    {
      name: "the last '# ' header line names the board",
      text: "# One\n# Two\n#Three\n## L\n# Four",
      header: "# One\n# Two\n#Three\n",
      title: "Two",
      lists: [L("L", "# Four")],
      written: "# One\n# Two\n#Three\n## L\n\n# Four",
    },
    {
      name: "'# ' alone names the board with an empty title",
      text: "# \n## L\n",
      header: "# \n",
      title: "",
      lists: [L("L", "")],
      written: "# \n## L\n\n",
    },
    {
      name: "CRLF: no CR in titles, CRLF between description lines, CRLF written",
      text: "# Plan\r\n\r\n## A\r\n\r\n### c\r\n\r\none\r\ntwo\r\n",
      header: "# Plan\r\n\r\n",
      title: "Plan",
      lists: [L("A", "", C("c", "one\r\ntwo\r\n"))],
      lineEnd: "\r\n",
      written: "# Plan\r\n\r\n## A\r\n\r\n### c\r\n\r\none\r\ntwo\r\n\r\n",
    },
    {
      name: "mixed line ends: the majority is the file's; a lone CR inside a line stays",
      text: "## A\r\nx\ry\r\n### B\nz\n### C\r\n",
      header: "",
      lists: [L("A", "x\ry", C("B", "z"), C("C", ""))],
      lineEnd: "\r\n",
      written: "## A\r\n\r\nx\ry\r\n\r\n### B\r\n\r\nz\r\n\r\n### C\r\n\r\n",
    },
    {
      name: "as many LF as CRLF line ends: LF",
      text: "## A\r\n### B\n",
      header: "",
      lists: [L("A", "", C("B", ""))],
      written: "## A\n\n### B\n\n",
    },
    {
      name: "blank lines before a description vanish; the first line keeps its indentation",
      text: "## L\n\n\n   first\n\n\n\n  second  \n\n### c\n\nd\n",
      header: "",
      lists: [L("L", "   first\n\n\n\n  second  \n", C("c", "d\n"))],
      written: "## L\n\n   first\n\n  second\n\n### c\n\nd\n\n",
    },
    {
      name: "an indented first line stays: a nested list, an indented code block",
      text: "## L\n  * one\n  * two\n### code\n\n    make\n    make install\n\n### tab\n\tx\t\n",
      header: "",
      lists: [L("L", "  * one\n  * two", C("code", "    make\n    make install\n"), C("tab", "\tx\t\n"))],
      written: "## L\n\n  * one\n  * two\n\n### code\n\n    make\n    make install\n\n### tab\n\n\tx\n\n",
    },
    {
      name: "a title keeps inner leading spaces and loses trailing ones when written",
      text: "##  A\n###   T  \n### \tU\t",
      header: "",
      lists: [L(" A", "", C("  T  ", undefined), C("\tU\t", undefined))],
      written: "##  A\n\n###   T\n\n### \tU",
    },
    {
      name: "absent and empty card descriptions are read apart, written alike",
      text: "## L\n### absent\n### empty\n\n### spaces\n  \n### last",
      header: "",
      lists: [L("L", "", C("absent", undefined), C("empty", ""), C("spaces", "  "), C("last", undefined))],
      written: "## L\n\n### absent\n\n### empty\n\n### spaces\n\n### last",
    },
    {
      name: "description lines are kept whole, number signs and all",
      text: "## L\n# Note\n#### Steps\n#tag\n##\tx\n# ## x\n### c\n###\tdone\n#####\n",
      header: "",
      lists: [L("L", "# Note\n#### Steps\n#tag\n##\tx\n# ## x", C("c", "###\tdone\n#####\n"))],
      written: "## L\n\n# Note\n#### Steps\n#tag\n##\tx\n# ## x\n\n### c\n\n###\tdone\n#####\n\n",
    },
    {
      name: "'##' or '###' with only white space after it is an empty-titled heading",
      text: "## A\n###\r\ncard text\n##\t\n###\n##\u3000\n### \u2028\n",
      header: "",
      lists: [
        L("A", "", C("", "card text")),
        L("", "", C("", undefined)),
        L("", "", C("\u2028", "")),
      ],
      written: "## A\n\n###\n\ncard text\n\n##\n\n###\n\n##\n\n###\n\n",
    },
    {
      name: "'##' alone ends the header, '###' alone there is header text",
      text: "intro\n###\n##\n### c\n",
      header: "intro\n###\n",
      lists: [L("", "", C("c", ""))],
      written: "intro\n###\n##\n\n### c\n\n",
    },
    {
      name: "headings need the marker at the very start of the line",
      text: "## L\nfirst\n ## x\n\u00a0### y\n##x\n###y\n",
      header: "",
      lists: [L("L", "first\n ## x\n\u00a0### y\n##x\n###y\n")],
      written: "## L\n\nfirst\n ## x\n\u00a0### y\n##x\n###y\n\n",
    },
    {
      name: "the header is kept as it is, blank runs, trailing white space and CRs included",
      text: "top  \n\n \t\n\r\nmid\r\n## L\n",
      header: "top  \n\n \t\n\r\nmid\r\n",
      lists: [L("L", "")],
      written: "top  \n\n \t\n\r\nmid\r\n## L\n\n",
    },
    {
      name: "U+2028 and U+2029 do not end a line",
      text: "## a\u2028## b\n### c\u2029d\n",
      header: "",
      lists: [L("a\u2028## b", "", C("c\u2029d", ""))],
      written: "## a\u2028## b\n\n### c\u2029d\n\n",
    },
    // Fenced code blocks.
    {
      name: "heading lines inside a backtick fence with an info string are code",
      text: "## L\n```console\n$ git status -sb\n## main...origin/main\n### x\n##\n###\n```\n### c\n",
      header: "",
      lists: [L("L", "```console\n$ git status -sb\n## main...origin/main\n### x\n##\n###\n```", C("c", ""))],
      written: "## L\n\n```console\n$ git status -sb\n## main...origin/main\n### x\n##\n###\n```\n\n### c\n\n",
    },
    {
      name: "a tilde fence, closed by a longer run; blank lines inside are neither collapsed nor trimmed",
      text: "## L\n### c\n~~~ sh\n## build step\n\n\n\nmake  \n~~~~~~\n\n\n\ntext\n",
      header: "",
      lists: [L("L", "", C("c", "~~~ sh\n## build step\n\n\n\nmake  \n~~~~~~\n\n\n\ntext\n"))],
      written: "## L\n\n### c\n\n~~~ sh\n## build step\n\n\n\nmake  \n~~~~~~\n\ntext\n\n",
    },
    {
      name: "a fence closes only at the same character, at least as long, with nothing after it",
      text: "## L\n````\n```\n~~~~\n```` x\n## still code\n   ````  \n## M\n",
      header: "",
      lists: [L("L", "````\n```\n~~~~\n```` x\n## still code\n   ````  "), L("M", "")],
      written: "## L\n\n````\n```\n~~~~\n```` x\n## still code\n   ````\n\n## M\n\n",
    },
    {
      name: "a fence may be indented up to three spaces, not four",
      text: "## L\nitem\n\n   ```\n## code\n   ```\n    ```\n## M\n    ```\n",
      header: "",
      lists: [L("L", "item\n\n   ```\n## code\n   ```\n    ```"), L("M", "    ```\n")],
      written: "## L\n\nitem\n\n   ```\n## code\n   ```\n    ```\n\n## M\n\n    ```\n\n",
    },
    // Container blocks: a fence inside a list item or a quote is the item's,
    // so its closing line opens nothing at the top level.
    {
      name: "a fence inside a numbered item closes inside it; the next item's fence cannot pair across a card",
      text: "## L\n### a\n1. ```\n   x\n   ```\n### b\n2. ```sh\n   y\n   ```\n",
      header: "",
      lists: [L("L", "", C("a", "1. ```\n   x\n   ```"), C("b", "2. ```sh\n   y\n   ```\n"))],
      written: "## L\n\n### a\n\n1. ```\n   x\n   ```\n\n### b\n\n2. ```sh\n   y\n   ```\n\n",
    },
    {
      name: "a fence inside a quote or a bullet item, closed or not, hides nothing at the margin",
      text: "## L\n> ```\n## M\n- ~~~\n  ### in item\n### c\n  ~~~\n",
      header: "",
      lists: [L("L", "> ```"), L("M", "- ~~~\n  ### in item", C("c", "  ~~~\n"))],
      written: "## L\n\n> ```\n\n## M\n\n- ~~~\n  ### in item\n\n### c\n\n  ~~~\n\n",
    },
    // HTML blocks.
    {
      name: "headings inside an HTML comment are description text, blank lines and all",
      text: "## L\n### a\n<!--\n\n## Test Cases\n\nTODO\n\n-->\n### b\n",
      header: "",
      lists: [L("L", "", C("a", "<!--\n\n## Test Cases\n\nTODO\n\n-->"), C("b", ""))],
      written: "## L\n\n### a\n\n<!--\n\n## Test Cases\n\nTODO\n\n-->\n\n### b\n\n",
    },
    {
      name: "a comment in the header hides its headings; the board title is outside it",
      text: "<!-- ## Not a list\n# Not the title\n-->\n# Title\n## L\n",
      header: "<!-- ## Not a list\n# Not the title\n-->\n# Title\n",
      title: "Title",
      lists: [L("L", "")],
      written: "<!-- ## Not a list\n# Not the title\n-->\n# Title\n## L\n\n",
    },
    {
      name: "an HTML block of a block tag runs to the next blank line; after it headings read again",
      text: "## L\n<details>\n## inside\n### inside too\n\n### c\n<DIV class=x>\n## x\n</div>\n",
      header: "",
      lists: [L("L", "<details>\n## inside\n### inside too\n", C("c", "<DIV class=x>\n## x\n</div>\n"))],
      written: "## L\n\n<details>\n## inside\n### inside too\n\n### c\n\n<DIV class=x>\n## x\n</div>\n\n",
    },
    {
      name: "script, pre, processing instructions, declarations and CDATA run to their end markers",
      text: "## L\n<pre>\n\n## a\n</pre>\n<?php\n\n## b ?>\n<!DOCTYPE\n\n## c>\n<![CDATA[\n\n## d]]>\n## M\n",
      header: "",
      lists: [L("L", "<pre>\n\n## a\n</pre>\n<?php\n\n## b ?>\n<!DOCTYPE\n\n## c>\n<![CDATA[\n\n## d]]>"), L("M", "")],
      written: "## L\n\n<pre>\n\n## a\n</pre>\n<?php\n\n## b ?>\n<!DOCTYPE\n\n## c>\n<![CDATA[\n\n## d]]>\n\n## M\n\n",
    },
    {
      name: "a lone tag opens a block only where it cannot continue a paragraph",
      text: "## L\ntext\n<span>\n## M\n\n<span>\n## inside\n",
      header: "",
      lists: [L("L", "text\n<span>"), L("M", "<span>\n## inside\n")],
      written: "## L\n\ntext\n<span>\n\n## M\n\n<span>\n## inside\n\n",
    },
    {
      name: "a comment that nothing closes is no comment: the lines after it read as usual",
      text: "## L\n<!-- draft\n## M\n",
      header: "",
      lists: [L("L", "<!-- draft"), L("M", "")],
      written: "## L\n\n<!-- draft\n\n## M\n\n",
    },
    {
      name: "a fence that nothing closes is no fence: the lines after it read as usual",
      text: "## L\n```\n## M\n### c\n~~~\nx\n",
      header: "",
      lists: [L("L", "```"), L("M", "", C("c", "~~~\nx\n"))],
      written: "## L\n\n```\n\n## M\n\n### c\n\n~~~\nx\n\n",
    },
    {
      name: "backticks inside a line, or in a backtick fence's info string, open nothing",
      text: "## L\nrun ```make``` first\n```js`\n## M\n```\n",
      header: "",
      lists: [L("L", "run ```make``` first\n```js`"), L("M", "```\n")],
      written: "## L\n\nrun ```make``` first\n```js`\n\n## M\n\n```\n\n",
    },
    {
      name: "a fence in the header: its lines neither end the header nor name the board",
      text: "# Real\n```\n# Not the title\n## not a list\n```\n## L\n",
      header: "# Real\n```\n# Not the title\n## not a list\n```\n",
      title: "Real",
      lists: [L("L", "")],
      written: "# Real\n```\n# Not the title\n## not a list\n```\n## L\n\n",
    },
    {
      name: "a CRLF fence closes at its CRLF closing line",
      text: "## L\r\n```\r\n## x\r\n```\r\n### c\r\n",
      header: "",
      lists: [L("L", "```\r\n## x\r\n```", C("c", ""))],
      lineEnd: "\r\n",
      written: "## L\r\n\r\n```\r\n## x\r\n```\r\n\r\n### c\r\n\r\n",
    },
  ];

  // A title as it reads back once written: without trailing white space.
  const written = (title) => (title.trim() === "" ? "" : title.trimEnd());

  for (const c of cases) {
    test(c.name, () => {
      const { board, title } = parseBoard(c.text);
      assert.equal(board.header, c.header, "header");
      assert.deepEqual(plain(board.lists), c.lists);
      assert.equal(title, c.title, "board title");
      assert.equal(board.lineEnd, c.lineEnd ?? "\n", "line end");
      assert.equal(serializeBoard(board), c.text, "a save without edits writes the text back");
      assert.equal(serializeBoard(withoutRaw(board)), c.written, "written by the rules");
      // What the rules wrote reads back as the same board and writes itself.
      const again = read(c.written);
      const titles = (lists) => lists.map((l) => [written(l.title), l.cards.map((k) => written(k.title))]);
      assert.deepEqual(titles(again.lists), titles(board.lists));
      assert.equal(serializeBoard(withoutRaw(again)), c.written, "the written form is a fixed point");
    });
  }

  test("every item's raw is its exact slice; the slices and the header make up the text", () => {
    const text = "# H\n\n## A\nabout\n\n### a1\n\n```\n## x\n```\n### a2\n## B\r\n### b1\r\n\r\nlast";
    const board = read(text);
    const slices = board.lists.flatMap((l) => [l.raw, ...l.cards.map((c) => c.raw)]);
    assert.deepEqual(slices, ["## A\nabout\n\n", "### a1\n\n```\n## x\n```\n", "### a2\n", "## B\r\n", "### b1\r\n\r\nlast"]);
    assert.equal(board.header + slices.join(""), text);
    assert.equal(board.endsWithLineEnd, false);
    for (const item of board.lists.flatMap((l) => [l, ...l.cards])) {
      assert.ok(isUnchanged(item));
      assert.equal(item.rawDescription, item.description);
    }
  });
});

describe("fences", () => {
  test("findFences pairs opening and closing lines the way CommonMark does", () => {
    const cases = [
      ["no fence here", []],
      ["```\ncode\n```", [[0, 12]]],
      ["```\n```\n```\n```\n", [[0, 7], [8, 15]]],
      ["x\n  ~~~ a ~~~\n~~~\n", [[2, 17]]],
      ["````\n```\n````", [[0, 13]]],
      ["```\n~~~\n", []], // different characters never pair
      ["```a`b\n```\n", []], // the first is no opening line, the second is unclosed
      ["    ```\n```\n", []], // four spaces: no fence
      ["\t```\n```\n", []], // a tab is four columns too
      ["``` \n``` x\n```\t\n", [[0, 15]]],
      ["```\r\nx\r\n```\r\n", [[0, 12]]],
      ["~~~~~ one\n~~~~ two\n~~~\n", []],
      ["``\n``\n", []],
    ];
    for (const [text, pairs] of cases) {
      assert.deepEqual(findFences(text), pairs.flat(), JSON.stringify(text));
    }
  });

  test("many fences that never close are found out in linear time", () => {
    // Each opening line would otherwise walk to the end of the text.
    const text = "````x\n".repeat(20000) + "```\n".repeat(3);
    assert.deepEqual(findFences(text), [120000, 120007]);
    // So are fences, comments and other blocks that end at a marker, when
    // nothing closes them, in the reading that follows CommonMark.
    const blocks = "````x\n<!-- open\n<?\n<pre>\n".repeat(20000) + "```\n```\n";
    assert.deepEqual(findHidingBlocks(blocks), [blocks.length - 8, blocks.length - 1]);
  });

  test("a list that ended the file inside an HTML block gets a blank line once another one follows it", () => {
    const text = "## A\n\n### a\n\n## B\n\n<sub>\nfine print\n</sub>\n";
    const board = read(text);
    board.lists.reverse();
    const moved = serializeBoard(board);
    assert.equal(moved, "## B\n\n<sub>\nfine print\n</sub>\n\n## A\n\n### a\n\n");
    assert.deepEqual(read(moved).lists.map((list) => list.title), ["B", "A"]);
    // The same through the page's model, which joins the lists' own texts.
    model.loadBoard(text);
    model.moveList(model.currentBoard().lists[1], 0);
    assert.equal(model.boardText(), moved);
  });

  test("the tab name skips fences and comments", () => {
    assert.equal(tabNameFor("/x/board.md", "<!--\n# Not this\n-->\n# Plan\n"), "Plan");
  });

  test("the tab name comes from the first '# ' line outside fences, without its CR", () => {
    assert.equal(tabNameFor("/x/board.md", "```\n# Not this\n```\n# Plan\r\n"), "Plan");
    assert.equal(tabNameFor("/x/board.md", "```\n# Unclosed fence\n"), "Unclosed fence");
    assert.equal(tabNameFor("/x/board.md", "~~~\n# x\n~~~"), "board.md");
    assert.equal(tabNameFor("/x/board.md", "#  \r\n# Later"), "board.md");
  });
});

describe("trimming a description", () => {
  const cases = [
    ["", ""],
    ["x", "x"],
    [" \n\t\n  * one\n  * two \n\n", "  * one\n  * two"],
    ["\n\n    code\n", "    code"],
    ["\u3000x\u3000", "\u3000x"],
    [" \r\n\r\n  a\r\n", "  a"],
    ["  \n \t ", ""],
  ];
  for (const [input, want] of cases) {
    test(JSON.stringify(input), () => assert.equal(trimDescription(input), want));
  }
});

describe("saving keeps what was not edited", () => {
  // Each case reads a text, changes the board as the page would (titles and
  // descriptions set from the editor, items moved, added or removed), and
  // writes it: the untouched items come back byte for byte.
  const cards = (board, i = 0) => board.lists[i].cards;
  const cases = [
    {
      name: "an edited card title rewrites that card alone",
      text: "# B\n\n## Todo\n- keep  \n\n\n### a  \n\n  * one\n  * two\n\n\n### b\ntight\n### c\n\n```\n## x\n\n\n```\n",
      edit: (board) => (cards(board)[1].title = "B"),
      written: "# B\n\n## Todo\n- keep  \n\n\n### a  \n\n  * one\n  * two\n\n\n### B\n\ntight\n\n### c\n\n```\n## x\n\n\n```\n",
    },
    {
      name: "an edited list title leaves its cards alone",
      text: "## A\nabout\n### a\n",
      edit: (board) => (board.lists[0].title = "A2"),
      written: "## A2\n\nabout\n\n### a\n",
    },
    {
      name: "an edit in a CRLF file is written with CRLF; the LF lines around it keep theirs",
      text: "## A\r\n### a\r\nold\r\n### b\nlf line\n",
      edit: (board) => (cards(board)[0].description = "new\n\n\nlines"),
      written: "## A\r\n### a\r\n\r\nnew\r\n\r\nlines\r\n\r\n### b\nlf line\n",
    },
    {
      name: "an edited first line keeps its indentation; a fence in it is neither trimmed nor collapsed",
      text: "## L\n### c\nx\n",
      edit: (board) => (cards(board)[0].description = "\n \n    indented code\n\n\n\n```\n## in fence\n\n\n```\n\n\n"),
      written: "## L\n### c\n\n    indented code\n\n```\n## in fence\n\n\n```\n\n",
    },
    {
      name: "a card moved away from the end of a file without a final line end gets a line end and a blank line",
      text: "## L\n\n### a\n\nA\n\n### b\n\nB",
      edit: (board) => cards(board).unshift(cards(board).pop()),
      written: "## L\n\n### b\n\nB\n\n### a\n\nA\n\n",
    },
    {
      name: "a card moved behind the last one, which ends without a line end",
      text: "## L\n### a\nA\n### b\nB",
      edit: (board) => cards(board).push(cards(board).shift()),
      written: "## L\n### b\nB\n\n### a\nA\n",
    },
    {
      name: "a new card last in a file without a final line end leaves it without one",
      text: "## L\n### a\nA",
      edit: (board) => cards(board).push({ title: "new", description: undefined }),
      written: "## L\n### a\nA\n\n### new",
    },
    {
      name: "a new list after a header without a final line end",
      text: "just notes",
      edit: (board) => board.lists.push(L("New", "")),
      written: "just notes\n## New",
    },
    {
      name: "a moved list takes its cards along",
      text: "## A\nabout A\n### a1\n## B\n### b1\n",
      edit: (board) => board.lists.unshift(board.lists.pop()),
      written: "## B\n### b1\n## A\nabout A\n### a1\n",
    },
    {
      name: "a card moved to another list lands there as it was",
      text: "## A\r\n\r\n### a1\r\n\r\ntext  \r\n\r\n## B\r\n\r\n",
      edit: (board) => cards(board, 1).push(cards(board, 0).pop()),
      written: "## A\r\n\r\n## B\r\n\r\n### a1\r\n\r\ntext  \r\n\r\n",
    },
    {
      name: "a deleted card takes its own lines only",
      text: "## L\n### a\nA\n### b\nB\n### c\nC",
      edit: (board) => cards(board).splice(1, 1),
      written: "## L\n### a\nA\n### c\nC",
    },
    {
      name: "a duplicated card is written from the same slice",
      text: "## L\n### a\nA  \n",
      edit: (board) => cards(board).unshift({ ...cards(board)[0] }),
      written: "## L\n### a\nA  \n### a\nA  \n",
    },
    {
      name: "an absent description that became empty is a change",
      text: "## L\n### a\n### b\n",
      edit: (board) => (cards(board)[0].description = ""),
      written: "## L\n### a\n\n### b\n",
    },
    {
      name: "a title edited and edited back is unchanged again",
      text: "## L\n### a \t\nA\n",
      edit: (board) => {
        cards(board)[0].title = "x";
        cards(board)[0].title = "a \t";
      },
      written: "## L\n### a \t\nA\n",
    },
    {
      name: "an item without raw is written by the rules, even when nothing else changed",
      text: "## L\n### a \t\nA\n",
      edit: (board) => delete cards(board)[0].raw,
      written: "## L\n### a\n\nA\n\n",
    },
  ];

  for (const c of cases) {
    test(c.name, () => {
      const board = read(c.text);
      c.edit(board);
      assert.equal(serializeBoard(board), c.written);
    });
  }

  test("isUnchanged tells whether an item still matches what was read", () => {
    const board = read("## L\n### a\n### b\nB\n");
    const [a, b] = cards(board);
    assert.ok(isUnchanged(board.lists[0]) && isUnchanged(a) && isUnchanged(b));
    assert.ok(!isUnchanged({ title: "new", description: undefined }));
    // The way the page builds the model: values from the element, the
    // source slice and the description read from it carried along.
    const carried = (item, title, description) =>
      ({ title, description, raw: item.raw, rawDescription: item.rawDescription });
    assert.ok(isUnchanged(carried(a, "a", undefined)));
    assert.ok(!isUnchanged(carried(a, "a", "")));
    assert.ok(!isUnchanged(carried(a, "b", "B\n")));
    assert.ok(!isUnchanged(carried(a, "a ", undefined)));
    assert.ok(isUnchanged(carried(b, "b", "B\n")));
    assert.ok(!isUnchanged({ title: "b", description: "B\n", raw: b.raw }), "without the description read");
  });

  test("the title on a slice's heading line is read as the reader reads it", () => {
    const cases = [
      ["## A\n", "A"], ["##  A\r\n", " A"], ["## A\r\r\n", "A"], ["##\n", ""], ["##\t\n", ""], ["## ", ""],
      ["##", ""], ["## \r\n", ""], ["##\r\n", ""], ["### c", "c"], ["###\n", ""], ["### \u2028\n", "\u2028"],
    ];
    for (const [line, title] of cases) {
      const item = { title, description: undefined, raw: line, rawDescription: undefined };
      assert.ok(isUnchanged(item), JSON.stringify(line));
      assert.ok(!isUnchanged({ ...item, title: title + "x" }), JSON.stringify(line));
      if (title !== "") assert.ok(!isUnchanged({ ...item, title: title.slice(1) }), JSON.stringify(line));
    }
  });

  test("withoutRaw keeps the header and the file's line end", () => {
    const board = read("top\r\n\r\n## L\r\n### a\r\n");
    const rewritten = withoutRaw(board);
    assert.ok(rewritten.lists.every((l) => l.raw === undefined && l.cards.every((k) => k.raw === undefined)));
    assert.equal(serializeBoard(rewritten), "top\r\n\r\n## L\r\n\r\n### a\r\n\r\n");
    assert.ok(isUnchanged(board.lists[0]), "the board read is left as it was");
  });
});

describe("the writing rules", () => {
  test("a text written from an edited board reads back as that board", () => {
    // Titles and descriptions as the editor dialog may leave them; the
    // emptied titles are the point: their lists and cards stay in place.
    const board = {
      header: "# Board\n",
      lists: [
        L("Todo", "", C("first", undefined), C("", "  #### Steps\n\n\n1. one\n# Note")),
        L("", "list notes", C("b", "\u00a0\n"), C("c", "```\ncode\n\n\n```")),
        L("\t", "", C("  ", undefined)),
      ],
    };
    const written = serializeBoard(board);
    assert.equal(
      written,
      "# Board\n## Todo\n\n### first\n\n###\n\n  #### Steps\n\n1. one\n# Note\n\n" +
        "##\n\nlist notes\n\n### b\n\n### c\n\n```\ncode\n\n\n```\n\n##\n\n###\n\n",
    );
    const again = read(written);
    assert.deepEqual(
      again.lists.map((l) => [l.title, l.description.trim(), l.cards.map((c) => [c.title, (c.description ?? "").trim()])]),
      [
        ["Todo", "", [["first", ""], ["", "#### Steps\n\n1. one\n# Note"]]],
        ["", "list notes", [["b", ""], ["c", "```\ncode\n\n\n```"]]],
        ["", "", [["", ""]]],
      ],
    );
    assert.equal(serializeBoard(again), written);
    assert.equal(serializeBoard(withoutRaw(again)), written);
  });

  test("a heading typed at the margin of a description becomes a heading when read again", () => {
    const board = { header: "", lists: [L("L", "x\n## M\ny", C("c", "### d\nz"), C("e", "\t## N"))] };
    const written = serializeBoard(board);
    assert.equal(written, "## L\n\nx\n## M\ny\n\n### c\n\n### d\nz\n\n### e\n\n\t## N\n\n");
    assert.deepEqual(plain(read(written).lists), [
      L("L", "x"),
      // The indentation that trimming keeps keeps '\t## N' a description.
      L("M", "y\n", C("c", ""), C("d", "z\n"), C("e", "\t## N\n\n")),
    ]);
  });

  test("a white-space-only description writes nothing", () => {
    const board = { header: "", lists: [L("L", " \r\n", C("a", undefined), C("b", ""), C("c", " \n\t"))] };
    assert.equal(serializeBoard(board), "## L\n\n### a\n\n### b\n\n### c\n\n");
  });
});

describe("fragments", () => {
  test("a card without description ends in four LFs", () => {
    assert.equal(getCardAsMarkdown(C("t", undefined)), "### t\n\n\n\n");
    assert.equal(getCardAsMarkdown(C("t", "")), "### t\n\n\n\n");
  });

  test("a card fragment trims the description, keeps the first line's indentation and collapses nothing", () => {
    assert.equal(
      getCardAsMarkdown(C("T  ", "\n  a\n\n\n\tb \n")),
      "### T  \n\n  a\n\n\n\tb\n\n",
    );
  });

  test("a list fragment holds the list and each of its cards in order", () => {
    const list = L(" L ", "\r\nabout\r\n", C("a", undefined), C("", "x"));
    assert.equal(getSectionAsMarkdown(list), "##  L \n\nabout\n\n### a\n\n\n\n### \n\nx\n\n");
    assert.equal(getSectionAsMarkdown(L("E", "")), "## E\n\n\n\n");
  });

  test("a pasted fragment reads back as the same list", () => {
    const list = L("L", "about", C("a", "one\n\ntwo"), C("b", undefined));
    const { lists } = read(getSectionAsMarkdown(list));
    assert.deepEqual(
      lists.map((l) => [l.title, l.description.trim(), l.cards.map((c) => [c.title, c.description.trim()])]),
      [["L", "about", [["a", "one\n\ntwo"], ["b", ""]]]],
    );
  });
});

// Small seeded generator (mulberry32), so failures can be replayed.
function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("random texts", () => {
  const SEED = 20240611;
  const VOCABULARY = [
    "## x", "## Todo", "##  spaced", "## t \t", "## \r", "##", "##\t", "##\r", "## ",
    "### y", "###  card", "### \u00a0", "###", "###\r", "### ",
    "#", "# t", "# ", "#### s", "#tag", "##\tx", "###x", "# ## z",
    "", "", "", " ", "\t", "\r", "\u00a0", "\u3000", "\u2028", "\u200b", "\u0085",
    "word", "word\r", "two words ", "  indented", "\tindented", "- item", "    code",
    "```", "```", "``` js", "````", "~~~", "~~~ sh", "  ```", "    ```", "```x`", "``` \r", "`` x",
  ];
  const CASES = 4000;

  function generate(random) {
    const n = Math.floor(random() * 16);
    const lines = [];
    for (let i = 0; i < n; i++) lines.push(VOCABULARY[Math.floor(random() * VOCABULARY.length)]);
    return lines.join("\n");
  }

  test("read like the naive reading, written back unchanged, rewritten into a stable form", () => {
    const master = prng(SEED);
    for (let k = 0; k < CASES; k++) {
      const seed = Math.floor(master() * 2 ** 32);
      const text = generate(prng(seed));
      const where = `seed ${SEED}, case ${k} (case seed ${seed}), text ${JSON.stringify(text)}`;

      const parsed = parseBoard(text);
      assert.deepEqual(parsed, naiveRead(text), `reading differs from the naive reading: ${where}`);
      assert.equal(serializeBoard(parsed.board), text, `not written back unchanged: ${where}`);

      // What the rules write keeps every list and card and is their fixed point.
      const written = serializeBoard(withoutRaw(parsed.board));
      const again = read(written);
      assert.deepEqual(
        again.lists.map((l) => l.cards.length),
        parsed.board.lists.map((l) => l.cards.length),
        `lists or cards lost: ${where}`,
      );
      assert.equal(serializeBoard(withoutRaw(again)), written, `written form not stable: ${where}`);
    }
  });

  test("writing every item by the rules equals collapsing the fragments as a whole", () => {
    // The writer collapses piece by piece; the whole-text rule is the
    // reference (these pieces hold no fence, which it would collapse).
    const master = prng(SEED + 1);
    const pieces = ["", "", "a", " b ", "\t", "\r", "\n", "\n\n", " \n \n", "\u2028", "\u00a0c", "#"];
    const pick = (random) => pieces[Math.floor(random() * pieces.length)];
    const str = (random) => pick(random) + pick(random) + pick(random);
    for (let k = 0; k < CASES; k++) {
      const seed = Math.floor(master() * 2 ** 32);
      const random = prng(seed);
      const lists = [];
      for (let i = Math.floor(random() * 4); i > 0; i--) {
        const cards = [];
        for (let j = Math.floor(random() * 4); j > 0; j--) {
          cards.push(C(str(random), random() < 0.3 ? undefined : str(random)));
        }
        lists.push(L(str(random), str(random), ...cards));
      }
      const board = { header: str(random), lists };
      const joint = lists.length > 0 && board.header !== "" && !board.header.endsWith("\n") ? "\n" : "";
      // Written lines end with LF alone, whatever CRs stood before it.
      const body = collapseBlankLines(lists.map(getSectionAsMarkdown).join("")).replace(/\r+\n/g, "\n");
      const whole = board.header + joint + body;
      assert.equal(serializeBoard(board), whole, `seed ${SEED + 1}, case seed ${seed}: ${JSON.stringify(board)}`);
    }
  });
});
