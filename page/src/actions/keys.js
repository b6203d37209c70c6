// The page's shortcuts. Both listeners sit on the document in the capture
// phase, so they run before anything on the focused element. Tab and file
// shortcuts act on key press; the board's own act on release, and not while
// the editor is open, nor on keys typed into a field.

import { byId, isTextEntry } from "../view/dom.js";
import { addListAtPlace } from "./editor.js";
import * as edits from "./edits.js";
import { isEditorOpen } from "../view/editorSession.js";
import { holdMoveKey, isMoveKey, moveFocused } from "./moves.js";
import { closeOpened, openFilePicker, reopenLastClosed, saveShortcut, switchTab } from "./openClose.js";
import { undoRedo } from "./undo.js";
import { ADD_LIST_ID } from "../view/boardView.js";

function onKeyDown(event) {
  holdMoveKey(event);
  const command = event.ctrlKey || event.metaKey;
  if (command && event.key.toLowerCase() === "s") {
    event.preventDefault();
    saveShortcut(event.shiftKey);
  } else if (command && event.key === "o") {
    openFilePicker();
  } else if (command && event.key === "T") {
    reopenLastClosed();
  } else if (command && event.key === "w") {
    closeOpened();
  } else if (command && (event.key === "z" || event.key === "Z")) {
    event.preventDefault();
    undoRedo(event.key === "z" ? -1 : 1);
  } else if (command && event.key === "y" && !isTextEntry(event.target)) {
    // Redo beside Ctrl+Shift+Z; in a text field the key stays the field's.
    event.preventDefault();
    undoRedo(1);
  } else if (event.ctrlKey && (event.key === "Tab" || event.code === "Tab")) {
    switchTab(event.shiftKey ? -1 : 1);
  }
}

// The title of the list `section`; past the last list, "Add list".
function focusFirstListTitle(section) {
  if (section?.id === "no_lists") byId(ADD_LIST_ID)?.focus();
  else section?.querySelector(".list-title")?.focus();
}

// The sibling of `element` one way, past the faces between cards (inside a
// face, the arrows are left to its own controls).
function stepOverFaces(element, way) {
  if (!element || element.closest(".face")) return null;
  let next = element[way];
  while (next?.classList.contains("face")) next = next[way];
  return next;
}

async function onKeyUp(event) {
  if (isEditorOpen()) return;
  const focused = document.activeElement;
  if (isMoveKey(event)) return moveFocused(event);
  const command = event.ctrlKey || event.metaKey;
  switch (event.key) {
    case "ArrowUp":
      stepOverFaces(focused, "previousElementSibling")?.focus();
      break;
    case "ArrowDown":
      stepOverFaces(focused, "nextElementSibling")?.focus();
      break;
    case "ArrowLeft":
      if (focused?.id === ADD_LIST_ID) focusFirstListTitle(focused.previousElementSibling?.previousElementSibling);
      else focusFirstListTitle(focused?.parentElement?.previousElementSibling);
      break;
    case "ArrowRight":
      focusFirstListTitle(focused?.parentElement?.nextElementSibling);
      break;
    default:
  }
  if (event.key === "f" && event.ctrlKey) document.getElementById("search").focus();
  // A digit, Delete or Ctrl+V typed into the search field is the field's
  // own; Ctrl+V there has pasted already.
  if (isTextEntry(event.target)) return;
  // Ctrl+L: a new list after the list that holds the focus, or at the end.
  if (event.ctrlKey && !event.shiftKey && event.key === "l") {
    const section = focused?.closest?.("#board > section");
    const lists = [...document.querySelectorAll("#board > section")];
    await addListAtPlace(section ? lists.indexOf(section) + 1 : lists.length);
    return;
  }
  const card = focused?.classList?.contains("card") ? focused : null;
  const list = focused?.classList?.contains("list-title") ? focused.parentElement : null;
  if (command && event.key === "v") await edits.paste({ card, list });
  if (!card && !list) return;
  const erase = event.key === "Delete" || event.key === "Backspace";
  if (card) {
    if (erase) await edits.confirmAndDeleteCard(card, event.ctrlKey);
    if (command && event.key === "d") await edits.duplicateCard(card);
    await edits.toggleColourTag(card, event.code);
  } else {
    if (erase) await edits.confirmAndDeleteSection(list);
    if (event.ctrlKey && event.key === "d") await edits.duplicateList(list);
  }
  if (command && event.key === "c") await edits.copyOrCut({ card, list }, false);
  if (command && event.key === "x") await edits.copyOrCut({ card, list }, true);
}

export function initKeys(doc) {
  doc.addEventListener("keydown", onKeyDown, { capture: true });
  doc.addEventListener("keyup", onKeyUp, { capture: true });
}

