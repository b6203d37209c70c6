// Undo and redo: redraw the opened file's board from its history, save it
// like any other change (so the file always holds what the board shows,
// after a restart or a tab switch too), then put the editor back where it
// was and the focus on what the step brought back.

import { closeEditorWithoutSaving, isEditorOpen } from "../view/editorSession.js";
import { moveInHistory, undoStacks, versionText } from "../rules/history.js";
import { currentBoard, placeOf } from "../rules/model.js";
import { firstChangedPlace } from "../rules/operations.js";
import { saveDomStateAsSource } from "../files/save.js";
import { autoStaveTimeout, boardPath, opened, source } from "../rules/state.js";
import { elementAtPlace, isEditable, itemOf, setSource } from "../view/boardView.js";

// Frames can be held back for a long while (a window that is covered or
// not drawing); by then another board or another restore may be showing,
// and the focus of this one must not land there.
let restores = 0;

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

function firstMatch(selector) {
  if (!selector) return null;
  try {
    return document.querySelector(selector);
  } catch {
    return null;
  }
}

// Reopens the editor on the element it was open on when the version was
// recorded. Only a card or a list title is clicked: a recorded path can
// match another kind of element on the restored board ("Add card" where a
// card stood, a tab, "Add files"), whose click would start a card, switch
// tabs or open the chooser.
function reopenEditor(selector) {
  const element = firstMatch(selector);
  if (element && isEditable(element)) element.click();
}

// Where the focused card or list title stands, before the board is redrawn.
function focusedPlace() {
  const item = itemOf(document.activeElement);
  return item ? placeOf(item) : null;
}

// The focus never ends on nothing: on what the step changed (a card that
// came back, a title that changed, the "Add card" of a list whose last card
// went), or else where it was; a focus that outlived the redraw (the search
// field, a tab) stays.
function restoreFocus(changed, before) {
  if (isEditorOpen()) return;
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  const element = elementAtPlace(changed) ?? elementAtPlace(before) ?? elementAtPlace({ list: -1, card: -1 });
  element?.focus();
}

// Moves the opened file's board `steps` versions through its history:
// -1 is undo, 1 redo.
export async function undoRedo(steps) {
  const path = opened();
  if (!path) return;
  const history = undoStacks.get(path);
  if (!history) return;
  // Typing not yet saved becomes a version first, so undo takes it back and
  // redo brings it again.
  if (autoStaveTimeout() !== null) await saveDomStateAsSource();
  console.debug("undoRedo " + steps + " while at " + history.index);
  const moved = moveInHistory(path, steps);
  if (!moved) {
    console.debug("Undo out of bounds");
    return;
  }
  const { version, index } = moved;
  const was = focusedPlace();
  const before = currentBoard();
  // Closing the dialog here must not save the board that is about to be
  // replaced.
  closeEditorWithoutSaving();
  console.debug("restoring version " + index);
  const text = versionText(version);
  const restore = ++restores;
  const drawn = setSource(text);
  const changed = firstChangedPlace(before, currentBoard());
  // Started before the first wait, so that it writes the restored board and
  // nothing drawn after it; merged with another program's change like any
  // save.
  const saved = boardPath() === path ? saveDomStateAsSource() : Promise.resolve();
  await drawn;
  reopenEditor(version.editing);
  await nextFrame();
  if (restore === restores && source() === text && boardPath() === path) restoreFocus(changed, was);
  await saved;
}
