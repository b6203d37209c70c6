// Moving cards and lists from the keyboard, for whoever cannot drag: Alt
// with an arrow key moves the focused card one place up or down its list, or
// into the list beside it, and the focused list title's list one place
// sideways. A move is saved as a drag is, and said on the status line with
// the element's new place, so a screen reader hears where it went.

import { isTextEntry } from "../view/dom.js";
import { isEditorOpen } from "../view/editorSession.js";
import { saveDomStateAsSource } from "../files/save.js";
import { cardPlace, listPlace, spokenTitle } from "../rules/spoken.js";
import { logStatusEvent } from "../view/status.js";
import { moveCardTo, moveListTo, titleOf } from "../view/boardView.js";

// Sideways and along a list, for each arrow.
const STEPS = {
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
};

// Alt with an arrow key, which moves rather than focuses: the plain arrows'
// focus movement must leave such a key alone, whatever it moved.
export const isMoveKey = (event) => event.altKey && Object.hasOwn(STEPS, event.key);

const isCard = (element) => element?.classList?.contains("card") === true;
const isList = (element) => element?.tagName === "SECTION";

const cardsOf = (section) => section.querySelectorAll(":scope > .card");
const listsOf = (section) => section.parentElement.querySelectorAll(":scope > section");

function indexAmong(element, all) {
  for (let i = 0; i < all.length; i++) if (all[i] === element) return i;
  return -1;
}

// The list beside `section`, to the left for a negative step.
function listBeside(section, step) {
  const sibling = step < 0 ? section.previousElementSibling : section.nextElementSibling;
  return isList(sibling) ? sibling : null;
}

// Moves `card` one step; false at an edge, where nothing moves. Into the
// list beside it, the card keeps its place, or goes last when that list is
// shorter.
function moveCard(card, across, along) {
  const section = card.parentElement;
  const index = indexAmong(card, cardsOf(section));
  if (along !== 0) {
    const count = cardsOf(section).length;
    if (index + along < 0 || index + along >= count) return false;
    moveCardTo(card, section, index + along);
    return true;
  }
  const target = listBeside(section, across);
  if (!target) return false;
  moveCardTo(card, target, index);
  return true;
}

function moveList(section, across) {
  if (!listBeside(section, across)) return false;
  moveListTo(section, indexAmong(section, listsOf(section)) + across);
  return true;
}

// Brings a moved element into sight. A list out of sight has no layout
// inside it (`content-visibility`), so the web view cannot scroll to a card
// or title within it: the list comes into sight first, and its inside once
// the next frame has laid it out.
function showMoved(element) {
  const nearest = { block: "nearest", inline: "nearest" };
  element.parentElement.scrollIntoView(nearest);
  element.scrollIntoView(nearest);
  requestAnimationFrame(() => {
    if (element === document.activeElement) element.scrollIntoView(nearest);
  });
}

const said = (title) => spokenTitle(title) ?? title;

function cardSaid(card) {
  const section = card.parentElement;
  const cards = cardsOf(section);
  const listTitle = titleOf(section.querySelector(":scope > .list-title"));
  return `${said(titleOf(card))}, ${cardPlace(indexAmong(card, cards), cards.length, said(listTitle))}`;
}

function listSaid(titleButton) {
  const section = titleButton.parentElement;
  const lists = listsOf(section);
  return `${said(titleOf(titleButton))}, ${listPlace(indexAmong(section, lists), lists.length)}`;
}

// The element a move key would move: the focused card or list title, outside
// the editor and text fields; null otherwise.
function movable() {
  const focused = document.activeElement;
  if (isEditorOpen() || isTextEntry(focused) || !isList(focused?.parentElement)) return null;
  return isCard(focused) || focused.classList.contains("list-title") ? focused : null;
}

// On key press: the web view scrolls the board or the list on Alt+arrow as on
// an arrow, which would move the view under a move (or at an edge, where
// nothing is to happen).
export function holdMoveKey(event) {
  if (isMoveKey(event) && movable()) event.preventDefault();
}

/**
 * Carries out an Alt+arrow key (`isMoveKey`) released on the focused card or
 * list title. It does nothing in the editor or a text field, with Ctrl,
 * Meta or Shift also held, and at the board's edges; lists move only
 * sideways.
 */
export async function moveFocused(event) {
  if (!isMoveKey(event) || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const focused = movable();
  if (!focused) return;
  const [across, along] = STEPS[event.key];
  let moved;
  if (isCard(focused)) {
    if (!moveCard(focused, across, along)) return;
    moved = "Card moved";
  } else {
    if (along !== 0 || !moveList(focused.parentElement, across)) return;
    moved = "List moved";
  }
  // Taking an element out of the document takes its focus away.
  focused.focus({ preventScroll: true });
  showMoved(focused);
  const place = isCard(focused) ? cardSaid(focused) : listSaid(focused);
  await saveDomStateAsSource();
  logStatusEvent(moved, "info", place);
}
