// The opened board: its header, line end and final line end, its lists and
// their cards, each read item with its source slice (`raw`, `rawDescription`,
// see board.js). Every edit goes through one of the operations below; the
// view draws from this and changes only the elements an operation touched,
// and a save writes `boardText()`, never what the elements hold.
//
// Items are the very objects the reader made, so an item the user did not
// edit is still written back from its slice wherever it now stands, and the
// view keeps each element's item by identity. No DOM here.

import { endsInHtmlBlock, getCardAsMarkdown, getSectionAsMarkdown, isUnchanged, parseBoard, serializeBoard } from "./board.js";

const emptyBoard = () => ({ header: "", lineEnd: "\n", endsWithLineEnd: true, lists: [] });

let board = emptyBoard();
// The board title of the text last loaded (undefined when it names none).
let title;
// The board's text as last written or read, or null once an operation has
// changed the board since: a save of an unchanged large board then costs
// no serialisation at all.
let text = "";
// Each list's text (its heading, description and cards) as the writer
// writes it, kept until an operation touches the list: a save after an
// edit writes one list again, not the board. Lists that moved keep theirs.
let listTexts = new WeakMap();

// `list` (or, with none given, only the board's order) changed.
const changed = (list) => {
  text = null;
  if (list) listTexts.delete(list);
};

const listHolding = (card) => board.lists.find((list) => list.cards.includes(card));

export const currentBoard = () => board;
export const boardTitle = () => title;

/**
 * Makes `source` the opened board. Returns the board and its title (as
 * `parseBoard` does). A board read and not edited writes back the text it
 * was read from, byte for byte (board.js), so that text is its written form.
 */
export function loadBoard(source) {
  const read = parseBoard(source);
  board = read.board;
  title = read.title;
  text = source;
  listTexts = new WeakMap();
  return read;
}

// No board: an empty header and no lists.
export function clearModel() {
  board = emptyBoard();
  title = undefined;
  text = "";
  listTexts = new WeakMap();
}

const LF = 10;
const endsOpen = (piece) => piece !== "" && piece.charCodeAt(piece.length - 1) !== LF;

/**
 * The whole board as the text a save writes: what `serializeBoard` writes,
 * put together from each list's own text. A list ends at a line start
 * unless its last item is a slice that ended the file without a line end;
 * the line end and blank line the writer puts after such a slice, and the
 * line end after a header without one, and the blank line after a list that
 * ends in an HTML block, go in between here as they do there.
 */
export function boardText() {
  if (text !== null) return text;
  const eol = board.lineEnd === "\r\n" ? "\r\n" : "\n";
  const frame = { header: "", lineEnd: board.lineEnd, endsWithLineEnd: true };
  const pieces = [board.header];
  let open = endsOpen(board.header) ? eol : "";
  for (const list of board.lists) {
    let own = listTexts.get(list);
    if (own === undefined) {
      own = serializeBoard({ ...frame, lists: [list] });
      listTexts.set(list, own);
    }
    if (open !== "") pieces.push(open);
    pieces.push(own);
    open = endsOpen(own) ? eol + eol : endsInHtmlBlock(own) ? eol : "";
  }
  let whole = pieces.join("");
  // A file that ended without a line end keeps ending so, also when the
  // item now last was written by the rules.
  const lastList = board.lists.at(-1);
  const last = lastList?.cards.at(-1) ?? lastList;
  if (last && board.endsWithLineEnd === false && !isUnchanged(last)) whole = whole.replace(/[\r\n]+$/, "");
  text = whole;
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
  const before = { title: item.title, description: item.description };
  if (title !== undefined) item.title = title;
  if (description !== undefined) item.description = description;
  if (item.title !== before.title || item.description !== before.description) changed(item.cards ? item : listHolding(item));
}

/** Sets the text before the first list (the board's title and notes). */
export function editHeader(header) {
  if (board.header === header) return;
  board.header = header;
  changed();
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
  changed(list);
  return card;
}

export function removeCard(list, card) {
  list.cards.splice(indexIn(list.cards, card), 1);
  changed(list);
}

/** Moves `card` from `from` into `to` at `index`, counted without the card. */
export function moveCard(from, card, to, index) {
  from.cards.splice(indexIn(from.cards, card), 1);
  to.cards.splice(Math.min(index, to.cards.length), 0, card);
  changed(from);
  changed(to);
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
