// Undo and redo: redraw the opened file's board from its history, then put
// the editor and the focus back where they were. The file is not written;
// the next save catches it up.

import { closeEditorWithoutSaving } from "./editor.js";
import { undoStacks, versionText } from "./history.js";
import { saveDomStateAsSource } from "./save.js";
import { autoStaveTimeout, boardPath, opened, source } from "./state.js";
import { setSource } from "./view.js";

// Frames can be held back for a long while (a window that is covered or
// not drawing); by then another board or another restore may be showing,
// and the focus of this one must not land there.
let restores = 0;

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

function clickFirst(selector) {
  if (!selector) return;
  let element = null;
  try {
    element = document.querySelector(selector);
  } catch {
    return;
  }
  element?.click();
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
  const target = history.index + steps;
  if (target < 0 || target >= history.versions.length) {
    console.debug("Undo out of bounds");
    return;
  }
  // Closing the dialog here must not save the board that is about to be
  // replaced.
  closeEditorWithoutSaving();
  history.index = target;
  const version = history.versions[target];
  console.debug("restoring version " + target);
  const text = versionText(version);
  const restore = ++restores;
  await setSource(text);
  clickFirst(version.editing);
  await nextFrame();
  if (restore !== restores || source() !== text || boardPath() !== path) return;
  clickFirst(version.focused);
}
