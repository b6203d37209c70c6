import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  WHITESPACE,
  parseBoard,
  serializeBoard,
  getCardAsMarkdown,
  getSectionAsMarkdown,
  collapseBlankLines,
} from "../../page/src/board.js";

const L = (title, description, ...cards) => ({ title, description, cards });
const C = (title, description) => ({ title, description });
const read = (text) => parseBoard(text).board;
const rewrite = (text) => serializeBoard(read(text));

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

  test("a written description is trimmed of exactly these characters, as String.prototype.trim does", () => {
    for (let code = 0; code <= 0xffff; code++) {
      const c = String.fromCharCode(code);
      const s = c + "x" + c;
      const want = expected.has(code) ? "x" : s;
      assert.equal(getCardAsMarkdown(C("t", s)), `### t\n\n${want}\n\n`, `U+${code.toString(16)}`);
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
      assert.equal(getCardAsMarkdown(C("t", c + "x" + c)), `### t\n\n${c}x${c}\n\n`);
      assert.equal(collapseBlankLines("a\n" + c + "\nb"), "a\n" + c + "\nb");
      // '##' followed by such a character is not an emptied heading.
      assert.deepEqual(read("## L\n##" + c).lists, [L("L", "##" + c)]);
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

describe("reading and writing", () => {
  // text: what is read; header, lists, title: the board read from it;
  // written: what the board writes back.
  const cases = [
    {
      name: "the empty text is a board with a one-line header",
      text: "",
      header: "\n",
      lists: [],
      written: "\n",
    },
    {
      name: "a text without a final LF is all header",
      text: "abc",
      header: "abc\n",
      lists: [],
      written: "abc\n",
    },
    {
      name: "a text ending in LF has an empty last header line",
      text: "abc\n",
      header: "abc\n\n",
      lists: [],
      written: "abc\n\n",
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
      name: "a card heading before the first list is header text",
      text: "### x\n## L",
      header: "### x\n",
      lists: [L("L", "")],
      written: "### x\n## L\n\n",
    },
    {
      name: "the last '# ' header line names the board",
      text: "# One\n# Two\n#Three\n## L\n# Four",
      header: "# One\n# Two\n#Three\n",
      title: "Two",
      lists: [L("L", "# Four")],
      written: "# One\n# Two\n#Three\n## L\n\n# Four\n\n",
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
      name: "CRLF text keeps CRs in titles and descriptions until written",
      text: "## A\r\n\r\n### c\r\n\r\none\r\ntwo\r\n",
      header: "",
      lists: [L("A\r", "\r", C("c\r", "\r\none\r\ntwo\r\n"))],
      written: "## A\n\n### c\n\none\r\ntwo\n\n",
    },
    {
      name: "leading empty description lines vanish, later ones stay",
      text: "## L\n\n\n   first\n\n\n\n  second  \n\n### c\n\nd\n",
      header: "",
      lists: [L("L", "   first\n\n\n\n  second  \n", C("c", "d\n"))],
      written: "## L\n\nfirst\n\n  second\n\n### c\n\nd\n\n",
    },
    {
      name: "a title keeps inner leading spaces and loses trailing ones when written",
      text: "##  A\n###   T  \n### \tU\t",
      header: "",
      lists: [L(" A", "", C("  T  ", undefined), C("\tU\t", undefined))],
      written: "##  A\n\n###   T\n\n### \tU\n\n",
    },
    {
      name: "absent and empty card descriptions are read apart, written alike",
      text: "## L\n### absent\n### empty\n\n### spaces\n  \n### last",
      header: "",
      lists: [L("L", "", C("absent", undefined), C("empty", ""), C("spaces", "  "), C("last", undefined))],
      written: "## L\n\n### absent\n\n### empty\n\n### spaces\n\n### last\n\n",
    },
    {
      name: "code fences get no special treatment",
      text: "## L\n```\n## inside\n### card\n```\n",
      header: "",
      lists: [L("L", "```"), L("inside", "", C("card", "```\n"))],
      written: "## L\n\n```\n\n## inside\n\n### card\n\n```\n\n",
    },
    {
      name: "description lines are kept whole, number signs and all",
      text: "## L\n# Note\n#### Steps\n#tag\n##\tx\n# ## x\n### c\n###\tdone\n#####",
      header: "",
      lists: [L("L", "# Note\n#### Steps\n#tag\n##\tx\n# ## x", C("c", "###\tdone\n#####"))],
      written: "## L\n\n# Note\n#### Steps\n#tag\n##\tx\n# ## x\n\n### c\n\n###\tdone\n#####\n\n",
    },
    {
      name: "'##' or '###' with only white space after it is an empty-titled heading",
      text: "## A\n###\r\ncard text\n##\t\n###\n##\u3000\n### \u2028",
      header: "",
      lists: [
        L("A", "", C("", "card text")),
        L("", "", C("", undefined)),
        L("", "", C("\u2028", undefined)),
      ],
      written: "## A\n\n###\n\ncard text\n\n##\n\n###\n\n##\n\n###\n\n",
    },
    {
      name: "'##' alone ends the header, '###' alone there is header text",
      text: "intro\n###\n##\n### c",
      header: "intro\n###\n",
      lists: [L("", "", C("c", undefined))],
      written: "intro\n###\n##\n\n### c\n\n",
    },
    {
      name: "a white-space title is kept when read and written as '##'",
      text: "##   \n### c",
      header: "",
      lists: [L("  ", "", C("c", undefined))],
      written: "##\n\n### c\n\n",
    },
    {
      name: "headings need the marker at the very start of the line",
      text: "## L\nfirst\n ## x\n\u00a0### y\n##x\n###y",
      header: "",
      lists: [L("L", "first\n ## x\n\u00a0### y\n##x\n###y")],
      written: "## L\n\nfirst\n ## x\n\u00a0### y\n##x\n###y\n\n",
    },
    {
      name: "blank runs in the header shrink, nothing is added before the first list",
      text: "top  \n\n \t\n\r\nmid\r\n## L",
      header: "top  \n\n \t\n\r\nmid\r\n",
      lists: [L("L", "")],
      written: "top\n\nmid\r\n## L\n\n",
    },
    {
      name: "U+2028 and U+2029 do not end a line",
      text: "## a\u2028## b\n### c\u2029d",
      header: "",
      lists: [L("a\u2028## b", "", C("c\u2029d", undefined))],
      written: "## a\u2028## b\n\n### c\u2029d\n\n",
    },
  ];

  for (const c of cases) {
    test(c.name, () => {
      const { board, title } = parseBoard(c.text);
      assert.deepEqual(board, { header: c.header, lists: c.lists });
      assert.equal(title, c.title);
      assert.equal(serializeBoard(board), c.written);
    });
  }

  test("a text written from an edited board reads back as that board", () => {
    // Titles and descriptions as the editor dialog may leave them; the
    // emptied titles are the point: their lists and cards stay in place.
    const board = {
      header: "# Board\n",
      lists: [
        L("Todo", "", C("first", undefined), C("", "  #### Steps\n\n\n1. one\n# Note")),
        L("", "list notes", C("b", "\u00a0\n"), C("c", "```\ncode\n```")),
        L("\t", "", C("  ", undefined)),
      ],
    };
    const written = serializeBoard(board);
    assert.equal(
      written,
      "# Board\n## Todo\n\n### first\n\n###\n\n#### Steps\n\n1. one\n# Note\n\n" +
        "##\n\nlist notes\n\n### b\n\n### c\n\n```\ncode\n```\n\n##\n\n###\n\n",
    );
    const again = read(written);
    assert.deepEqual(
      again.lists.map((l) => [l.title, l.description.trim(), l.cards.map((c) => [c.title, (c.description ?? "").trim()])]),
      [
        ["Todo", "", [["first", ""], ["", "#### Steps\n\n1. one\n# Note"]]],
        ["", "list notes", [["b", ""], ["c", "```\ncode\n```"]]],
        ["", "", [["", ""]]],
      ],
    );
    assert.equal(serializeBoard(again), written);
  });

  test("a heading typed into a description becomes a heading when read again", () => {
    const board = { header: "", lists: [L("L", "x\n## M\ny", C("c", "### d\nz"), C("e", "\t## N"))] };
    const written = serializeBoard(board);
    assert.equal(written, "## L\n\nx\n## M\ny\n\n### c\n\n### d\nz\n\n### e\n\n## N\n\n");
    assert.deepEqual(read(written).lists, [
      L("L", "x"),
      L("M", "y\n", C("c", ""), C("d", "z\n"), C("e", "")),
      // Trimming took the indentation that kept this line a description.
      L("N", ""),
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

  test("a card fragment trims the description and collapses nothing", () => {
    assert.equal(
      getCardAsMarkdown(C("T  ", "\n  a\n\n\n\tb \n")),
      "### T  \n\na\n\n\n\tb\n\n",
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

// A plain line-by-line reading of the grammar, kept deliberately naive, to
// check the index arithmetic of the fast reader against.
function naiveRead(text) {
  const isBlank = (s) => s.trim() === "";
  let header = "";
  let title;
  const lists = [];
  let target = null;
  for (const line of text.split("\n")) {
    if (line.startsWith("## ") || (line.startsWith("##") && !line.startsWith("###") && isBlank(line.slice(2)))) {
      target = L(line.startsWith("## ") ? line.slice(3) : "", "");
      lists.push(target);
    } else if (lists.length === 0) {
      header += line + "\n";
      if (line.startsWith("# ")) title = line.slice(2);
    } else if (line.startsWith("### ") || (line.startsWith("###") && isBlank(line.slice(3)))) {
      target = C(line.startsWith("### ") ? line.slice(4) : "", undefined);
      lists.at(-1).cards.push(target);
    } else {
      const d = target.description ?? "";
      target.description = d === "" ? line : d + "\n" + line;
    }
  }
  return { board: { header, lists }, title };
}

describe("random texts", () => {
  const SEED = 20240611;
  const VOCABULARY = [
    "## x", "## Todo", "##  spaced", "## t \t", "## \r", "##", "##\t", "##\r", "## ",
    "### y", "###  card", "### \u00a0", "###", "###\r", "### ",
    "#", "# t", "# ", "#### s", "#tag", "##\tx", "###x", "# ## z",
    "", "", "", " ", "\t", "\r", "\u00a0", "\u3000", "\u2028", "\u200b", "\u0085",
    "word", "word\r", "two words ", "  indented", "\tindented", "```", "- item",
  ];
  const CASES = 4000;

  function generate(random) {
    const n = Math.floor(random() * 16);
    const lines = [];
    for (let i = 0; i < n; i++) lines.push(VOCABULARY[Math.floor(random() * VOCABULARY.length)]);
    return lines.join("\n");
  }

  test("read, written and read again", () => {
    const master = prng(SEED);
    for (let k = 0; k < CASES; k++) {
      const seed = Math.floor(master() * 2 ** 32);
      const text = generate(prng(seed));
      const where = `seed ${SEED}, case ${k} (case seed ${seed}), text ${JSON.stringify(text)}`;

      const parsed = parseBoard(text);
      assert.deepEqual(parsed, naiveRead(text), `reading differs from the naive reading: ${where}`);

      const written = serializeBoard(parsed.board);
      const again = read(written);
      if (parsed.board.lists.length > 0) {
        assert.equal(again.lists.length, parsed.board.lists.length, `lists lost: ${where}`);
        assert.deepEqual(
          again.lists.map((l) => l.cards.length),
          parsed.board.lists.map((l) => l.cards.length),
          `cards moved: ${where}`,
        );
        assert.ok(written.endsWith("\n\n") && !written.endsWith("\n\n\n"), `ending: ${where}`);
        assert.equal(serializeBoard(again), written, `written form not stable: ${where}`);
      } else {
        assert.equal(again.lists.length, 0, `lists appeared: ${where}`);
        const second = serializeBoard(again);
        assert.equal(rewrite(second), second, `header did not settle: ${where}`);
      }
    }
  });

  test("writing the board equals collapsing the header and fragments as a whole", () => {
    // The writer collapses piece by piece; the whole-text rule is the reference.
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
      const whole = collapseBlankLines(board.header + lists.map(getSectionAsMarkdown).join(""));
      assert.equal(serializeBoard(board), whole, `seed ${SEED + 1}, case seed ${seed}: ${JSON.stringify(board)}`);
    }
  });
});
