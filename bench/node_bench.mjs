// The page's pure modules under Node: reading and writing board texts, and
// the memory that a file's history keeps. Run with --expose-gc.
//
//   node --expose-gc bench/node_bench.mjs BOARDS_DIR
//
// (BENCH_BOARD_MODULE, BENCH_MERGE_MODULE: see below.)

import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { fromMarkdown } from "mdast-util-from-markdown";
import * as current from "../page/src/rules/board.js";
import * as history from "../page/src/rules/history.js";
import * as currentMerge from "../page/src/rules/merge.js";
import { collectGarbage, emit, now, repetitions } from "./lib/stats.mjs";

const dir = process.argv[2];
// BENCH_BOARD_MODULE=<path of another board.js> measures that reader and
// writer instead, to compare a change with what came before it.
const { parseBoard, serializeBoard } = process.env.BENCH_BOARD_MODULE
  ? await import(pathToFileURL(resolve(process.env.BENCH_BOARD_MODULE)).href)
  : current;
// BENCH_MERGE_MODULE=<path of another merge.js> measures that merge
// instead (a copy kept beside the current one, so that its imports resolve).
const { mergeBoards } = process.env.BENCH_MERGE_MODULE
  ? await import(pathToFileURL(resolve(process.env.BENCH_MERGE_MODULE)).href)
  : currentMerge;
const reps = repetitions();
const read = (name) => readFileSync(join(dir, `${name}.md`), "utf8");

// Results go into a sink the engine cannot prove unused.
let sink = 0;

function parseAndWrite(text) {
  const start = now();
  const out = serializeBoard(parseBoard(text).board);
  const elapsed = now() - start;
  sink += out.length;
  return elapsed;
}

function splitJoin(text) {
  const start = now();
  const out = text.split("\n").join("\n");
  const elapsed = now() - start;
  sink += out.length;
  return elapsed;
}

function generalParser(text) {
  const start = now();
  const tree = fromMarkdown(text);
  const elapsed = now() - start;
  sink += tree.children.length;
  return elapsed;
}

// The general parser is slow enough on the largest board (minutes on a busy
// two-core machine) that it runs there only when asked for with BENCH_FULL=1,
// and at most three times anywhere.
const generalReps = Math.min(reps, 3);

function parseRows(name, label, withGeneral) {
  const text = read(name);
  // Warm-up: the first calls run in the interpreter.
  for (let i = 0; i < 3; i++) {
    parseAndWrite(text);
    splitJoin(text);
  }
  const figure = [];
  const floor = [];
  const general = [];
  for (let r = 0; r < reps; r++) {
    collectGarbage();
    floor.push(splitJoin(text));
    collectGarbage();
    figure.push(parseAndWrite(text));
    if (withGeneral && r < generalReps) {
      collectGarbage();
      general.push(generalParser(text));
    }
  }
  process.stderr.write(`node bench: ${label}\n`);
  const rows = [
    {
      figure: `parse + write back, ${label}`,
      unit: "ms",
      samples: figure,
      reference: { name: "split/join", samples: floor },
      target: { kind: "max", ratio: 2 },
    },
  ];
  if (withGeneral) {
    rows.push({
      figure: `parse + write back, ${label}`,
      unit: "ms",
      samples: figure,
      reference: { name: "fromMarkdown", samples: general },
      target: { kind: "min", ratio: 75 },
    });
  }
  return rows;
}

// The heap a file's history holds, text released by everyone else.
function retainedBy(record) {
  history.undoStacks.clear();
  collectGarbage();
  collectGarbage();
  const before = process.memoryUsage().heapUsed;
  record();
  collectGarbage();
  collectGarbage();
  const after = process.memoryUsage().heapUsed;
  history.undoStacks.clear();
  return (after - before) / (1024 * 1024);
}

function recordVersions(base, count, seed) {
  // Every version's text is built here, the first one too, so that the
  // history alone keeps it alive: one version then costs its whole text.
  const lines = base.split("\n");
  let text = lines.join("\n");
  let time = 0;
  let state = seed;
  for (let v = 0; v < count; v++) {
    if (v > 0) {
      // One line changed: a card's title gains a word, as an edit would.
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      let k = state % lines.length;
      while (!lines[k].startsWith("### ")) k = (k + 1) % lines.length;
      lines[k] = lines[k] + " (edited " + v + ")";
      text = lines.join("\n");
    }
    time += 3000;
    history.recordVersion("/bench/board.md", text, { now: time });
  }
}

