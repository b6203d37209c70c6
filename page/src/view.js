// The board's elements are the board model: drawing turns a text into list
// and card elements, and `modelOf` reads them back, for a save, a paste, a
// copy or a drag. Nothing else holds the board.

import { getCardAsMarkdown, getSectionAsMarkdown, parseBoard, serializeBoard } from "./board.js";
import { byId } from "./dom.js";
import { setTitle } from "./shell.js";
import { setHeader, header, setSourceText } from "./state.js";

const EDITABLE = "data-is-text-and-title-editable";

const boardElement = () => byId("board");

// Empties the board; the welcome screen may take its place.
export function clearBoard() {
  boardElement().replaceChildren();
  setHeader("");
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

// A new list at the board's end.
export function addList(title) {
  const section = makeListElement(title, "");
  boardElement().append(section);
  return section;
}

// The board title names the active tab and the window.
async function showBoardTitle(title) {
  const name = document.querySelector("#tabs > button.active .tabName");
  if (name) name.textContent = title;
  await setTitle(`${title} - Corvel`);
}

// Draws a text as the board. The elements are built off-document and attached
// in one step, and the only wait (the window title) comes after that, so a
// save can never serialise a half-built board.
export async function setSource(text) {
  setSourceText(text);
  const { board, title } = parseBoard(text);
  setHeader(board.header);
  const fragment = document.createDocumentFragment();
  for (const boardList of board.lists) {
    const section = makeListElement(boardList.title, boardList.description);
    const addCardButton = section.lastElementChild;
    for (const card of boardList.cards) {
      section.insertBefore(makeCardElement(card.title, card.description), addCardButton);
    }
    fragment.append(section);
  }
  boardElement().replaceChildren(fragment);
  if (title !== undefined) await showBoardTitle(title);
}

/**
 * The model an element carries: a card element's Card, a list element's
 * BoardList (title and description from its list title, every card inside
 * it in order), and the board element's Board. The only place that reads
 * the model from the elements.
 */
export function modelOf(element) {
  if (element.tagName === "BUTTON") {
    const description = element.getAttribute("data-description");
    return { title: element.getAttribute("data-title") ?? "", description: description ?? undefined };
  }
  if (element.tagName === "SECTION") {
    const titleButton = element.querySelector(".list-title");
    const cards = [];
    for (const card of element.querySelectorAll(".card")) cards.push(modelOf(card));
    return {
      title: titleButton?.getAttribute("data-title") ?? "",
      description: titleButton?.getAttribute("data-description") ?? "",
      cards,
    };
  }
  const lists = [];
  for (const child of element.children) {
    if (child.tagName === "SECTION") lists.push(modelOf(child));
  }
  return { header: header(), lists };
}

export const getBoardFromDom = () => modelOf(boardElement());

export function getDomStateAsString() {
  return serializeBoard(getBoardFromDom());
}

// A card or a list with its cards as Markdown, as copied, cut or dragged.
export function markdownOf(element) {
  if (element.classList.contains("card")) return getCardAsMarkdown(modelOf(element));
  if (element.tagName === "SECTION") return getSectionAsMarkdown(modelOf(element));
  return "";
}
