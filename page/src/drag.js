// Moving cards and lists by dragging: the board's elements rearrange live
// under the pointer, the dragged element stays in place as an invisible
// placeholder, and when the drag ends the board model follows the drop and
// is saved. A dragged card or list carries
// its Markdown to other programs.
//
// Nothing here runs between drags. The web view repaints the placeholder's
// moves by itself (the screen matches its own rendering during a real drag,
// see drag.test.mjs), so no repaint loop is needed.

import { parentWhere } from "./dom.js";
import { saveDomStateAsSource } from "./save.js";
import { logStatusEvent } from "./status.js";
import { markdownOf, settleDropped } from "./view.js";

const isCard = (element) => element.classList.contains("card");
const isList = (element) => element.classList.contains("section");

function onDragStart(event) {
  const target = event.target;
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
  const hovered = parentWhere(event.target, (element) => element.draggable);
  if (!dragged || !hovered || hovered === dragged) return;
  if (isCard(dragged) && isCard(hovered)) {
    const rect = hovered.getBoundingClientRect();
    const anchor = event.clientY < rect.top + rect.height / 2 ? hovered : hovered.nextElementSibling;
    if (anchor && anchor !== dragged && anchor.previousElementSibling !== dragged) anchor.before(dragged);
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
    if (addCard.previousElementSibling !== dragged) addCard.before(dragged);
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
