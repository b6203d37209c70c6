// Closing a board whose last save did not land (a full disk, a file made
// read-only) asks first: its text is on the board, in a draft at best, and
// not in its file. Asked for the window's close, and for the close of the
// board's tab; never for a signal, which ends the program with the drafts.

import { everyWriteAndSave } from "../rules/fileKnowledge.js";
import { boardPath } from "../rules/state.js";
import { lastSaveFailure } from "./boardWrite.js";
import { flushAutosave } from "./save.js";
import { screen } from "./screen.js";

// Saves on their way get this long to land before the question is decided.
const SETTLE_MS = 3000;

let asking = false;

/**
 * Yields true when `path`'s board may close: its last save landed, or the
 * user chose to close anyway (after saving a copy or not); false when they
 * chose to stay, or a question is already open.
 */
export async function confirmClose(path = boardPath()) {
  if (asking) return false;
  if (!path) return true;
  if (screen().isEditorOpen()) screen().applyEditorFields();
  flushAutosave();
  await Promise.race([everyWriteAndSave(), new Promise((resolve) => setTimeout(resolve, SETTLE_MS))]);
  const reason = lastSaveFailure(path);
  if (reason === undefined || boardPath() !== path) return true;
  asking = true;
  try {
    return await screen().askToClose(path, reason);
  } finally {
    asking = false;
  }
}
