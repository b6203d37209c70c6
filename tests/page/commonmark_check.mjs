// The board's reading held against CommonMark's (the reference parser,
// `commonmark` from npm, a development dependency only): which lines of a
// text are headings to each, and where the two differ on purpose.
import { Parser } from "commonmark";
import { parseBoard } from "../../page/src/rules/board.js";

const parser = new Parser();

// CommonMark's ATX headings of level 2 and 3, by line (0-based), and the
// first line of a top-level block that nothing closes (a fence, or an HTML
// block of the kinds that end at a marker): from there on CommonMark reads
// everything as that block, where the board reads on as if it were not one.
export function commonmarkReading(text) {
  const document = parser.parse(text);
  const headings = new Map();
  const walker = document.walker();
  let event;
  while ((event = walker.next())) {
    const node = event.node;
    // ATX headings only: a setext heading spans its underline too.
    if (event.entering && node.type === "heading" && node.level <= 3 && node.sourcepos[0][0] === node.sourcepos[1][0]) {
      headings.set(node.sourcepos[0][0] - 1, node.level);
    }
  }
  const lines = text.split(/\r\n|\r|\n/);
  const lastLine = text === "" || /[\r\n]$/.test(text) ? lines.length - 1 : lines.length;
  let unclosedFrom = Infinity;
  for (let node = document.firstChild; node; node = node.next) {
    const [[first], [last]] = node.sourcepos;
    if (last < lastLine) continue;
    if (node.type === "code_block" && node._isFenced) {
      const closing = new RegExp(`^ {0,3}${node._fenceChar === "`" ? "`" : "~"}{${node._fenceLength},}[ \\t]*$`);
      if (last === first || !closing.test(lines[last - 1])) unclosedFrom = first - 1;
    } else if (node.type === "html_block" && node._htmlBlockType <= 5) {
      const ends = [null, /<\/(script|pre|style|textarea)>/i, /-->/, /\?>/, />/, /\]\]>/][node._htmlBlockType];
      const lastText = last === first ? lines[last - 1].replace(/^ *<./, "") : lines[last - 1];
      if (!ends.test(lastText)) unclosedFrom = first - 1;
    }
  }
  return { headings, unclosedFrom };
}

// The board's headings by line (0-based): 2 for a list, 3 for a card.
export function boardHeadings(text) {
  const { board } = parseBoard(text);
  const headings = new Map();
  let offset = board.header.length;
  let line = board.header.split("\n").length - 1;
  for (const list of board.lists) {
    for (const [item, level] of [[list, 2], ...list.cards.map((card) => [card, 3])]) {
      headings.set(line, level);
      line += item.raw.split("\n").length - 1;
      offset += item.raw.length;
    }
  }
  return headings;
}

// A heading line of the board that CommonMark does not read as one: "##"
// or "###" with nothing after it but white space other than spaces and
// tabs (the board's empty title).
const boardOnlyHeading = (line) => /^#{2,3}[\s\ufeff]*$/.test(line) && !/^#{2,3}[ \t\r]*$/.test(line);
// A heading line of CommonMark's that the board does not take: a tab after
// the number signs, or (before the first list) a card's.
const commonmarkOnlyHeading = (line) => /^#{2,3}\t/.test(line);

/**
 * The lines where the board and CommonMark disagree on a heading, outside
 * the differences the board makes on purpose (docs/board-format.md): each
 * as `{ line, board, commonmark }` with the levels (undefined for none).
 * Texts with a CR that ends no LF line are not compared: CommonMark ends a
 * line there, the board does not.
 */
export function headingDisagreements(text) {
  if (/\r(?!\n)/.test(text)) return [];
  const lines = text.split("\n");
  const ours = boardHeadings(text);
  const { headings, unclosedFrom } = commonmarkReading(text);
  const firstList = [...ours].find(([, level]) => level === 2)?.[0] ?? Infinity;
  const out = [];
  for (const [line, level] of ours) {
    if (line >= unclosedFrom || boardOnlyHeading(lines[line].replace(/\r$/, ""))) continue;
    if (headings.get(line) !== level) out.push({ line, text: lines[line], board: level, commonmark: headings.get(line) });
  }
  for (const [line, level] of headings) {
    if (ours.has(line) || line >= unclosedFrom) continue;
    const l = lines[line];
    // Only headings at the margin can be lists or cards.
    if (!l.startsWith("##") || commonmarkOnlyHeading(l)) continue;
    if (level === 3 && line < firstList) continue;
    out.push({ line, text: l, board: undefined, commonmark: level });
  }
  return out;
}
