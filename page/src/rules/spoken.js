// What a screen reader says for the board's cards and lists: titles with
// their colour squares read as words, and an item's place on the board. No
// DOM here.

import { colorEmojis } from "./operations.js";

// In the order of the colour keys 1 to 8.
export const colourWords = ["green", "yellow", "orange", "red", "blue", "purple", "brown", "black"];

const wordOf = new Map(colorEmojis.map((square, i) => [square, colourWords[i]]));
const ANY_SQUARE = new RegExp(`[${colorEmojis.join("")}]`, "u");
const SQUARES = new RegExp(`\\s*(${colorEmojis.join("|")})\\s*`, "gu");

// Whether a title holds a colour square; quicker than reading it out, and
// most titles hold none.
export const hasColourSquare = (title) => ANY_SQUARE.test(title);

/**
 * A title as it is read out: the squares taken out, the words of their
 * colours after it, in the order they stand ("Pay rent 🟥" gives
 * "Pay rent, red"). A title without squares is read as it stands; null
 * then, so that the element keeps its own text as its name.
 */
export function spokenTitle(title) {
  const words = [];
  const rest = title
    .replace(SQUARES, (_, square) => {
      words.push(wordOf.get(square));
      return " ";
    })
    .trim();
  if (words.length === 0) return null;
  return [rest, ...words].filter((part) => part !== "").join(", ");
}

// A card's place, "card 2 of 5 in To do", from a zero-based index, in the
// three parts the page keeps apart: the first two are shared by every card
// at that place or in a list of that length, the last by its list.
export function cardPlaceParts(index, count, listTitle) {
  return [`card ${index + 1}`, `of ${count} in`, listTitle];
}

export const cardPlace = (index, count, listTitle) => cardPlaceParts(index, count, listTitle).join(" ");

// "list 2 of 4", from a zero-based index.
export function listPlace(index, count) {
  return `list ${index + 1} of ${count}`;
}

// A card's tasks, read before its place: "2 of 3 tasks done" ("1 of 1
// task done").
export const taskProgressWords = (done, total) => `${done} of ${total} ${total === 1 ? "task" : "tasks"} done`;
