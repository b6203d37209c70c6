// The pointer: focus follows it over buttons (only right after it moved, so
// that a board scrolling under a still pointer does not steal the focus from
// the keyboard, and never out of a field the user is typing in), and
// dragging the board's empty background scrolls it.

import { isTextEntry, parentWhere } from "../view/dom.js";
import { isEditorOpen } from "../view/editorSession.js";

const FOLLOW_WITHIN_MS = 100;

// When the pointer last moved, and whether a press on the empty board is
// dragging it sideways.
let lastMouseMovement = 0;
let isDragging = false;

export function initPointer(doc, win) {
  const board = doc.getElementById("board");
  doc.addEventListener("mouseover", (event) => {
    const button = parentWhere(event.target, (element) => element.nodeName === "BUTTON");
    if (!button || isEditorOpen() || Date.now() - lastMouseMovement >= FOLLOW_WITHIN_MS) return;
    // A pointer crossing the board on its way must not carry the typing
    // off to a card; a click still moves the focus.
    if (isTextEntry(doc.activeElement)) return;
    button.focus();
  });
  win.addEventListener("mousemove", (event) => {
    lastMouseMovement = Date.now();
    if (isDragging) board.scrollLeft -= event.movementX;
  });
  win.addEventListener("mousedown", (event) => {
    if (event.button === 0 && event.target === board) {
      isDragging = true;
      event.preventDefault();
    }
  });
  win.addEventListener("mouseup", () => {
    isDragging = false;
  });
  win.addEventListener("mouseleave", () => {
    isDragging = false;
  });
}
