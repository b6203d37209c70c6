// Board texts for the benchmarks, always the same for the same size: a
// seeded generator, so every run and every machine measures the same bytes.
//
//   node bench/generate.mjs OUT_DIR      writes board-<cards>-<lf|crlf>.md
//
// Titles look like real work items (some tagged with colour squares, some in
// other scripts), descriptions run from none to twenty lines, mostly short.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { seededRandom } from "../tests/seeded_random.mjs";

export const SIZES = [100, 1000, 10000, 100000];
export const SEED = 20261215;

export function random(seed = SEED) {
  return seededRandom(seed).next;
}

const VERBS = ["Fix", "Add", "Review", "Write", "Update", "Remove", "Plan", "Test", "Ship", "Check", "Draft", "Move"];
const THINGS = [
  "login page", "invoice export", "release notes", "search index", "onboarding mail", "API limits",
  "database backup", "dark mode", "payment retry", "sprint goals", "user survey", "crash on start",
  "CSV import", "translation strings", "build cache", "error messages", "pricing table", "audit log",
];
const FOREIGN = [
  "Überprüfung der Rechnungen", "Réunion d'équipe à 14 h", "Configuración del servidor",
  "Отчёт за квартал", "ユーザー調査のまとめ", "数据迁移计划", "Ελέγχος ασφαλείας", "검색 기능 개선",
  "Çalışma planı", "Przegląd kodu źródłowego",
];
const SQUARES = ["🟥", "🟧", "🟨", "🟩", "🟦", "🟪"];
const LIST_NAMES = ["Backlog", "To do", "In progress", "Review", "Blocked", "Done", "Ideas", "Later", "Bugs"];
const WORDS = (
  "the a to of and for with on in when after before user page file server data test build release " +
  "error value field button list card board customer invoice report note check update because " +
  "should must might quickly again later first last every each new old small large"
).split(" ");

function pick(rng, items) {
  return items[Math.floor(rng() * items.length)];
}

function cardTitle(rng) {
  const r = rng();
  let title;
  if (r < 0.12) title = pick(rng, FOREIGN);
  else title = `${pick(rng, VERBS)} ${pick(rng, THINGS)}`;
  if (rng() < 0.15) title += ` #${1 + Math.floor(rng() * 999)}`;
  if (rng() < 0.2) title = `${pick(rng, SQUARES)} ${title}`;
  return title;
}

function sentence(rng) {
  const n = 2 + Math.floor(rng() * 7);
  const words = [];
  for (let i = 0; i < n; i++) words.push(pick(rng, WORDS));
  const text = words.join(" ");
  return text[0].toUpperCase() + text.slice(1) + ".";
}

function descriptionLine(rng) {
  const r = rng();
  if (r < 0.3) return `- [${rng() < 0.5 ? " " : "x"}] ${sentence(rng)}`;
  if (r < 0.4) return `- ${sentence(rng)}`;
  if (r < 0.43) return `#### ${pick(rng, ["Steps", "Notes", "Links"])}`;
  if (r < 0.46) return `See https://example.com/issues/${Math.floor(rng() * 100000)}`;
  return sentence(rng);
}

// Mostly none or a few lines, now and then up to twenty.
function description(rng) {
  const lines = Math.floor(21 * rng() ** 5.5);
  const out = [];
  for (let i = 0; i < lines; i++) out.push(i > 0 && rng() < 0.1 ? "" : descriptionLine(rng));
  while (out.length > 0 && out[out.length - 1] === "") out.pop();
  return out;
}