function historyRows() {
  const base = read("board-10000-lf");
  const sizeMb = (base.length / (1024 * 1024)).toFixed(1);
  const hundred = [];
  const one = [];
  for (let r = 0; r < reps; r++) {
    // Each board text is built inside the callee and dropped on return.
    one.push(retainedBy(() => recordVersions(base, 1, 7 + r)));
    hundred.push(retainedBy(() => recordVersions(base, 100, 7 + r)));
  }
  return [
    {
      figure: `history: 100 versions of a ${sizeMb}M-char board, heap`,
      unit: "MB",
      samples: hundred,
      reference: { name: "one version", samples: one },
      target: { kind: "max", ratio: 1.5 },
    },
  ];
}

// A board changed on both sides, as an outside change meets the board's own
// edit: the board retitled a card and dragged another to the end of its
// list, another program edited a card's description near the end and added
// a card. Against one parse and write of the same board.
function mergeRows(name, label) {
  const text = read(name);
  const { board } = parseBoard(text);
  const lists = board.lists;
  const first = lists[0];
  // The last list with cards.
  let at = lists.length - 1;
  while (lists[at].cards.length === 0) at--;
  const last = lists[at];
  const ours = serializeBoard({
    ...board,
    lists: [
      { ...first, cards: [{ ...first.cards[0], title: first.cards[0].title + " (edited)" }, ...first.cards.slice(2), first.cards[1]] },
      ...lists.slice(1),
    ],
  });
  const lastCard = last.cards[last.cards.length - 1];
  const theirs = serializeBoard({
    ...board,
    lists: [
      ...lists.slice(0, at),
      { ...last, cards: [...last.cards.slice(0, -1), { ...lastCard, description: (lastCard.description ?? "") + "\n\nA line from elsewhere." }, { title: "Added elsewhere", description: "" }] },
      ...lists.slice(at + 1),
    ],
  });
  const merge = () => {
    const start = now();
    const merged = mergeBoards(text, ours, theirs);
    const elapsed = now() - start;
    sink += merged.text.length;
    return elapsed;
  };
  const check = mergeBoards(text, ours, theirs);
  if (check.conflict || !check.text.includes("A line from elsewhere.") || !check.text.includes(" (edited)")) {
    throw new Error(`the ${label} merge lost a change`);
  }
  // Both sides run warm: on a 1k-card board one run is a few milliseconds,
  // shorter than the compiler's tiering, so a handful of first runs would
  // measure the compiler. Each sample is the median of several runs.
  const warmUntil = now() + 500;
  while (now() < warmUntil) {
    merge();
    parseAndWrite(text);
  }
  const median = (run) => {
    const runs = [];
    for (let i = 0; i < 7; i++) runs.push(run());
    return runs.sort((a, b) => a - b)[3];
  };
  const figure = [];
  const reference = [];
  for (let r = 0; r < reps; r++) {
    collectGarbage();
    reference.push(median(() => parseAndWrite(text)));
    collectGarbage();
    figure.push(median(merge));
  }
  process.stderr.write(`node bench: merge ${label}\n`);
  return [
    {
      figure: `three-way merge, ${label}`,
      unit: "ms",
      samples: figure,
      reference: { name: "parse + write", samples: reference },
      target: { kind: "max", ratio: 2 },
    },
  ];
}

const only = process.env.BENCH_ONLY ? process.env.BENCH_ONLY.split(",") : null;
const wanted = (name) => !only || only.includes(name);
const rows = [];
if (wanted("parse")) {
  rows.push(
    ...parseRows("board-10000-lf", "10k cards", true),
    ...parseRows("board-10000-crlf", "10k cards CRLF", false),
    ...parseRows("board-100000-lf", "100k cards", process.env.BENCH_FULL === "1"),
    ...parseRows("board-100000-crlf", "100k cards CRLF", false),
  );
}
if (wanted("history")) rows.push(...historyRows());
if (wanted("merge")) {
  rows.push(
    ...mergeRows("board-1000-lf", "1k cards"),
    ...mergeRows("board-10000-lf", "10k cards"),
    ...mergeRows("board-short-1000-lf", "1k short cards"),
    ...mergeRows("board-short-10000-lf", "10k short cards"),
  );
}
emit(rows);
