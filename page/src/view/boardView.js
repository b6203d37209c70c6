// The board on screen, drawn from the board model (model.js): a list element
// per list, a card element per card, each holding its item. Every edit goes
// through one of the operations here, which changes the model and then only
// the elements it touched; nothing reads the board back from the elements.
// The elements keep their title and description in attributes too: the
// search filter's style rule and assistive technology read them there.

import { describeDrawnList } from "./a11y.js";
import { byId } from "./dom.js";
import { boardNotes } from "../rules/face.js";
import {
  cardDescriptionChanged,
  drawListFace,
  dropFace,
  faceFollows,
  forgetWatched,
  makeNotes,
  watchCard,
  watchList,
} from "./faceView.js";
import * as model from "../rules/model.js";
import { setTitle } from "../host/shell.js";
import { boardPath, setSourceText } from "../rules/state.js";
import { setTabName } from "./tabNames.js";

// Marks the elements the editor opens on: cards and list titles.
export const EDITABLE = "data-is-text-and-title-editable";
export const isEditable = (element) => element?.nodeType === 1 && element.hasAttribute(EDITABLE);

// Element -> item: a card's element its card, a list's section and its title
// button the list. Item -> element: a card's element, a list's section.
const items = new WeakMap();
const elements = new WeakMap();

const boardElement = () => byId("board");

const isCardElement = (element) => element?.classList?.contains("card") === true;
const isSection = (element) => element?.tagName === "SECTION";

/** The item an element of the board shows, or undefined. */
export const itemOf = (element) => (element ? items.get(element) : undefined);
export const elementOf = (item) => (item ? elements.get(item) : undefined);

// What the editor shows of an element: its item's title and description.
export function contentOf(element) {
  const item = itemOf(element);
  return { title: item?.title ?? "", description: item?.description ?? undefined };
}

export const titleOf = (element) => itemOf(element)?.title ?? "";

// The list a card element or a list's title stands in, as its section.
const sectionOf = (element) => (isSection(element) ? element : element.parentElement);

// Empties the board; the welcome screen may take its place.
export function clearBoard() {
  model.clearModel();
  forgetWatched();
  boardElement().replaceChildren();
  byId("board_notes")?.remove();
}

// The end of every opened board: the "Add list" button, and the line that a
// board without lists shows before it (the style sheet shows it only then).
export const ADD_LIST_ID = "add_list";
const addListButton = () => byId(ADD_LIST_ID);

function makeBoardEnd() {
  const hint = document.createElement("p");
  hint.id = "no_lists";
  hint.textContent = 'This board has no lists yet: press "Add list" (or Ctrl+L) to add one.';
  const button = document.createElement("button");
  button.id = ADD_LIST_ID;
  button.textContent = "Add list";
  button.title = "Add a list at the end of the board [Ctrl]+[L]";
  return [hint, button];
}

// Puts `section` where the lists end, before the board's own end.
function appendList(section) {
  const end = byId("no_lists");
  if (end?.parentElement === boardElement()) end.before(section);
  else boardElement().append(section);
}

function showTitle(element, title) {
  element.setAttribute("data-title", title);
  element.textContent = title;
}

function makeListElement(list) {
  const section = document.createElement("section");
  section.className = "section";
  section.draggable = true;
  section.setAttribute("role", "group");
  const titleButton = document.createElement("button");
  titleButton.className = "list-title";
  titleButton.setAttribute("data-title", list.title);
  titleButton.setAttribute("data-description", list.description);
  titleButton.setAttribute(EDITABLE, "true");
  // A title reads in its own direction ("מה השעה?" right to left).
  titleButton.dir = "auto";
  titleButton.textContent = list.title;
  const addCardButton = document.createElement("button");
  addCardButton.className = "addCard";
  addCardButton.textContent = "Add card";
  section.append(titleButton, addCardButton);
  drawListFace(section, titleButton, list.description);
  items.set(section, list);
  items.set(titleButton, list);
  elements.set(list, section);
  return section;
}

