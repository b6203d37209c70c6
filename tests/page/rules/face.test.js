// Card faces: what a description draws, what in it may act, and the task
// toggle. The property tests are seeded: a failure names its seed and case,
// and PROPERTY_SEED=<seed> replays it (PROPERTY_CASES=<n> runs more).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  boardNotes,
  FACE_READ_LIMIT,
  faceAllowList,
  toggleNoteTask,
  linkedFilePath,
  linkKind,
  markdownLinkPath,
  readFace,
  renderFace,
  taskProgress,
  toggleTask,
} from "../../../page/src/rules/face.js";
import { parseBoard } from "../../../page/src/rules/board.js";
import { seededRandom } from "../../seeded_random.mjs";

const SEED = Number(process.env.PROPERTY_SEED ?? 20261216);
const CASES = Number(process.env.PROPERTY_CASES ?? 1500);

// The tree written out as markup, to compare with a line of the table;
// text escaped, so markup in the file shows as "&lt;".
const escape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
function markup(nodes) {
  return nodes
    .map((node) => {
      if ("text" in node) return escape(node.text);
      const attrs = Object.entries(node.attrs)
        .map(([name, value]) => ` ${name}="${escape(value)}"`)
        .join("");
      return ["br", "hr", "input"].includes(node.tag)
        ? `<${node.tag}${attrs}>`
        : `<${node.tag}${attrs}>${markup(node.children)}</${node.tag}>`;
    })
    .join("");
}
const face = (description) => markup(renderFace(description));

// Written here on its own, not taken from the module, so that a widened
// allow-list there fails this test.
const ALLOWED = {
  p: [], h6: [], em: [], strong: [], s: [], code: [], pre: [], ul: [], ol: ["start"], li: [], blockquote: [],
  a: ["href", "data-link"], br: [], hr: [], input: ["type", "checked", "aria-label", "data-task"],
};

