// The opened board: its header, line end and final line end, its lists and
// their cards, each read item with its source slice (`raw`, `rawDescription`,
// see board.js). Every edit goes through one of the operations below; the
// view draws from this and changes only the elements an operation touched,
// and a save writes `boardText()`, never what the elements hold.
//
// Items are the very objects the reader made, so an item the user did not
// edit is still written back from its slice wherever it now stands, and the
// view keeps each element's item by identity. No DOM here.

import { getCardAsMarkdown, getSectionAsMarkdown, parseBoard, serializeBoard } from "./board.js";

const emptyBoard = () => ({ header: "", lineEnd: "\n", endsWithLineEnd: true, lists: [] });

let board = emptyBoard();
// The board's text as last written or read, or null once an operation has
// changed the board since: a save of an unchanged large board then costs
// no serialisation at all.
let text = "";

const changed = () => {
  text = null;
};

export const currentBoard = () => board;

/**
 * Makes `source` the opened board. Returns the board and its title (as
 * `parseBoard` does). A board read and not edited writes back the text it
 * was read from, byte for byte (board.js), so that text is its written form.
 */
export function loadBoard(source) {
  const read = parseBoard(source);
  board = read.board;
  text = source;
  return read;
}

// No board: an empty header and no lists.
export function clearModel() {
  board = emptyBoard();
  text = "";
}

/** The whole board as the text a save writes. */
export function boardText() {
  if (text === null) text = serializeBoard(board);
  return text;
}

// New items carry no source slice: the writing rules write them.
export const newCard = (title, description) => ({ title, description });
export const newList = (title, description = "") => ({ title, description, cards: [] });

// A copy that writes as its original does: the same slices, so an unedited
// duplicate is written as the item it copies.
export function copyOf(item) {
  const copy = { ...item };
  if (item.cards) copy.cards = item.cards.map((card) => ({ ...card }));
  return copy;
}

/** Sets an item's title and, when given, its description. */
export function editItem(item, { title, description } = {}) {
  if (title !== undefined && title !== item.title) {
    item.title = title;
    changed();
  }
  if (description !== undefined && description !== item.description) {
    item.description = description;
    changed();
  }
}

const indexIn = (array, item) => {
  const at = array.indexOf(item);
  if (at < 0) throw new Error("the item is not on the board");
  return at;
};

// Where an item stands: `{ list, card }`, `card` -1 for a list; null when
// it is not on the board.
export function placeOf(item) {
  const lists = board.lists;
  const list = lists.indexOf(item);
  if (list >= 0) return { list, card: -1 };
  for (let l = 0; l < lists.length; l++) {
    const card = lists[l].cards.indexOf(item);
    if (card >= 0) return { list: l, card };
  }
  return null;
}

export function itemAt(place) {
  const list = place ? board.lists[place.list] : undefined;
  if (!list) return null;
  return place.card < 0 ? list : (list.cards[place.card] ?? null);
}

/** Puts `card` into `list` at `index` (its end when past it). */
export function insertCard(list, index, card) {
  list.cards.splice(Math.min(index, list.cards.length), 0, card);
  changed();
  return card;
}

export function removeCard(list, card) {
  list.cards.splice(indexIn(list.cards, card), 1);
  changed();
}

/** Moves `card` from `from` into `to` at `index`, counted without the card. */
export function moveCard(from, card, to, index) {
  from.cards.splice(indexIn(from.cards, card), 1);
  to.cards.splice(Math.min(index, to.cards.length), 0, card);
  changed();
}

export function insertList(index, list) {
  board.lists.splice(Math.min(index, board.lists.length), 0, list);
  changed();
  return list;
}

export function removeList(list) {
  board.lists.splice(indexIn(board.lists, list), 1);
  changed();
}

/** Moves `list` to `index`, counted without the list. */
export function moveList(list, index) {
  board.lists.splice(indexIn(board.lists, list), 1);
  board.lists.splice(Math.min(index, board.lists.length), 0, list);
  changed();
}

// A card, or a list with its cards, as Markdown, as copied, cut or dragged.
export const markdownOfItem = (item) => (item.cards ? getSectionAsMarkdown(item) : getCardAsMarkdown(item));
