// How faithfully a save writes back real Markdown files: the corpus of
// changelogs, READMEs and docs pages in tests/page/corpus, each read as a
// board and written back without an edit, after one card move, and after one
// card title edit. Counts, not times.
//
//   node bench/corpus_bench.mjs [CORPUS_DIR]
//
// BENCH_BOARD_MODULE=<path of another board.js> measures that writer instead
// (how the figures looked before a change); moves are then applied only to
// files that both readers cut into the same lists and cards.

import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { HtmlRenderer, Parser } from "commonmark";
import * as current from "../page/src/rules/board.js";
import { cardPlaces, lineDiff, linesOf, moveCard, moveList } from "../tests/page/board_helpers.mjs";
import { emit } from "./lib/stats.mjs";

const dir = process.argv[2] ?? new URL("../tests/page/corpus/", import.meta.url).pathname;
const writer = process.env.BENCH_BOARD_MODULE
  ? await import(pathToFileURL(resolve(process.env.BENCH_BOARD_MODULE)).href)
  : current;
const label = process.env.BENCH_BOARD_MODULE ? ` (${process.env.BENCH_BOARD_MODULE})` : "";

const reader = new Parser();
const renderer = new HtmlRenderer();
const render = (text) => renderer.render(reader.parse(text));
const shape = (board) => board.lists.map((list) => list.cards.length).join(",");

const files = readdirSync(dir).filter((name) => name.endsWith(".md") && name !== "SOURCES.md").sort();
let identical = 0;
let sameHtml = 0;
let moves = 0;
let movesWithinOwnLines = 0;
let movedLines = 0;
let changedByMoves = 0;
let listMoves = 0;
let listMovesWithinOwnLines = 0;
let edited = 0;
let editsWithinOwnLines = 0;
let editsSameHtml = 0;
const faults = [];

for (const name of files) {
  const text = readFileSync(join(dir, name), "utf8");
  const saved = writer.serializeBoard(writer.parseBoard(text).board);
  if (saved === text) identical++;
  else faults.push(`${name}: a save without edits changes ${JSON.stringify(lineDiff(text, saved))} lines`);
  if (render(saved) === render(text)) sameHtml++;
  else faults.push(`${name}: a save without edits changes the rendered HTML`);

  // Each card in turn moved to the end of the last list, and to the start of
  // the first one (a drag's two far ends); the card's own lines are its
  // source slice as the current reader cuts it.
  const reference = current.parseBoard(text).board;
  if (shape(writer.parseBoard(text).board) !== shape(reference)) continue;
  for (const place of cardPlaces(reference)) {
    for (const to of ["last", "first"]) {
      const board = writer.parseBoard(text).board;
      const target = to === "last" ? board.lists.length - 1 : 0;
      const at = to === "last" ? board.lists[target].cards.length : 0;
      // A card already at that end does not move.
      if (target === place[0] && place[1] === (to === "last" ? at - 1 : 0)) continue;
      moveCard(board, place, target, at);
      const own = linesOf(reference.lists[place[0]].cards[place[1]].raw);
      const { removed, added } = lineDiff(text, writer.serializeBoard(board));
      moves++;
      movedLines += 2 * own;
      changedByMoves += removed + added;
      if (removed <= own + 1 && added <= own + 1) movesWithinOwnLines++;
      else faults.push(`${name}: moving card ${place} to the ${to} list changes ${removed} and ${added} lines, own ${own}`);
    }
  }

  // Each list in turn, with its cards, moved to the front and to the end.
  reference.lists.forEach((list, i) => {
    const own = linesOf([list, ...list.cards].map((item) => item.raw).join(""));
    for (const at of [0, reference.lists.length - 1]) {
      if (at === i) continue;
      const board = writer.parseBoard(text).board;
      moveList(board, i, at);
      const { removed, added } = lineDiff(text, writer.serializeBoard(board));
      listMoves++;
      if (removed <= own + 1 && added <= own + 1) listMovesWithinOwnLines++;
      else faults.push(`${name}: moving list ${i} to ${at} changes ${removed} and ${added} lines, own ${own}`);
    }
  });

  // The first card's title edited: only its own lines may change, and the
  // rendered page only in that heading.
  const places = cardPlaces(reference);
  if (places.length > 0) {
    const [i, j] = places[0];
    const board = writer.parseBoard(text).board;
    const card = board.lists[i].cards[j];
    card.title = `${card.title} (edited)`;
    const after = writer.serializeBoard(board);
    const slice = reference.lists[i].cards[j].raw;
    const own = linesOf(slice);
    const { removed } = lineDiff(text, after);
    edited++;
    if (removed <= own) editsWithinOwnLines++;
    else faults.push(`${name}: editing a card title changes ${removed} lines, own ${own}`);
    // The same edit made by hand on the heading line alone.
    const start = text.indexOf(slice);
    const lineEnd = text.indexOf("\n", start);
    const headingEnd = lineEnd === -1 ? text.length : text[lineEnd - 1] === "\r" ? lineEnd - 1 : lineEnd;
    const byHand = text.slice(0, headingEnd) + " (edited)" + text.slice(headingEnd);
    if (render(after) === render(byHand)) editsSameHtml++;
    else faults.push(`${name}: editing a card title changes the rendered HTML beyond its heading`);
  }
}

for (const fault of faults) process.stderr.write(`corpus bench: ${fault}\n`);
emit([
  {
    figure: `corpus: saves without edits byte-identical${label}`,
    unit: "files",
    samples: [identical],
    reference: { name: "files", samples: [files.length] },
    target: { kind: "equal" },
  },
  {
    figure: `corpus: saves without edits, rendered HTML unchanged${label}`,
    unit: "files",
    samples: [sameHtml],
    reference: { name: "files", samples: [files.length] },
    target: { kind: "equal" },
  },
  {
    figure: `corpus: card moves changing only the card's lines (+1 blank)${label}`,
    unit: "moves",
    samples: [movesWithinOwnLines],
    reference: { name: "moves", samples: [moves] },
    target: { kind: "equal" },
  },
  {
    figure: `corpus: lines changed by those moves${label}`,
    unit: "lines",
    samples: [changedByMoves],
    reference: { name: "cards' lines, out and in", samples: [movedLines] },
    target: { kind: "max", ratio: 1.01 },
  },
  {
    figure: `corpus: list moves changing only the list's lines (+1 blank)${label}`,
    unit: "moves",
    samples: [listMovesWithinOwnLines],
    reference: { name: "moves", samples: [listMoves] },
    target: { kind: "equal" },
  },
  {
    figure: `corpus: card title edits changing only the card's lines${label}`,
    unit: "files",
    samples: [editsWithinOwnLines],
    reference: { name: "files with a card", samples: [edited] },
    target: { kind: "equal" },
  },
  {
    figure: `corpus: card title edits, HTML changed only in the heading${label}`,
    unit: "files",
    samples: [editsSameHtml],
    reference: { name: "files with a card", samples: [edited] },
    target: { kind: "equal" },
  },
]);