// Every element and attribute is allowed, every link goes to the web, mail
// or a relative Markdown file, and the tasks are numbered in order.
function assertSafe(nodes) {
  let tasks = 0;
  let done = 0;
  const walk = (node) => {
    if (!("tag" in node)) {
      assert.deepEqual(Object.keys(node), ["text"]);
      assert.equal(typeof node.text, "string");
      return;
    }
    assert.deepEqual(Object.keys(node).sort(), ["attrs", "children", "tag"]);
    assert.ok(Object.hasOwn(ALLOWED, node.tag), `element ${node.tag}`);
    for (const [name, value] of Object.entries(node.attrs)) {
      assert.ok(ALLOWED[node.tag].includes(name), `attribute ${name} on ${node.tag}`);
      assert.equal(typeof value, "string");
    }
    if (node.tag === "a") {
      const { href } = node.attrs;
      assert.match(href, /^[\x21-\x7e]+$/);
      if (node.attrs["data-link"] === "external") {
        assert.match(href, /^(https?|mailto):/i);
      } else {
        assert.equal(node.attrs["data-link"], "markdown");
        assert.doesNotMatch(href, /[:?\\]|^\//);
        assert.match(decodeURIComponent(href.replace(/#.*/, "")), /\.(md|mkd|markdown)$/i);
      }
    }
    if (node.tag === "ol" && "start" in node.attrs) assert.match(node.attrs.start, /^\d+$/);
    if (node.tag === "input") {
      assert.equal(node.attrs.type, "checkbox");
      assert.equal(node.attrs["data-task"], String(tasks));
      tasks += 1;
      if ("checked" in node.attrs) done += 1;
    }
    if (["br", "hr", "input"].includes(node.tag)) assert.deepEqual(node.children, []);
    node.children.forEach(walk);
  };
  nodes.forEach(walk);
  return { done, total: tasks };
}

describe("faces", () => {
  test("each kind of Markdown draws its element", () => {
    const cases = [
      ["", ""],
      [" \n\t\n", ""],
      ["Plain *em* **strong** `a < b` ~~gone~~", "<p>Plain <em>em</em> <strong>strong</strong> <code>a &lt; b</code> <s>gone</s></p>"],
      ["one\ntwo  \nthree\\\nfour\n\nnext", "<p>one\ntwo<br>three<br>four</p><p>next</p>"],
      ["```js\nlet a = 1 < 2;\n```", "<pre><code>let a = 1 &lt; 2;\n</code></pre>"],
      ["~~~\n# not a heading\n~~~", "<pre><code># not a heading\n</code></pre>"],
      ["    indented\n    - [ ] code", "<pre><code>indented\n- [ ] code\n</code></pre>"],
      ["- a\n- *b*", "<ul><li>a</li><li><em>b</em></li></ul>"],
      ["- a\n\n- b", "<ul><li><p>a</p></li><li><p>b</p></li></ul>"],
      ["1. x\n2. y", "<ol><li>x</li><li>y</li></ol>"],
      ["3) z", '<ol start="3"><li>z</li></ol>'],
      ["> quoted *q*\n> > deeper", "<blockquote><p>quoted <em>q</em></p><blockquote><p>deeper</p></blockquote></blockquote>"],
      ["# One\n#### Four\nSetext\n---", "<h6>One</h6><h6>Four</h6><h6>Setext</h6>"],
      ["a\n\n***\n\nb", "<p>a</p><hr><p>b</p>"],
      ["A &amp; B &copy; &#65;", "<p>A &amp; B © A</p>"],
      ["| a | b |\n|---|---|\n| 1 | 2 |", "<p>| a | b |\n|---|---|\n| 1 | 2 |</p>"],
    ];
    for (const [description, expected] of cases) assert.equal(face(description), expected, JSON.stringify(description));
  });

  test("links open the web, mail or another Markdown file; any other link is its text", () => {
    const cases = [
      ["[site](https://example.org/a?b=1#c)", '<p><a href="https://example.org/a?b=1#c" data-link="external">site</a></p>'],
      ["[*em* site](HTTP://example.org)", '<p><a href="HTTP://example.org" data-link="external"><em>em</em> site</a></p>'],
      ["<https://example.org/x>", '<p><a href="https://example.org/x" data-link="external">https://example.org/x</a></p>'],
      ["<ann@example.org>", '<p><a href="mailto:ann@example.org" data-link="external">ann@example.org</a></p>'],
      ["[m](mailto:ann@example.org)", '<p><a href="mailto:ann@example.org" data-link="external">m</a></p>'],
      ["[plan](plan.md)", '<p><a href="plan.md" data-link="markdown">plan</a></p>'],
      ["[plan](../Old%20Plans/Q1.MARKDOWN#goals)", '<p><a href="../Old%20Plans/Q1.MARKDOWN#goals" data-link="markdown">plan</a></p>'],
      ["[plan](<my notes.mkd>)", '<p><a href="my%20notes.mkd" data-link="markdown">plan</a></p>'],
      ["[ref]\n\n[ref]: notes.md", '<p><a href="notes.md" data-link="markdown">ref</a></p>'],
      // Not a Markdown file, not relative, or not a scheme we open.
      ["[t](notes.txt)", "<p>t</p>"],
      ["[t](/home/ann/notes.md)", "<p>t</p>"],
      ["[t](//example.org/notes.md)", "<p>t</p>"],
      ["[t](notes.md?raw=1)", "<p>t</p>"],
      ["[t](c:notes.md)", "<p>t</p>"],
      ["[t](file:///etc/passwd)", "<p>t</p>"],
      ["[t](ftp://example.org/a.md)", "<p>t</p>"],
      ["[t](#section)", "<p>t</p>"],
      ["[*t*](x:y)", "<p><em>t</em></p>"],
      // An image is its alt text, wherever it stands.
      ["![a *b* `c`](https://example.org/i.png)", "<p>a b c</p>"],
      ["[![logo](logo.png)](https://example.org)", '<p><a href="https://example.org" data-link="external">logo</a></p>'],
      ["![](/etc/passwd)", "<p></p>"],
    ];
    for (const [description, expected] of cases) assert.equal(face(description), expected, JSON.stringify(description));
  });

  test("nothing written in a description can act", () => {
    const cases = [
      ["<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
      ['<img src=x onerror="alert(1)">', "<p>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</p>"],
      ['<a href="javascript:alert(1)">x</a>', "<p>&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;</p>"],
      ["<iframe src=https://example.org></iframe>", "<p>&lt;iframe src=https://example.org&gt;&lt;/iframe&gt;</p>"],
      ["<style>body{display:none}</style>", "<p>&lt;style&gt;body{display:none}&lt;/style&gt;</p>"],
      ["<div>\n*still Markdown*", "<p>&lt;div&gt;\n<em>still Markdown</em></p>"],
      ["<b>unclosed", "<p>&lt;b&gt;unclosed</p>"],
      ["<!-- unclosed comment\n- [ ] task", "<p>&lt;!-- unclosed comment</p><ul><li><input type=\"checkbox\" aria-label=\"task\" data-task=\"0\"> task</li></ul>"],
      ['<svg onload="alert(1)">', "<p>&lt;svg onload=&quot;alert(1)&quot;&gt;</p>"],
      ["[x](javascript:alert(1))", "<p>x</p>"],
      ["[x](JaVaScRiPt:alert(1))", "<p>x</p>"],
      ["[x](<javascript:alert(1)>)", "<p>x</p>"],
      ["[x]( javascript:alert(1) )", "<p>x</p>"],
      ["[x](vbscript:msgbox(1))", "<p>x</p>"],
      ["[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)", "<p>x</p>"],
      ["[x](data:image/png;base64,iVBORw0KGgo=)", "<p>x</p>"],
      ["<javascript:alert(1)>", "<p>javascript:alert(1)</p>"],
      ["[x]\n\n[x]: javascript:alert(1)", "<p>x</p>"],
      // Entities and escapes that spell a scheme once decoded.
      ["[x](jav&#x61;script:alert(1))", "<p>x</p>"],
      ["[x](javascript&colon;alert(1))", "<p>x</p>"],
      ["[x](&#x20;javascript:alert(1))", "<p>x</p>"],
      ["[x](java&#x09;script:alert(1))", "<p>x</p>"],
      ["[x](java%0Ascript:alert(1))", "<p>x</p>"],
      ["[x](javascript\\:alert(1))", "<p>x</p>"],
      ["&lt;script&gt;alert(1)&lt;/script&gt;", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
      // A quote in a destination is percent-encoded, never closes the attribute.
      ['[x](https://example.org/"onmouseover="alert(1))', '<p><a href="https://example.org/%22onmouseover=%22alert(1)" data-link="external">x</a></p>'],
      ["![x](javascript:alert(1))", "<p>x</p>"],
    ];
    for (const [description, expected] of cases) {
      const nodes = renderFace(description);
      assertSafe(nodes);
      assert.equal(markup(nodes), expected, JSON.stringify(description));
    }
  });
});

describe("tasks", () => {
  test("a list item whose first paragraph opens with a box is a task, with any bullet", () => {
    const cases = [
      // description, the tasks as [checked, name] in order
      ["- [ ] a", [[false, "a"]]],
      ["* [x] b", [[true, "b"]]],
      ["+ [X] c", [[true, "c"]]],
      ["1. [ ] d\n2. [x] e\n3) [ ] f", [[false, "d"], [true, "e"], [false, "f"]]],
      ["3) [x] *e* `f`", [[true, "e f"]]],
      ["- [ ]\ttab", [[false, "tab"]]],
      ["- [x] first\n  - [ ] nested\n- [ ] last", [[true, "first"], [false, "nested"], [false, "last"]]],
      ["> - [x] quoted\n> 1. [ ] number", [[true, "quoted"], [false, "number"]]],
      ["- [ ] loose\n\n- [x] list", [[false, "loose"], [true, "list"]]],
      ["-\n  [ ] on the next line", [[false, "on the next line"]]],
      ["- [ ]\n  wrapped", [[false, "wrapped"]]],
      // Not tasks.
      ["- [] a\n- [ ]a\n- [y] a\n- [ ]\n- \\[ ] escaped\n- `[ ]` code\n- &#91; ] entity", []],
      ["[ ] not in a list\n\n- a [ ] later", []],
      ["```\n- [ ] fenced\n```\n~~~\n- [x] fenced\n~~~", []],
      ["    - [ ] indented code", []],
      ["```\n- [ ] unclosed fence runs to the end", []],
      ["- [x] reference\n\n[x]: https://example.org", []],
      ["- para\n\n  - [ ] deeper", [[false, "deeper"]]],
      ["- # [ ] heading", []],
    ];
    for (const [description, tasks] of cases) {
      const { nodes, done, total } = readFace(description);
      const boxes = [];
      const walk = (node) => {
        if (node.tag === "input") boxes.push([Object.hasOwn(node.attrs, "checked"), node.attrs["aria-label"]]);
        node.children?.forEach(walk);
      };
      nodes.forEach(walk);
      assert.deepEqual(boxes, tasks, JSON.stringify(description));
      assert.deepEqual({ done, total }, { done: tasks.filter(([checked]) => checked).length, total: tasks.length });
      assert.deepEqual(taskProgress(description), { done, total });
    }
  });

  test("the box stands first in its item, in place of the brackets", () => {
    assert.equal(
      face("- [x] Charter *selection*\n- [ ] Crew"),
      '<ul><li><input type="checkbox" checked="" aria-label="Charter selection" data-task="0"> Charter <em>selection</em></li>' +
        '<li><input type="checkbox" aria-label="Crew" data-task="1"> Crew</li></ul>',
    );
    assert.equal(
      face("- [ ] loose\n\n  more"),
      '<ul><li><p><input type="checkbox" aria-label="loose" data-task="0"> loose</p><p>more</p></li></ul>',
    );
  });

  test("a toggle flips exactly that task's box, and every other byte stays", () => {
    const description = "Intro\r\n\r\n- [ ] a\r\n* [x] b\r\n  + [X] c\r\n\r\n```\r\n- [ ] fenced\r\n```\r\n> 1. [ ] quoted\r\n    - [ ] code\r\n2) [x] last";
    const expected = [
      description.replace("- [ ] a", "- [x] a"),
      description.replace("* [x] b", "* [ ] b"),
      description.replace("+ [X] c", "+ [ ] c"),
      description.replace("1. [ ] quoted", "1. [x] quoted"),
      description.replace("2) [x] last", "2) [ ] last"),
    ];
    assert.deepEqual(taskProgress(description), { done: 3, total: 5 });
    expected.forEach((toggled, index) => assert.equal(toggleTask(description, index), toggled, `task ${index}`));
    assert.equal(toggleTask(description, 5), null);
    assert.equal(toggleTask(description, -1), null);
    assert.equal(toggleTask("no tasks", 0), null);
    assert.equal(toggleTask(undefined, 0), null);
  });

  test("a lone CR ends a line as markdown-it reads it, and is kept", () => {
    const description = "- [ ] a\r- [ ] b\n\n- [x] c";
    assert.equal(toggleTask(description, 1), "- [ ] a\r- [x] b\n\n- [x] c");
    assert.equal(toggleTask(description, 2), "- [ ] a\r- [ ] b\n\n- [ ] c");
  });

  test("a card read from a CRLF board toggles in its own description", () => {
    const text = "# Trip\r\n\r\n## To do\r\n\r\n### Charter\r\n\r\n- [x] Charter selection\r\n- [ ] Crew\r\n\r\n```\r\n- [ ] not a task\r\n```\r\n";
    const card = parseBoard(text).board.lists[0].cards[0];
    assert.deepEqual(taskProgress(card.description), { done: 1, total: 2 });
    const toggled = toggleTask(card.description, 1);
    assert.equal(toggled, card.description.replace("- [ ] Crew", "- [x] Crew"));
    assert.deepEqual(taskProgress(toggled), { done: 2, total: 2 });
  });
});

describe("links", () => {
  test("a Markdown link names a relative path, decoded, without its fragment", () => {
    const cases = [
      ["plan.md", "plan.md"],
      ["../Old%20Plans/Q1.MARKDOWN#goals", "../Old Plans/Q1.MARKDOWN"],
      ["sub/n%C3%BC.mkd", "sub/nü.mkd"],
      ["notes.md%00", null],
      ["%2Fetc%2Fx.md", null],
      ["a%5Cb.md", null],
      ["%E0.md", null],
      ["notes.md?x", null],
      ["#only.md", null],
    ];
    for (const [href, path] of cases) {
      assert.equal(markdownLinkPath(href), path, href);
      assert.equal(linkKind(href), path === null ? null : "markdown", href);
    }
  });
});

// Pieces of descriptions, the awkward and the hostile over-represented.
const PIECES = [
  "", "a", "Buy milk", " ", "  ", "\t", "*", "**", "_", "`", "```", "~~~", "~~", "> ", "- ", "* ", "+ ", "1. ", "2) ",
  "    ", "[ ] ", "[x] ", "[X] ", "[ ]", "[", "]", "(", ")", "<", ">", "!", "\\", "&", "#", "#### ", "---", "\u00a0",
  "\u2028", "\u0000", "🟥", "<script>alert(1)</script>", "<img src=x onerror=alert(1)>", '<a href="javascript:alert(1)">',
  "</a>", "<iframe src=//evil>", "<style>*{}</style>", "<!--", "-->", "<div>", "<b>", "&lt;b&gt;", "&#x61;", "&colon;",
  "&#106;avascript:", "javascript:", "JAVASCRIPT:", "data:text/html,", "vbscript:", "file:///", "https://example.org/",
  "mailto:a@b.c", "notes.md", "../x.markdown", "/abs.md", "//host/", "\"", "'", " onclick=", " style=",
];
const LINKS = ["javascript:alert(1)", "jav&#x61;script:x", "java\\\nscript:x", "data:,x", "https://ok.example/\"x", "mailto:x@y",
  "notes.md", "a b.md", "<a b.md>", "x:y.md", "//h/x.md", "HTTP://X", "&#x20;javascript:x", "vbscript:x", "file:a.md"];
const ENDS = ["\n", "\n", "\r\n", "\r"];

function makeDescription(random) {
  const lines = [];
  const count = 1 + random.int(10);
  for (let i = 0; i < count; i++) {
    let line = "";
    const parts = random.int(6);
    for (let j = 0; j < parts; j++) {
      if (random.chance(0.15)) {
        const label = random.pick(PIECES);
        const target = random.pick(LINKS);
        line += random.pick([`[${label}](${target})`, `![${label}](${target})`, `<${target}>`, `[${label}]`, `\n\n[${label}]: ${target}\n`]);
      } else {
        line += random.pick(PIECES);
      }
    }
    if (random.chance(0.3)) line = random.pick(["- ", "* ", "+ ", "1. ", "  - ", "> - ", "3) "]) + random.pick(["[ ] ", "[x] ", "[X] "]) + line;
    lines.push(line + random.pick(ENDS));
  }
  return lines.join("").slice(0, random.chance(0.2) ? -1 : undefined);
}

// Runs `property` on `CASES` generated descriptions; a failure says how to
// replay it.
function forAll(name, property) {
  test(name, () => {
    const random = seededRandom(SEED);
    for (let i = 0; i < CASES; i++) {
      const description = makeDescription(random);
      try {
        property(description);
      } catch (error) {
        error.message = `case ${i} of seed ${SEED}: ${JSON.stringify(description)}\n${error.message}`;
        throw error;
      }
    }
  });
}

const linesOf = (text) => text.match(/[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$/g) ?? [];

describe("generated descriptions", () => {
  test("the allow-list here is the module's", () => {
    assert.deepEqual(Object.fromEntries(Object.entries(faceAllowList)), ALLOWED);
  });

  forAll("hold only allowed elements, attributes and links, and count their tasks", (description) => {
    const { nodes, done, total } = readFace(description);
    assert.deepEqual(assertSafe(nodes), { done, total });
    assert.deepEqual(taskProgress(description), { done, total });
  });

  forAll("a toggle changes one box on one line and flips only that task", (description) => {
    const { total } = taskProgress(description);
    const before = readFace(description);
    const states = (nodes) => {
      const out = [];
      const walk = (node) => {
        if (node.tag === "input") out.push(Object.hasOwn(node.attrs, "checked"));
        node.children?.forEach(walk);
      };
      nodes.forEach(walk);
      return out;
    };
    const was = states(before.nodes);
    for (let index = 0; index < total; index++) {
      const toggled = toggleTask(description, index);
      assert.equal(typeof toggled, "string", `task ${index}`);
      assert.equal(toggled.length, description.length);
      const changed = [];
      for (let at = 0; at < description.length; at++) if (toggled[at] !== description[at]) changed.push(at);
      assert.equal(changed.length, 1, `task ${index}`);
      const at = changed[0];
      assert.equal(description[at - 1], "[");
      assert.equal(description[at + 1], "]");
      assert.equal(toggled[at], was[index] ? " " : "x");
      const a = linesOf(description);
      const b = linesOf(toggled);
      assert.equal(a.length, b.length);
      assert.equal(a.filter((line, i) => line !== b[i]).length, 1);
      const now = states(renderFace(toggled));
      assert.deepEqual(now, was.map((state, i) => (i === index ? !state : state)));
    }
    assert.equal(toggleTask(description, total), null);
  });
});

describe("the board's notes and linked files", () => {
  test("the notes are the header without the line that names the board", () => {
    const cases = [
      ["", ""],
      ["# Sprint 4\n\n", ""],
      ["# Sprint 4\n\nGoal: ship.\n\n", "\nGoal: ship.\n\n"],
      ["# Sprint 4\r\n\r\nGoal: ship.\r\n", "\r\nGoal: ship.\r\n"],
      ["Last updated today.\n# Board\n- [ ] a\n", "Last updated today.\n- [ ] a\n"],
      ["No title here.\n", "No title here.\n"],
      // Only the first title line goes; a second "# " line is a note.
      ["# One\n# Two\n", "# Two\n"],
      ["## Not a title\n", "## Not a title\n"],
    ];
    for (const [header, notes] of cases) assert.equal(boardNotes(header), notes, JSON.stringify(header));
    // The notes of a read board are what stands before its first list.
    const { board } = parseBoard("# Plan\n\nKeep it short.\n\n## To do\n\n### A\n");
    assert.equal(boardNotes(board.header), "\nKeep it short.\n\n");
  });

  test("a task of the notes is ticked in the header, the title line kept where it stands", () => {
    const cases = [
      ["# Plan\n\n- [ ] Retro\n- [x] Demo\n", 0, "# Plan\n\n- [x] Retro\n- [x] Demo\n"],
      ["# Plan\n\n- [ ] Retro\n- [x] Demo\n", 1, "# Plan\n\n- [ ] Retro\n- [ ] Demo\n"],
      ["Updated today.\r\n# Plan\r\n* [X] Retro\r\n", 0, "Updated today.\r\n# Plan\r\n* [ ] Retro\r\n"],
      ["- [ ] No title\n", 0, "- [x] No title\n"],
      // The title line is no task, and a box in a fence neither.
      ["# [ ] Plan\n\n```\n- [ ] code\n```\n", 0, null],
      ["# Plan\n\n- [ ] Retro\n", 1, null],
    ];
    for (const [header, index, ticked] of cases) {
      assert.equal(toggleNoteTask(header, index), ticked, JSON.stringify([header, index]));
      if (ticked !== null) assert.equal(readFace(boardNotes(ticked)).total, readFace(boardNotes(header)).total);
    }
  });

  test("a linked file is found from the board's folder, never above the root", () => {
    const cases = [
      ["/home/ann/board.md", "other.md", "/home/ann/other.md"],
      ["/home/ann/board.md", "./notes/a b.md", "/home/ann/notes/a b.md"],
      ["/home/ann/board.md", "../bob/plan.md", "/home/bob/plan.md"],
      ["/home/ann/board.md", "x/../../../etc/x.md", "/etc/x.md"],
      ["/board.md", "../x.md", null],
      ["/home/ann/board.md", "../../../x.md", null],
      ["relative/board.md", "x.md", null],
      ["", "x.md", null],
    ];
    for (const [board, relative, path] of cases) assert.equal(linkedFilePath(board, relative), path, `${board} ${relative}`);
  });
});

// A description or header of megabytes (a pasted log, a board whose notes
// are most of the file) must not stall the board: a face reads only what it
// could show, and its ticks still land on the right line of the whole text.
describe("descriptions far longer than a face", () => {
  const textOf = (nodes) => nodes.map((node) => ("text" in node ? node.text : textOf(node.children))).join("");
  const filler = (lineEnd) => `- [x] early done${lineEnd}- [ ] early open${lineEnd}` + `a line of a long log${lineEnd}`.repeat(200_000);

  for (const lineEnd of ["\n", "\r\n", "\r"]) {
    test(`read up to the limit at a line's end, cut said, no progress counted (${JSON.stringify(lineEnd)})`, () => {
      const description = filler(lineEnd) + `- [ ] late${lineEnd}`;
      const { nodes, done, total, cut } = readFace(description);
      assert.equal(cut, true);
      assert.deepEqual([done, total], [0, 0]);
      const shown = textOf(nodes);
      assert.ok(shown.length < FACE_READ_LIMIT, `${shown.length} characters shown`);
      assert.ok(shown.endsWith("…"));
      assert.ok(!shown.includes("late"));

      // The second task, shown, ticks on its own line of the whole text.
      const ticked = toggleTask(description, 1);
      assert.equal(ticked.length, description.length);
      assert.equal(ticked, description.replace(`- [ ] early open${lineEnd}`, `- [x] early open${lineEnd}`));
      // A task beyond what the face reads is not one of its tasks.
      assert.equal(toggleTask(description, 2), null);
    });
  }

  test("a description just at the limit is read whole; one line longer than the limit is cut inside it, never inside a character", () => {
    const whole = "- [ ] a\n" + "b".repeat(FACE_READ_LIMIT - 8);
    assert.equal(whole.length, FACE_READ_LIMIT);
    assert.deepEqual([readFace(whole).cut, readFace(whole).total], [false, 1]);
    const oneLine = "🟩".repeat(FACE_READ_LIMIT);
    const { nodes, cut } = readFace(oneLine);
    assert.equal(cut, true);
    assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])/.test(textOf(nodes)), "no half of a character");
  });

  test("the notes of a header of megabytes are the header but its title line", () => {
    const header = "# Huge\n\n" + "- a note that fills the header\n".repeat(500_000);
    const notes = boardNotes(header);
    assert.equal(notes, header.slice("# Huge\n".length));
  });
});
