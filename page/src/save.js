// Saving the board into its file, and the autosave. Every save writes the
// board model's text (model.js); what each file holds and the writes on
// their way are fileKnowledge.js's, history is snapshot.js's.

import {
  asSaveUnderWay,
  everyWriteAndSave,
  fileHoldsText,
  nextBase,
  trackWrite,
  writesInFlight,
} from "./fileKnowledge.js";
import { followOutsideChange } from "./follow.js";
import { boardInFile, writeSettled, writeStarting } from "./drafts.js";
import { boardText } from "./model.js";
import { isChangedOnDisk, keptAsideIn, writeTextFile } from "./shell.js";
import { snapshotForUndoStack } from "./snapshot.js";
import { logStatusEvent } from "./status.js";
import { autoStaveTimeout, boardPath, setAutoStaveTimeout, setSourceText, source } from "./state.js";

const AUTOSAVE_DELAY_MS = 2000;
// Rounds of reading the file, merging and writing again, when another
// program keeps changing it between a read and the write.
const MERGE_ROUNDS = 5;
const EMPTY_WAIT_MS = 100;

// Writes a text the page means as a board file. With `base`, the write
// happens only while the file holds that text, and is refused otherwise
// (`isChangedOnDisk`).
// Every write also keeps the drafts in step (drafts.js), and notes whether
// the board's last save landed. A refused write is merged and written again,
// so its board needs no draft, unless it was the `last` try.
function writeBoardText(path, text, base, { last = false } = {}) {
  const mark = writeStarting(path, text, base);
  const written = trackWrite(path, text, writeTextFile(path, text, { base }));
  written.then(
    () => {
      failedSaves.delete(path);
      writeSettled(mark, true);
    },
    (error) => {
      const changedOnDisk = isChangedOnDisk(error);
      if (!changedOnDisk) failedSaves.set(path, typeof error === "string" ? error : String(error?.message ?? error));
      writeSettled(mark, false, changedOnDisk && !last);
      // The refusal is merged as any other; the save the merge cannot see
      // is the user's to look at, so it is said where it is.
      const kept = keptAsideIn(error);
      if (kept) logStatusEvent(keptAsideMessage(path, kept), "error");
    },
  );
  return written;
}

// Boards whose last save did not land, with the shell's reason: closing
// them asks first (closing.js).
const failedSaves = new Map();
export const lastSaveFailure = (path) => failedSaves.get(path);

export function notSavedMessage(path, reason) {
  return "Not saved: " + path + ": " + reason;
}

export function keptAsideMessage(path, kept) {
  return "Another program saved " + path + " twice during a save; one of its saves is kept in " + kept;
}

/**
 * Writes the board into the file it shows, when its text differs from
 * `source`; yields true then. The board is serialised before the first
 * wait, and the file is the one the board belongs to at that moment, so a
 * save can never carry one file's board into another file.
 */
export function saveDomStateAsSource({ step = false } = {}) {
  return asSaveUnderWay(() => saveBoard(step));
}

// With `step`, the change saved is a step of its own in the history, never
// combined with the edits just before or after it.
async function saveBoard(step) {
  const path = boardPath();
  if (!path) return undefined;
  clearDelayedAutosave();
  const text = boardText();
  // Unedited items are written back as they were read, so a board without
  // edits gives back the text it was drawn from: when the file holds that
  // already, there is nothing to write, and the file keeps its bytes and its
  // modification time. Not while a write is under way, though: that one may
  // carry another text, and the file must end up holding this one.
  if (text === source() && fileHoldsText(path, text) && writesInFlight() === 0) {
    boardInFile(path);
    return undefined;
  }
  try {
    await writeBoardText(path, text, nextBase(path));
  } catch (error) {
    if (isChangedOnDisk(error)) return saveOverOutsideChange(path);
    // A save that did not happen must be seen: the shell's reason, a plain
    // string, becomes an error object, which the status line shows.
    throw typeof error === "string" ? new Error(notSavedMessage(path, error)) : error;
  }
  // By now another file may be on the board; its `source` is not ours.
  if (boardPath() !== path || text === source()) return undefined;
  setSourceText(text);
  snapshotForUndoStack(path, text, step);
  return true;
}

// Another program changed the file since the page last read or wrote it:
// its text is merged into the board (which redraws), and the merge is
// written, checked against that text in turn. Yields true once written.
async function saveOverOutsideChange(path) {
  for (let round = 0; round < MERGE_ROUNDS; round++) {
    let followed;
    try {
      followed = await followOutsideChange(path);
    } catch {
      return saveWithoutBase(path);
    }
    if (!followed) return undefined;
    const { text, disk } = followed;
    if (text === disk) return true;
    // An empty file may be another program's write half done (truncated,
    // not yet written): writing over it now would lose the rest of that
    // write, so it gets a moment first. A file that stays empty, or reads
    // empty because it is no regular file, is written in the last round.
    if (disk === "" && !followed.merged && round < MERGE_ROUNDS - 1) {
      await new Promise((resolve) => setTimeout(resolve, EMPTY_WAIT_MS * (round + 1)));
      continue;
    }
    try {
      await writeBoardText(path, text, disk, { last: round === MERGE_ROUNDS - 1 });
      return true;
    } catch (error) {
      if (!isChangedOnDisk(error)) throw typeof error === "string" ? new Error(notSavedMessage(path, error)) : error;
    }
  }
  // The board's changes wait in a draft and on the board; the save is tried
  // again in a while, so that they reach the file once the other program is
  // quiet, whether or not anything changes meanwhile.
  if (boardPath() === path && autoStaveTimeout() === null) delayedAutosave();
  throw new Error(notSavedMessage(path, "another program keeps changing the file; the board keeps your changes"));
}

// Nothing to merge with: the file is gone, moved away, or is no longer a file
// the page can read. The board is written as it stands, with no base, so that
// a deleted board comes back whole under its name and anything else fails
// with the reason the shell gives.
async function saveWithoutBase(path) {
  // Never another file's board into this one.
  if (boardPath() !== path) return undefined;
  const text = boardText();
  try {
    await writeBoardText(path, text, undefined);
  } catch (error) {
    throw typeof error === "string" ? new Error(notSavedMessage(path, error)) : error;
  }
  if (boardPath() !== path || text === source()) return undefined;
  setSourceText(text);
  snapshotForUndoStack(path, text);
  return true;
}

// A copy of the board under another name (Ctrl+Shift+S).
export function writeCopy(path, text) {
  return trackWrite(path, text, writeTextFile(path, text, { base: undefined }));
}

export function clearDelayedAutosave() {
  clearTimeout(autoStaveTimeout());
  setAutoStaveTimeout(null);
}

export function delayedAutosave() {
  clearDelayedAutosave();
  setAutoStaveTimeout(
    setTimeout(() => {
      setAutoStaveTimeout(null);
      saveDomStateAsSource();
    }, AUTOSAVE_DELAY_MS),
  );
}

// Carries out a pending autosave now, for the file it belongs to, before the
// board is handed to another file; the last typing is kept.
export function flushAutosave() {
  if (autoStaveTimeout() !== null) saveDomStateAsSource();
}

// For the shell, before the program ends: the pending autosave is carried
// out at once, and when the promise resolves (to true) every board write
// already sent has been answered, failed ones included, and every save under
// way has finished, its merge with another program's change included. Saves
// started after the call are not waited for, so it cannot be kept waiting by
// later saves.
export async function finishSaves() {
  flushAutosave();
  await everyWriteAndSave();
  return true;
}
