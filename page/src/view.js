// The board's elements are the board model: drawing turns a text into list
// and card elements, and `modelOf` reads them back, for a save, a paste, a
// copy or a drag. Nothing else holds the board.

import { getCardAsMarkdown, getSectionAsMarkdown, parseBoard, serializeBoard } from "./board.js";
import { describeDrawnList } from "./a11y.js";
import { byId } from "./dom.js";
import { setTitle } from "./shell.js";
import { boardFrame, setBoardFrame, setSourceText } from "./state.js";

const EDITABLE = "data-is-text-and-title-editable";

// Each drawn list's and card's source slice and the description read from
// it, by element (the section of a list), so that a save writes an item the
// user did not edit back exactly as it was read, wherever it now stands.
// Kept off the DOM: a large board would otherwise carry its whole text twice
// in attributes. Elements the user adds or pastes have none.
const sources = new WeakMap();

function keepSource(element, item) {
  if (typeof item?.raw === "string") sources.set(element, { raw: item.raw, rawDescription: item.rawDescription });
}

const boardElement = () => byId("board");

// Empties the board; the welcome screen may take its place.
export function clearBoard() {
  boardElement().replaceChildren();
  setBoardFrame();
}

// `from`, when given, is the read list whose source the element keeps.
function makeListElement(title, description, from) {
  const section = document.createElement("section");
  section.className = "section";
  section.draggable = true;
  section.setAttribute("role", "group");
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
  keepSource(section, from);
  return section;
}

// `from`, when given, is the read card whose source the element keeps.
export function makeCardElement(title, description, from) {
  const card = document.createElement("button");
  card.className = "card";
  card.draggable = true;
  card.setAttribute("data-title", title);
  card.setAttribute(EDITABLE, "true");
  if (description !== undefined) card.setAttribute("data-description", description);
  card.textContent = title;
  keepSource(card, from);
  return card;
}

// A copy of a card or list element, with the sources of the element and of
// the cards inside it: an unedited duplicate is written as its original was.
export function duplicateOf(element) {
  const copy = element.cloneNode(true);
  const originals = [element, ...element.querySelectorAll(".card")];
  const copies = [copy, ...copy.querySelectorAll(".card")];
  originals.forEach((original, i) => {
    const kept = sources.get(original);
    if (kept) sources.set(copies[i], kept);
  });
  return copy;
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
  setBoardFrame(board);
  const fragment = document.createDocumentFragment();
  for (const boardList of board.lists) {
    const section = makeListElement(boardList.title, boardList.description, boardList);
    const addCardButton = section.lastElementChild;
    const cards = [];
    const titles = [];
    for (const card of boardList.cards) {
      const element = makeCardElement(card.title, card.description, card);
      section.insertBefore(element, addCardButton);
      cards.push(element);
      titles.push(card.title);
    }
    describeDrawnList(section, cards, titles);
    fragment.append(section);
  }
  boardElement().replaceChildren(fragment);
  if (title !== undefined) await showBoardTitle(title);
}

/**
 * The model an element carries: a card element's Card, a list element's
 * BoardList (title and description from its list title, every card inside
 * it in order), and the board element's Board. The only place that reads
 * the model from the elements. Items keep the source they were drawn from,
 * so `isUnchanged` tells the edited ones from the rest when writing.
 */
export function modelOf(element) {
  if (element.tagName === "BUTTON") {
    const description = element.getAttribute("data-description");
    return {
      title: element.getAttribute("data-title") ?? "",
      description: description ?? undefined,
      ...sources.get(element),
    };
  }
  if (element.tagName === "SECTION") {
    const titleButton = element.querySelector(".list-title");
    const cards = [];
    for (const card of element.querySelectorAll(".card")) cards.push(modelOf(card));
    return {
      title: titleButton?.getAttribute("data-title") ?? "",
      description: titleButton?.getAttribute("data-description") ?? "",
      cards,
      ...sources.get(element),
    };
  }
  const lists = [];
  for (const child of element.children) {
    if (child.tagName === "SECTION") lists.push(modelOf(child));
  }
  const { header, lineEnd, endsWithLineEnd } = boardFrame();
  return { header, lineEnd, endsWithLineEnd, lists };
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
