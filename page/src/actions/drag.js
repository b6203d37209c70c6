// Moving cards and lists by dragging: the board's elements rearrange live
// under the pointer, the dragged element stays in place as an invisible
// placeholder, and when the drag ends the board model follows the drop and
// is saved. A dragged card or list carries
// its Markdown to other programs.
//
// Nothing here runs between drags. The web view repaints the placeholder's
// moves by itself (the screen matches its own rendering during a real drag,
// see drag.test.mjs), so no repaint loop is needed.

import { parentWhere } from "../view/dom.js";
import { faceFollows, ownerOfFace } from "../view/faceView.js";
import { saveDomStateAsSource } from "../files/save.js";
import { logStatusEvent } from "../view/status.js";
import { markdownOf, settleDropped } from "../view/boardView.js";

const isCard = (element) => element.classList.contains("card");
const isList = (element) => element.classList.contains("section");

// The element after `element` among cards and "Add card", past its face.
function nextPastFace(element) {
  let next = element.nextElementSibling;
  while (next?.classList.contains("face")) next = next.nextElementSibling;
  return next;
}

// What a drag over a face is over: the face's card, or its list.
function draggableAt(target) {
  const hovered = parentWhere(target, (element) => element.draggable);
  if (!hovered?.classList.contains("face")) return hovered;
  const owner = ownerOfFace(hovered);
  return owner?.tagName === "BUTTON" ? owner : owner?.closest?.("section") ?? null;
}

function onDragStart(event) {
  const target = event.target;
  // A face is read and ticked, not dragged; its card is.
  if (target?.nodeType === 1 && target.classList.contains("face")) {
    event.preventDefault();
    return;
  }
  if (target?.nodeType !== 1 || !(isCard(target) || isList(target))) return;
  event.dataTransfer.setData("text/plain", markdownOf(target));
  target.classList.add("will-drag");
  setTimeout(() => {
    target.classList.add("dragged");
    target.classList.remove("will-drag");
  }, 0);
}

// Many times a second: one class lookup, one walk up, at most one rectangle
// read and one move, and no move when the element is already in place.
function onDragOver(event) {
  event.preventDefault();
  const dragged = document.querySelector(".dragged");
  if (!dragged) return;
  // Over a list's own face, at the top of the list: a card goes first.
  const listFace = parentWhere(event.target, (element) => element.classList.contains("list-face"));
  if (listFace && isCard(dragged)) {
    const first = listFace.parentElement.querySelector(":scope > .card") ?? listFace.parentElement.lastElementChild;
    if (first !== dragged && nextPastFace(dragged) !== first) {
      first.before(dragged);
      faceFollows(dragged);
    }
    return;
  }
  const hovered = draggableAt(event.target);
  if (!hovered || hovered === dragged) return;
  if (isCard(dragged) && isCard(hovered)) {
    const rect = hovered.getBoundingClientRect();
    const anchor = event.clientY < rect.top + rect.height / 2 ? hovered : nextPastFace(hovered);
    if (anchor && anchor !== dragged && nextPastFace(dragged) !== anchor) {
      anchor.before(dragged);
      faceFollows(dragged);
    }
  } else if (isList(dragged) && isList(hovered)) {
    const rect = hovered.getBoundingClientRect();
    const anchor = event.clientX < rect.left + rect.width / 2 ? hovered : hovered.nextElementSibling;
    if (anchor) {
      if (anchor !== dragged && anchor.previousElementSibling !== dragged) anchor.before(dragged);
    } else if (hovered.parentElement.lastElementChild !== dragged) {
      hovered.parentElement.append(dragged);
    }
  } else if (isCard(dragged) && isList(hovered)) {
    const addCard = hovered.lastElementChild;
    if (nextPastFace(dragged) !== addCard) {
      addCard.before(dragged);
      faceFollows(dragged);
    }
  }
}

// The elements moved live under the pointer; the board model takes the
// dragged item to where it was dropped.
async function onDragEnd(event) {
  const target = event.target;
  if (target?.nodeType === 1 && (isCard(target) || isList(target))) settleDropped(target);
  target?.classList?.remove("dragged");
  if (await saveDomStateAsSource()) logStatusEvent("Card drag saved");
}

export function initDrag(doc) {
  doc.addEventListener("dragstart", onDragStart);
  doc.addEventListener("dragover", onDragOver);
  doc.addEventListener("dragend", onDragEnd);
  doc.body.addEventListener("dragenter", (event) => {
    const first = event.dataTransfer?.items?.[0];
    if (first && first.kind === "string" && first.type === "text/uri-list") doc.body.classList.add("dragged-over");
  });
  doc.body.addEventListener("dragleave", (event) => {
    if (event.target === doc.body) doc.body.classList.remove("dragged-over");
  });
}
