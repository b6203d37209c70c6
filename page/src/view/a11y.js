// What the board tells assistive technology, kept true whatever changed it
// (a drawing, a drag, a key, the editor, an undo): each list is a group
// named by its title, each card a button named by its title with its colour
// squares read as words, and described by its place, "card 2 of 5 in To do".
//
// A place is given by reference (`aria-describedby`) to three hidden texts:
// "card 2", "of 5 in" and the list's title. The first two are shared by all
// cards at that place or in lists of that length, so a card that moves
// changes one attribute of the cards whose place changed, a list that moves
// changes none, and a list renamed changes one text. A card whose face
// shows tasks is first described by its progress ("2 of 3 tasks done"),
// a hidden text shared by every card with that progress.

import { cardPlaceParts, hasColourSquare, spokenTitle, taskProgressWords } from "../rules/spoken.js";

const PLACES_ID = "card_places";

let places = null;
// The hidden texts, by id.
const texts = new Map();
// Lists drawn with their places already given (`describeDrawnList`), which
// the observer has not seen yet.
const drawn = new WeakSet();
// A number of its own for each list element, for its title's hidden text.
const listNumbers = new WeakMap();
let lastListNumber = 0;

function textId(id, text) {
  let span = texts.get(id);
  if (!span) {
    span = document.createElement("span");
    span.id = id;
    places.append(span);
    texts.set(id, span);
  }
  if (span.textContent !== text) span.textContent = text;
  return id;
}

const said = (title) => spokenTitle(title) ?? title;

const titleOf = (element) => element?.getAttribute("data-title") ?? "";

function listNumber(section) {
  let number = listNumbers.get(section);
  if (number === undefined) {
    number = ++lastListNumber;
    listNumbers.set(section, number);
  }
  return number;
}

function nameCard(card) {
  const spoken = spokenTitle(titleOf(card));
  if (spoken === null) card.removeAttribute("aria-label");
  else card.setAttribute("aria-label", spoken);
}

// The list's name and the text its cards' places end with.
function nameList(section) {
  const title = said(titleOf(section.querySelector(":scope > .list-title")));
  if (section.getAttribute("aria-label") !== title) section.setAttribute("aria-label", title);
  return textId(`card_list_${listNumber(section)}`, title);
}

// The hidden texts "card 1" to "card <count>" exist up to here.
let placesMade = 0;

// What the `aria-describedby` of the cards of a list of `count` cards ends
// with, after the id of their own "card <n>": the ids of "of <count> in" and
// of the list's title.
function placeTail(section, count) {
  for (; placesMade < count; placesMade++) textId(`card_at_${placesMade + 1}`, cardPlaceParts(placesMade, 1, "")[0]);
  return ` ${textId(`card_of_${count}`, cardPlaceParts(0, count, "")[1])} ${nameList(section)}`;
}

// Cards whose faces show tasks -> the id of their progress's hidden text.
const progressIds = new WeakMap();
const progressOf = (card) => {
  const id = progressIds.get(card);
  return id === undefined ? "" : id + " ";
};

/** A card's task progress, told before its place; none when `total` is 0. */
export function describeProgress(card, done, total) {
  if (!places) return;
  if (total > 0) progressIds.set(card, textId(`card_tasks_${done}_${total}`, taskProgressWords(done, total) + ","));
  else progressIds.delete(card);
  const described = card.getAttribute("aria-describedby");
  if (described === null) return;
  const place = described.slice(described.indexOf("card_at_"));
  const wanted = progressOf(card) + place;
  if (described !== wanted) card.setAttribute("aria-describedby", wanted);
}

// A card's attribute is read before it is written: writing an attribute of
// an element in the document costs several times more.
function describeCards(section) {
  const cards = section.querySelectorAll(":scope > .card");
  const tail = placeTail(section, cards.length);
  for (let i = 0; i < cards.length; i++) {
    const described = progressOf(cards[i]) + "card_at_" + (i + 1) + tail;
    if (cards[i].getAttribute("aria-describedby") !== described) cards[i].setAttribute("aria-describedby", described);
  }
}

/**
 * Names and places for a list being drawn, before it joins the document,
 * where setting them costs least: `cards` are its card elements in order,
 * `titles` their titles. A drawing of 10,000 cards would otherwise pay for
 * a second pass over them once they are in place.
 */
export function describeDrawnList(section, cards, titles) {
  if (!places) return;
  const tail = placeTail(section, cards.length);
  for (let i = 0; i < cards.length; i++) {
    cards[i].setAttribute("aria-describedby", "card_at_" + (i + 1) + tail);
    if (hasColourSquare(titles[i])) nameCard(cards[i]);
  }
  drawn.add(section);
}

// Hidden texts of lists no longer on the board go.
function dropGoneLists(board) {
  const kept = new Set();
  for (const section of board.querySelectorAll(":scope > section")) kept.add(`card_list_${listNumber(section)}`);
  for (const [id, span] of texts) {
    if (id.startsWith("card_list_") && !kept.has(id)) {
      span.remove();
      texts.delete(id);
    }
  }
}

const isFace = (node) => node.nodeType === 1 && node.classList.contains("face");
const isFaceRecord = (record) =>
  record.type === "childList" &&
  (record.target.closest?.(".face") != null ||
    ([...record.addedNodes].every(isFace) && [...record.removedNodes].every(isFace)));

function onBoardChanged(board, records) {
  const lists = new Set();
  const renamed = new Set();
  let listsChanged = false;
  for (const record of records) {
    const target = record.target;
    if (record.type === "attributes") {
      if (target.classList.contains("card")) nameCard(target);
      else if (target.classList.contains("list-title") && target.parentElement?.tagName === "SECTION") renamed.add(target.parentElement);
      continue;
    }
    // A face drawn or drawn again changes no name and no place.
    if (isFaceRecord(record)) continue;
    if (target === board) {
      listsChanged = true;
      for (const node of record.addedNodes) {
        if (node.tagName !== "SECTION") continue;
        if (drawn.has(node)) drawn.delete(node);
        else lists.add(node);
      }
    } else if (target.tagName === "SECTION") {
      lists.add(target);
    }
    // Anything else is a title's text changing with its attribute.
  }
  for (const section of lists) if (section.parentElement === board) describeCards(section);
  for (const section of renamed) if (!lists.has(section) && section.parentElement === board) nameList(section);
  if (listsChanged) dropGoneLists(board);
}

export function initA11y(doc) {
  places = doc.createElement("div");
  places.id = PLACES_ID;
  places.hidden = true;
  doc.body.append(places);
  const board = doc.getElementById("board");
  // Called once the change that caused them is done, before the next
  // frame: what a screen reader asks for then is already true.
  new MutationObserver((records) => onBoardChanged(board, records)).observe(board, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["data-title"],
  });
}
