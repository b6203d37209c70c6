// Undo and redo: redraw the opened file's board from its history, then put
// the editor and the focus back where they were. The file is not written;
// the next save catches it up.

import { closeEditorWithoutSaving } from "./editorSession.js";
import { moveInHistory, undoStacks, versionText } from "./history.js";
import { saveDomStateAsSource } from "./save.js";
import { autoStaveTimeout, boardPath, opened, source } from "./state.js";
import { isEditable, setSource } from "./view.js";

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

// Puts the page back the way the version found it, without pressing
// anything: a recorded path can match another kind of element on the
// restored board ("Add card" where a card stood, a tab, "Add files"), whose
// click would start a card, switch tabs or open the chooser. Only a card or
// a list title is clicked, which reopens the editor on it; anything else
// only gets the focus.
function restoreElement(selector) {
  const element = firstMatch(selector);
  if (!element) return;
  if (isEditable(element)) element.click();
  else element.focus();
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
  // Closing the dialog here must not save the board that is about to be
  // replaced.
  closeEditorWithoutSaving();
  console.debug("restoring version " + index);
  const text = versionText(version);
  const restore = ++restores;
  await setSource(text);
  restoreElement(version.editing);
  await nextFrame();
  if (restore !== restores || source() !== text || boardPath() !== path) return;
  restoreElement(version.focused);
}
