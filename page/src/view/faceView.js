// Faces on the board: the elements built from a description's face tree
// (face.js), drawn beside the item they belong to. A card is a button, and
// a button may hold nothing interactive, so a card's face is the element
// right after its card (`.face`), which moves and goes with it; a list's
// face stands right after its title. The board's notes stand before the
// lists.
//
// Elements are made one by one from the tree, each tag and attribute held
// again to `faceAllowList` here, so that a fault in the reader could still
// not put anything else in the document. Text is always a text node.
//
// A card's face is drawn once the card comes near the window and kept from
// then on: a board of thousands of described cards costs, when drawn, the
// few faces in sight. Lists are watched first, and the cards of a list only
// once it comes near.

import { describeProgress } from "./a11y.js";
import { faceAllowList, linkKind, readFace } from "../rules/face.js";

// Card or list element -> its face element, and back.
const faces = new WeakMap();
const owners = new WeakMap();

const NEAR_PX = 300;
const NEAR = `${NEAR_PX}px`;
// How many faces a list in sight draws between two reads of where its cards are.
const FACES_PER_READ = 4;
let cardObserver = null;
let listObserver = null;
// Lists that have come near the window: their cards are watched.
const seenLists = new WeakSet();

const hasText = (description) => typeof description === "string" && description.trim() !== "";

/** The face drawn for a card or a list element, if any. */
export const faceOf = (element) => (element ? faces.get(element) : undefined);
/** The card or list element a face (or anything inside one) belongs to. */
export function ownerOfFace(node) {
  const face = node?.closest?.(".face");
  return face ? owners.get(face) : undefined;
}

function allowedAttribute(tag, name, value) {
  if (!faceAllowList[tag]?.includes(name) || typeof value !== "string") return false;
  if (tag === "a" && name === "href") return linkKind(value) !== null;
  if (tag === "a" && name === "data-link") return value === "external" || value === "markdown";
  if (tag === "input" && name === "type") return value === "checkbox";
  if (tag === "ol" && name === "start") return /^\d{1,9}$/.test(value);
  return true;
}

function build(nodes, into) {
  for (const node of nodes) {
    if (typeof node?.text === "string") {
      into.append(document.createTextNode(node.text));
      continue;
    }
    const tag = node?.tag;
    if (typeof tag !== "string" || !Object.hasOwn(faceAllowList, tag)) {
      // Not ours to draw: only what it says stays, as text.
      if (Array.isArray(node?.children)) build(node.children, into);
      continue;
    }
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(node.attrs ?? {})) {
      if (allowedAttribute(tag, name, value)) element.setAttribute(name, value);
    }
    // A link whose kind does not match its address is no link.
    if (tag === "a" && linkKind(element.getAttribute("href")) !== element.getAttribute("data-link")) {
      build(node.children ?? [], into);
      continue;
    }
    if (tag === "input") {
      if (element.getAttribute("type") !== "checkbox") continue;
      element.checked = element.hasAttribute("checked");
    }
    if (Array.isArray(node.children)) build(node.children, element);
    into.append(element);
  }
}

/** A document fragment of the elements of a face tree. */
function buildFaceNodes(nodes) {
  const fragment = document.createDocumentFragment();
  build(nodes, fragment);
  return fragment;
}

// Fills a face element from a description; yields its task progress.
function fill(face, description) {
  const { nodes, done, total } = readFace(description);
  const body = document.createElement("div");
  body.className = "face-body";
  body.append(buildFaceNodes(nodes));
  const parts = [];
  if (total > 0) {
    const progress = document.createElement("span");
    progress.className = "progress";
    progress.setAttribute("aria-hidden", "true");
    progress.textContent = `${done}/${total}`;
    if (done === total) progress.classList.add("all-done");
    parts.push(progress);
  }
  parts.push(body);
  face.replaceChildren(...parts);
  return { done, total };
}

function makeFace(owner, className) {
  const face = document.createElement("div");
  face.className = className;
  // Draggable so that a drag over it finds it (and so its item); a drag
  // begun on it is refused (drag.js).
  face.draggable = true;
  faces.set(owner, face);
  owners.set(face, owner);
  return face;
}

// Draws (or draws again) the face of a card now: right after the card.
function drawCardFace(card) {
  const description = card.getAttribute("data-description");
  let face = faces.get(card);
  if (!hasText(description)) {
    face?.remove();
    faces.delete(card);
    describeProgress(card, 0, 0);
    return;
  }
  if (!face) face = makeFace(card, "face card-face");
  const { done, total } = fill(face, description);
  if (card.nextElementSibling !== face && card.parentElement) card.after(face);
  describeProgress(card, done, total);
}

function onCardSeen(entries) {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    cardObserver.unobserve(entry.target);
    if (entry.target.isConnected) drawCardFace(entry.target);
  }
}

function observeCard(card) {
  cardObserver ??= new IntersectionObserver(onCardSeen, { rootMargin: NEAR });
  cardObserver.observe(card);
}

