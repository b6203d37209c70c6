// The board's elements are the board model: drawing turns a text into list
// and card elements, saving reads them back. Nothing else holds the board.

import { parseBoard, serializeBoard } from "./board.js";

const EDITABLE = "data-is-text-and-title-editable";

// The text last drawn, or last written by a save that found a change.
export let source = "";
// The header of the board last drawn; edits never change it.
export let header = "";
// The list element most recently created by addList; addCard fills it.
export let list = null;
// The file whose text the board shows. Saves write here, never to a file that
// is merely being opened: while an open reads its file, the board still shows
// the file before it.
export let boardPath = "";

let onBoardTitle = async () => {};
let drawing = 0;

const boardElement = () => document.getElementById("board");

// Called with the board title each time a drawn header names one.
export function setBoardTitleHandler(handler) {
  onBoardTitle = handler;
}

export function setSourceText(text) {
  source = text;
}

export function setBoardPath(path) {
  boardPath = path;
}

// Empties the board; the welcome screen may take its place.
export function clearBoard() {
  boardElement().replaceChildren();
  header = "";
  list = null;
}

export function isDrawing() {
  return drawing > 0;
}

function makeListElement(title, description) {
  const section = document.createElement("section");
  section.className = "section";
  section.draggable = true;
  const titleButton = document.createElement("button");
  titleButton.className = "list-title";
  titleButton.setAttribute("data-title", title);
  titleButton.setAttribute("data-description", description);
  titleButton.setAttribute(EDITABLE, "true");
  titleButton.textContent = title;
  const addCardButton = document.createElement("button");
  addCardButton.className = "addCard";
  addCardButton.textContent = "Add card";
  section.append(titleButton, addCardButton);
  return section;
}

export function makeCardElement(title, description) {
  const card = document.createElement("button");
  card.className = "card";
  card.draggable = true;
  card.setAttribute("data-title", title);
  card.setAttribute(EDITABLE, "true");
  if (description !== undefined) card.setAttribute("data-description", description);
  card.textContent = title;
  return card;
}

export function addList(title) {
  list = makeListElement(title, "");
  boardElement().append(list);
  return list;
}

export function addCard(title) {
  const card = makeCardElement(title);
  list.insertBefore(card, list.lastElementChild);
  return card;
}

// Draws a text as the board. The elements are built off-document and attached
// in one step, and the only wait (the window title) comes after that, so a
// save can never serialise a half-built board.
export async function setSource(text) {
  drawing++;
  try {
    source = text;
    const { board, title } = parseBoard(text);
    header = board.header;
    const fragment = document.createDocumentFragment();
    let last = null;
    for (const boardList of board.lists) {
      last = makeListElement(boardList.title, boardList.description);
      const addCardButton = last.lastElementChild;
      for (const card of boardList.cards) {
        last.insertBefore(makeCardElement(card.title, card.description), addCardButton);
      }
      fragment.append(last);
    }
    boardElement().replaceChildren(fragment);
    list = last;
    if (title !== undefined) await onBoardTitle(title);
  } finally {
    drawing--;
  }
}

// Reads the model back from the elements: a list's title and description come
// from its first list title, its cards are every card inside it in order.
export function getBoardFromDom() {
  const lists = [];
  for (const section of boardElement().children) {
    if (section.tagName !== "SECTION") continue;
    const titleButton = section.querySelector(".list-title");
    const cards = [];
    for (const card of section.querySelectorAll(".card")) {
      const description = card.getAttribute("data-description");
      cards.push({ title: card.getAttribute("data-title") ?? "", description: description ?? undefined });
    }
    lists.push({
      title: titleButton?.getAttribute("data-title") ?? "",
      description: titleButton?.getAttribute("data-description") ?? "",
      cards,
    });
  }
  return { header, lists };
}

export function getDomStateAsString() {
  return serializeBoard(getBoardFromDom());
}