/** The board text of `cards` cards, LF line ends unless `crlf`. */
export function generateBoard(cards, { crlf = false, seed = SEED } = {}) {
  const rng = random(seed + cards);
  const listCount = Math.max(3, Math.round(Math.sqrt(cards) / 2));
  const lines = [`# Team board (${cards} cards)`, "", "Everything the team is working on.", ""];
  let left = cards;
  for (let l = 0; l < listCount; l++) {
    const here = l === listCount - 1 ? left : Math.min(left, Math.round((cards / listCount) * (0.5 + rng())));
    left -= here;
    lines.push(`## ${LIST_NAMES[l % LIST_NAMES.length]}${l >= LIST_NAMES.length ? " " + (l + 1) : ""}`, "");
    if (rng() < 0.3) lines.push(sentence(rng), "");
    for (let c = 0; c < here; c++) {
      lines.push(`### ${cardTitle(rng)}`, "");
      const desc = description(rng);
      if (desc.length > 0) lines.push(...desc, "");
    }
  }
  const text = lines.join("\n");
  return crlf ? text.replaceAll("\n", "\r\n") : text;
}

/**
 * A board of short cards: a title and one short line each (about 58 bytes
 * a card), a hundred cards a list, as a plain to-do board is.
 */
export function generateShortBoard(cards, { seed = SEED } = {}) {
  const rng = random(seed + cards + 1);
  const lines = [`# Short cards (${cards})`, ""];
  for (let c = 0; c < cards; c++) {
    if (c % 100 === 0) lines.push(`## ${LIST_NAMES[(c / 100) % LIST_NAMES.length]} ${c / 100 + 1}`, "");
    const words = [0, 1, 2, 3].map(() => pick(rng, WORDS)).join(" ");
    lines.push(`### ${pick(rng, VERBS)} ${pick(rng, THINGS)}`, "", `- [ ] ${words}.`, "");
  }
  return lines.join("\n");
}

export const SHORT_SIZES = [1000, 10000];

/**
 * A board whose every card has a description with all a face draws: tasks
 * (some done), a link, inline code and a fenced block; a hundred cards a
 * list.
 */
export function generateDescribedBoard(cards, { seed = SEED } = {}) {
  const rng = random(seed + cards + 2);
  const lines = [`# Described cards (${cards})`, "", "Every card holds tasks, a link and code.", ""];
  for (let c = 0; c < cards; c++) {
    if (c % 100 === 0) lines.push(`## ${LIST_NAMES[(c / 100) % LIST_NAMES.length]} ${c / 100 + 1}`, "");
    const issue = Math.floor(rng() * 100000);
    lines.push(
      `### ${cardTitle(rng)}`,
      "",
      `- [${rng() < 0.5 ? "x" : " "}] ${sentence(rng)}`,
      `- [${rng() < 0.5 ? "x" : " "}] ${sentence(rng)}`,
      `- [ ] ${sentence(rng)}`,
      "",
      `See [issue ${issue}](https://example.com/issues/${issue}) and \`${pick(rng, WORDS)}()\`.`,
      "",
      "```js",
      `const ${pick(rng, WORDS).replace(/[^a-z]/g, "") || "x"} = ${issue};`,
      "```",
      "",
    );
  }
  return lines.join("\n");
}

export const DESCRIBED_SIZES = [10000];

/** Every size in both line-end variants; returns their paths by name. */
export function writeBoards(dir) {
  mkdirSync(dir, { recursive: true });
  const paths = {};
  for (const cards of SIZES) {
    for (const crlf of [false, true]) {
      const name = `board-${cards}-${crlf ? "crlf" : "lf"}`;
      const path = join(dir, `${name}.md`);
      writeFileSync(path, generateBoard(cards, { crlf }));
      paths[name] = path;
    }
  }
  for (const cards of SHORT_SIZES) {
    const name = `board-short-${cards}-lf`;
    const path = join(dir, `${name}.md`);
    writeFileSync(path, generateShortBoard(cards));
    paths[name] = path;
  }
  for (const cards of DESCRIBED_SIZES) {
    const name = `board-described-${cards}-lf`;
    const path = join(dir, `${name}.md`);
    writeFileSync(path, generateDescribedBoard(cards));
    paths[name] = path;
  }
  return paths;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2];
  if (!dir) {
    console.error("usage: node bench/generate.mjs OUT_DIR");
    process.exit(2);
  }
  const paths = writeBoards(dir);
  for (const path of Object.values(paths)) console.log(path);
}