// Lists near the window have their described cards watched, each drawn as
// it comes near in turn. Only then: watching every card of a large board at
// its drawing would cost as much again as drawing it.
function onListSeen(entries) {
  const lists = [];
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    listObserver.unobserve(entry.target);
    if (entry.target.isConnected) lists.push(sightOf(entry.target));
  }
  drawInSight(lists);
}

// A list's described cards without a face yet, and the sight they are
// drawn for: the list's visible part and a margin, relative to the list.
function sightOf(section) {
  seenLists.add(section);
  const cards = [];
  for (const card of section.querySelectorAll(":scope > .card[data-description]")) {
    if (!faces.has(card) && hasText(card.getAttribute("data-description"))) cards.push(card);
  }
  return { section, cards, next: 0, origin: 0, top: 0, bottom: 0, ended: false };
}

// The faces of the cards in sight are drawn now rather than a frame later,
// in order; the rest are watched. Drawing goes in rounds over all the lists
// that came near together: each round first reads where every list's next
// card stands (one layout for them all), then draws a few faces in each,
// trusting that read: those few can pass the sight's end by a little, which
// costs less than a layout before each face.
function drawInSight(lists) {
  for (const list of lists) {
    list.origin = list.section.offsetTop;
    list.top = list.section.scrollTop - NEAR_PX;
    list.bottom = list.section.scrollTop + list.section.clientHeight + NEAR_PX;
  }
  let going = lists;
  while (going.length > 0) {
    const rounds = going.map(firstInSight);
    going.forEach((list, i) => {
      const end = Math.min(rounds[i] + FACES_PER_READ, list.cards.length);
      for (let at = rounds[i]; at < end; at++) drawCardFace(list.cards[at]);
      list.next = end;
      if (end >= list.cards.length) list.ended = true;
    });
    going = going.filter((list) => !list.ended);
  }
  for (const list of lists) {
    for (const card of list.cards) if (!faces.has(card)) observeCard(card);
  }
}

// Reads where a list's cards stand from its next one on: the index of the
// first in sight, or the end (with the list ended) once one is below it.
function firstInSight(list) {
  for (let at = list.next; at < list.cards.length; at++) {
    const card = list.cards[at];
    const top = card.offsetTop - list.origin;
    if (top > list.bottom) break;
    if (top + card.offsetHeight >= list.top) return at;
  }
  list.ended = true;
  return list.cards.length;
}

/** A list just drawn: its cards' faces are drawn once it comes near the window. */
export function watchList(section) {
  listObserver ??= new IntersectionObserver(onListSeen, { rootMargin: NEAR });
  listObserver.observe(section);
}

/**
 * A card just put in a list: its face is drawn once it comes near the
 * window, when it has a description (and its list has been near already;
 * otherwise the list's turn comes first).
 */
export function watchCard(card, description) {
  if (!hasText(description) || faces.has(card)) return;
  if (seenLists.has(card.parentElement)) observeCard(card);
}

/** The board is drawn anew: nothing of the old one is watched any more. */
export function forgetWatched() {
  cardObserver?.disconnect();
  listObserver?.disconnect();
}

/** A card's description changed: its face follows, at once if drawn. */
export function cardDescriptionChanged(card, description) {
  if (faces.has(card)) drawCardFace(card);
  else watchCard(card, description);
}

/** Keeps a card's face right after it, once the card has moved. */
export function faceFollows(card) {
  const face = faces.get(card);
  if (face && card.nextElementSibling !== face) card.after(face);
  else if (!face) watchCard(card, card.getAttribute("data-description"));
}

/** A card or list leaves the board: its face too. */
export function dropFace(element) {
  faces.get(element)?.remove();
}

/**
 * A list's face, right after its title: drawn at once (lists are few), and
 * drawn again for a new description.
 */
export function drawListFace(section, titleButton, description) {
  let face = faces.get(section);
  if (!hasText(description)) {
    face?.remove();
    faces.delete(section);
    return;
  }
  if (!face) face = makeFace(section, "face list-face");
  fill(face, description);
  if (titleButton.nextElementSibling !== face) titleButton.after(face);
}

/** The board's notes element for a header's notes, or null when it has none. */
export function makeNotes(notes, unfolded) {
  if (!hasText(notes)) return null;
  const region = document.createElement("div");
  region.id = "board_notes";
  region.setAttribute("role", "region");
  region.setAttribute("aria-label", "Board notes");
  const toggle = document.createElement("button");
  toggle.id = "notes_fold";
  region.append(toggle);
  const face = makeFace(region, "face notes-face");
  fill(face, notes);
  region.append(face);
  setNotesUnfolded(region, unfolded);
  return region;
}

export function setNotesUnfolded(region, unfolded) {
  region.classList.toggle("unfolded", unfolded);
  const toggle = region.querySelector("#notes_fold");
  toggle.setAttribute("aria-expanded", String(unfolded));
  toggle.textContent = unfolded ? "Fold notes" : "Unfold notes";
}
