// One write of a board's text and all that is kept about it, in one place:
// the write on its way (what the file will hold, fileKnowledge.js), the
// drafts it carries or leaves (drafts.js), the editor fields it saved, and
// whether the board's last save landed. Saves (save.js) and the copy saved
// before closing (closing.js) write through here.

import { trackWrite } from "../rules/fileKnowledge.js";
import { boardPath } from "../rules/state.js";
import { isChangedOnDisk, keptAsideIn, writeTextFile } from "../host/shell.js";
import { keepDraft, nextDraftSeq, writeCarriedDrafts } from "./drafts.js";
import { screen } from "./screen.js";

// A save not answered by then leaves its board in a draft.
const SLOW_SAVE_MS = 300;

// Boards whose last save did not land, with the shell's reason: closing
// them asks first (closing.js).
const failedSaves = new Map();
export const lastSaveFailure = (path) => failedSaves.get(path);
const retryable = new Set();
export const mayTryAgain = (path) => failedSaves.has(path) && retryable.has(path);

export const failedBoards = () => [...failedSaves.keys()];

// The board of `path` went into another file: its failure is no longer
// the user's to be told of.
export function forgetFailure(path) {
  if (failedSaves.delete(path)) screen().boardUnsaved(path, undefined);
}

export function notSavedMessage(path, reason) {
  return "Not saved: " + path + ": " + reason;
}

// Said when a save lands after the board's last one failed.
const SAVED = "Saved";

function keptAsideMessage(path, kept) {
  return "Another program saved " + path + " twice during a save; one of its saves is kept in " + kept;
}

/**
 * Writes `text`, meant as `path`'s board, into it. With `base`, only while
 * the file holds that text; otherwise the write is refused
 * (`isChangedOnDisk`), and the caller merges and writes again, so its board
 * needs no draft, unless this was the `last` try. Yields the shell's answer.
 */
export function writeBoardText(path, text, base, { last = false } = {}) {
  const seq = nextDraftSeq();
  const fields = boardPath() === path ? screen().editorFieldsNow() : null;
  const keepBoard = () => keepDraft(path, "board", seq, { base: base ?? "", text });
  const slow = setTimeout(keepBoard, SLOW_SAVE_MS);
  const written = trackWrite(path, text, writeTextFile(path, text, { base }));
  written.then(
    () => {
      clearTimeout(slow);
      if (failedSaves.delete(path)) {
        screen().boardUnsaved(path, undefined);
        screen().say(SAVED);
      }
      screen().noteEditorSaved(fields);
      writeCarriedDrafts(path, seq);
    },
    (error) => {
      clearTimeout(slow);
      const changedOnDisk = isChangedOnDisk(error);
      if (!changedOnDisk) {
        const reason = typeof error === "string" ? error : String(error?.message ?? error);
        failedSaves.set(path, reason);
        // The shell's failures may pass (room made, the disk back); the
        // page's own refusals (a file that is not UTF-8) do not.
        if (typeof error === "string") retryable.add(path);
        else retryable.delete(path);
        screen().boardUnsaved(path, notSavedMessage(path, reason));
      }
      if (!changedOnDisk || last) keepBoard();
      // The refusal is merged as any other; the save the merge cannot see
      // is the user's to look at, so it is said where it is.
      const kept = keptAsideIn(error);
      if (kept) screen().say(keptAsideMessage(path, kept), "error");
    },
  );
  return written;
}

// A copy of the board under another name (Ctrl+Shift+S, or before closing
// a board that could not be saved).
export function writeCopy(path, text) {
  return trackWrite(path, text, writeTextFile(path, text, { base: undefined }));
}