function makeCardElement(card) {
  const element = document.createElement("button");
  element.className = "card";
  element.draggable = true;
  element.setAttribute("data-title", card.title);
  element.setAttribute(EDITABLE, "true");
  element.dir = "auto";
  if (card.description !== undefined) element.setAttribute("data-description", card.description);
  element.textContent = card.title;
  items.set(element, card);
  elements.set(card, element);
  return element;
}

// A list's section with its cards, off the document.
function drawList(list) {
  const section = makeListElement(list);
  const addCardButton = section.lastElementChild;
  const cards = [];
  const titles = [];
  for (const card of list.cards) {
    const element = makeCardElement(card);
    section.insertBefore(element, addCardButton);
    cards.push(element);
    titles.push(card.title);
  }
  describeDrawnList(section, cards, titles);
  watchList(section);
  return section;
}

// The board's title, when its header has one, names the active tab; the
// window is named after the active tab, so that it names the board shown.
async function showBoardTitle(title) {
  const tab = document.querySelector("#tabs > button.active");
  if (title !== undefined && tab) setTabName(tab, title);
  await showWindowTitle();
}

export async function showWindowTitle() {
  const name = document.querySelector("#tabs > button.active")?.getAttribute("data-name");
  await setTitle(name ? `${name} - Corvel` : "Corvel");
}

/** Names the window and the active tab after the board shown, when it has a title. */
export async function showShownTitle() {
  const title = model.boardTitle();
  if (title !== undefined) await showBoardTitle(title);
}

// Draws a text as the board. The elements are built off-document and attached
// in one step, and the only wait (the window title) comes after that, so a
// save can never serialise a half-built board.
export async function setSource(text) {
  setSourceText(text);
  const { board, title } = model.loadBoard(text);
  forgetWatched();
  const fragment = document.createDocumentFragment();
  for (const list of board.lists) fragment.append(drawList(list));
  fragment.append(...makeBoardEnd());
  boardElement().replaceChildren(fragment);
  showNotes(board.header);
  await showBoardTitle(title);
}

// The board's notes (its header without the title line) above the lists,
// folded unless this file's were unfolded.
function showNotes(header) {
  byId("board_notes")?.remove();
  const notes = makeNotes(boardNotes(header), notesUnfolded(boardPath()));
  if (notes) boardElement().before(notes);
}

// Files whose notes are unfolded, remembered across restarts.
const UNFOLDED_KEY = "notes-unfolded";

function unfoldedFiles() {
  try {
    const stored = JSON.parse(localStorage.getItem(UNFOLDED_KEY) ?? "[]");
    return Array.isArray(stored) ? stored : [];
  } catch {
    return [];
  }
}

const notesUnfolded = (path) => path !== "" && unfoldedFiles().includes(path);

export function rememberNotesUnfolded(path, unfolded) {
  const files = unfoldedFiles().filter((file) => file !== path);
  if (unfolded) files.push(path);
  localStorage.setItem(UNFOLDED_KEY, JSON.stringify(files));
}

// --- Operations: the model first, then the elements it touched. ----------

/** Sets the text before the first list; its notes are drawn again. */
export function editHeader(header) {
  model.editHeader(header);
  const focused = document.activeElement?.closest?.("#board_notes") ? document.activeElement.getAttribute("data-task") : null;
  showNotes(model.currentBoard().header);
  if (focused !== null) byId("board_notes")?.querySelector(`input[data-task="${focused}"]`)?.focus({ preventScroll: true });
}

/** Sets the title and, when given, the description of a card or list. */
export function editElement(element, { title, description } = {}) {
  const item = itemOf(element);
  if (!item) return;
  model.editItem(item, { title, description });
  const shown = isSection(element) ? element.querySelector(":scope > .list-title") : element;
  if (title !== undefined && shown.getAttribute("data-title") !== title) showTitle(shown, title);
  if (description !== undefined && shown.getAttribute("data-description") !== description) {
    shown.setAttribute("data-description", description);
    if (isSection(element)) drawListFace(element, shown, description);
    else cardDescriptionChanged(element, description);
  }
}

// A card's index among its list's cards, counted in the model.
const cardIndex = (list, card) => list.cards.indexOf(card);

