// Closing a board whose last save did not land (a full disk, a file made
// read-only) asks first: its text is on the board, in a draft at best, and
// not in its file. Asked for the window's close, and for the close of the
// board's tab; never for a signal, which ends the program with the drafts.

import * as dialog from "./dialog.js";
import { byId } from "./dom.js";
import { applyEditorFields, isEditorOpen } from "./editorSession.js";
import { everyWriteAndSave } from "./fileKnowledge.js";
import { boardText } from "./model.js";
import { flushAutosave, lastSaveFailure, writeCopy } from "./save.js";
import { boardPath } from "./state.js";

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
  if (isEditorOpen()) applyEditorFields();
  flushAutosave();
  await Promise.race([everyWriteAndSave(), new Promise((resolve) => setTimeout(resolve, SETTLE_MS))]);
  const reason = lastSaveFailure(path);
  if (reason === undefined || boardPath() !== path) return true;
  asking = true;
  try {
    return await ask(path, reason);
  } finally {
    asking = false;
  }
}

function ask(path, reason) {
  const modal = byId("closeUnsavedDialog");
  const said = byId("closeUnsavedReason");
  const plain = `${path} could not be saved: ${reason}`;
  said.textContent = plain;
  return new Promise((resolve) => {
    const buttons = {
      closeUnsavedCopy: async () => {
        const target = await dialog.save({ filters: [{ name: "Save a copy", extensions: ["md", "mkd", "markdown"] }] });
        if (!target) return;
        try {
          await writeCopy(target, boardText());
          finish(true);
        } catch (error) {
          said.textContent = `${plain}. The copy could not be saved either: ${error?.message ?? error}`;
        }
      },
      closeUnsavedDiscard: () => finish(true),
      closeUnsavedCancel: () => finish(false),
    };
    const listeners = Object.entries(buttons).map(([id, run]) => {
      const listener = () => run();
      byId(id).addEventListener("click", listener);
      return () => byId(id).removeEventListener("click", listener);
    });
    // Escape, as the dialog's own cancel, stays.
    const onCancel = (event) => {
      event.preventDefault();
      finish(false);
    };
    modal.addEventListener("cancel", onCancel);
    function finish(close) {
      for (const remove of listeners) remove();
      modal.removeEventListener("cancel", onCancel);
      modal.close();
      resolve(close);
    }
    modal.showModal();
    byId("closeUnsavedCopy").focus();
  });
}
