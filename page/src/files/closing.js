// Closing a board whose last save did not land (a full disk, a file made
// read-only), or whose draft could not be kept, asks first: its text is on
// the board, in a draft at best, and not in its file. Asked for the
// window's close (naming every such board, shown or not), and for the close
// of the board's tab; never for a signal, which ends the program with the
// drafts.

import { everyWriteAndSave } from "../rules/fileKnowledge.js";
import { boardPath } from "../rules/state.js";
import { failedBoards, lastSaveFailure } from "./boardWrite.js";
import { draftFailure, unprotectedBoards, unprotectedMessage } from "./drafts.js";
import { flushAutosave } from "./save.js";
import { screen } from "./screen.js";

// Saves on their way get this long to land before the question is decided.
const SETTLE_MS = 3000;

let asking = false;

// Why the file of `path` may not hold what its board shows, as the question
// says it; undefined when nothing says so.
function whyUnsaved(path) {
  const failed = lastSaveFailure(path);
  if (failed !== undefined) return `${path} could not be saved: ${failed}`;
  const unprotected = draftFailure(path);
  return unprotected === undefined ? undefined : `${path}: ${unprotectedMessage(unprotected)}`;
}

async function confirmFor(paths) {
  if (asking) return false;
  if (screen().isEditorOpen()) screen().applyEditorFields();
  flushAutosave();
  await Promise.race([everyWriteAndSave(), new Promise((resolve) => setTimeout(resolve, SETTLE_MS))]);
  const unsaved = paths().flatMap((path) => {
    const said = whyUnsaved(path);
    return said === undefined ? [] : [{ path, said }];
  });
  if (unsaved.length === 0) return true;
  asking = true;
  try {
    return await screen().askToClose(unsaved);
  } finally {
    asking = false;
  }
}

/**
 * Yields true when `path`'s board may close: its file holds what it shows,
 * or the user chose to close anyway (after saving a copy or not); false
 * when they chose to stay, or a question is already open.
 */
export function confirmClose(path = boardPath()) {
  if (!path) return Promise.resolve(!asking);
  // Only while it is the board on the screen: another's text is not there.
  return confirmFor(() => (boardPath() === path ? [path] : []));
}

/** The same for the window: every board whose file lacks what it shows is named. */
export function confirmCloseWindow() {
  return confirmFor(() => [...new Set([...failedBoards(), ...unprotectedBoards()])]);
}