/** A new card with `title`, directly before `anchor` (a card or a list's "Add card"). */
export function addCardBefore(anchor, title) {
  const list = itemOf(sectionOf(anchor));
  const before = itemOf(anchor);
  const card = model.newCard(title);
  model.insertCard(list, before && before !== list ? cardIndex(list, before) : list.cards.length, card);
  const element = makeCardElement(card);
  anchor.before(element);
  return element;
}

// The lists' sections in board order.
const sections = () => boardElement().querySelectorAll(":scope > section");

/** A new, empty list at `index` (the end when past it); yields its section. */
export function addListAt(index, title) {
  const list = model.insertList(index, model.newList(title));
  const section = drawList(list);
  const after = sections()[index];
  if (after) after.before(section);
  else appendList(section);
  return section;
}

/** A copy of a card or a list, directly before it; yields the copy's element. */
export function duplicateBefore(element) {
  const item = itemOf(element);
  // An element of a board redrawn meanwhile is no longer the board's.
  if (!item || !element.isConnected) return null;
  const copy = model.copyOf(item);
  if (isSection(element)) {
    model.insertList(model.currentBoard().lists.indexOf(item), copy);
    const section = drawList(copy);
    element.before(section);
    return section;
  }
  const list = itemOf(element.parentElement);
  model.insertCard(list, cardIndex(list, item), copy);
  const card = makeCardElement(copy);
  element.before(card);
  watchCard(card, copy.description);
  return card;
}

/** Takes a card or a list off the board. */
export function removeElement(element) {
  const item = itemOf(element);
  if (!item || !element.isConnected) return;
  if (isSection(element)) model.removeList(item);
  else model.removeCard(itemOf(element.parentElement), item);
  dropFace(element);
  element.remove();
}

/**
 * Moves a card to `index` among the cards of the list `section` (the end
 * when past it), counted without the card.
 */
export function moveCardTo(card, section, index) {
  if (!card.isConnected || !section.isConnected) return;
  const item = itemOf(card);
  const from = itemOf(card.parentElement);
  const to = itemOf(section);
  model.moveCard(from, item, to, index);
  const anchor = elementOf(to.cards[to.cards.indexOf(item) + 1]) ?? section.querySelector(":scope > .addCard");
  anchor.before(card);
  faceFollows(card);
}

/** Moves a list to `index` among the lists, counted without it. */
export function moveListTo(section, index) {
  if (!section.isConnected) return;
  const list = itemOf(section);
  model.moveList(list, index);
  const lists = model.currentBoard().lists;
  const next = elementOf(lists[lists.indexOf(list) + 1]);
  if (next) next.before(section);
  else appendList(section);
}

/**
 * A drag moved `element` (a card or a list) among the elements live: the
 * model takes it to the place it was dropped at.
 */
export function settleDropped(element) {
  if (!element?.isConnected || !itemOf(element)) return;
  if (isSection(element)) {
    model.moveList(itemOf(element), [...sections()].indexOf(element));
    return;
  }
  faceFollows(element);
  const section = element.parentElement;
  const cards = section.querySelectorAll(":scope > .card");
  let index = 0;
  while (cards[index] !== element) index++;
  const from = model.currentBoard().lists.find((list) => list.cards.includes(itemOf(element)));
  model.moveCard(from, itemOf(element), itemOf(section), index);
}

/**
 * The element at a place of the board (as `firstChangedPlace` gives it): a
 * card, a list's title, or its "Add card" for the place past its last card;
 * "Add list" for list -1. Null when nothing stands there.
 */
export function elementAtPlace(place) {
  if (!place) return null;
  if (place.list < 0) return addListButton();
  const list = model.currentBoard().lists[place.list];
  const section = elementOf(list);
  if (!section) return null;
  if (place.card < 0) return section.querySelector(":scope > .list-title");
  return elementOf(list.cards[place.card]) ?? section.querySelector(":scope > .addCard");
}

// A card or a list with its cards as Markdown, as copied, cut or dragged.
export function markdownOf(element) {
  const item = itemOf(element);
  if (!item || (!isCardElement(element) && !isSection(element))) return "";
  return model.markdownOfItem(item);
}
