// Saving the board into its file, and the autosave. Every save writes the
// board model's text (model.js) through boardWrite.js, which keeps all
// there is to know about one write; history is snapshot.js's.

import {
  asSaveUnderWay,
  everyWriteAndSave,
  fileHoldsText,
  nextBase,
  noteFileHolds,
  writesInFlight,
} from "../rules/fileKnowledge.js";
import { mergeBoards } from "../rules/merge.js";
import { boardText } from "../rules/model.js";
import { autoStaveTimeout, boardPath, setAutoStaveTimeout, setSourceText, source } from "../rules/state.js";
import { isChangedOnDisk, readTextFile } from "../host/shell.js";
import { forgetFailure, mayTryAgain, notSavedMessage, writeBoardText } from "./boardWrite.js";
import { boardDraftOf, boardInFile } from "./drafts.js";
import { followOutsideChange } from "./outsideChange.js";
import { screen } from "./screen.js";
import { snapshotForUndoStack } from "./snapshot.js";

const AUTOSAVE_DELAY_MS = 2000;
// Rounds of reading the file, merging and writing again, when another
// program keeps changing it between a read and the write.
const MERGE_ROUNDS = 5;
const EMPTY_WAIT_MS = 100;

// A save that did not happen must be seen: the shell's reason, a plain
// string, becomes an error object, which the status line shows. Every such
// save is tried again by itself.
const notSaved = (path, error) =>
  typeof error === "string" ? new Error(notSavedMessage(path, error) + TRYING_AGAIN) : error;
const TRYING_AGAIN = "; trying again";

/**
 * Writes the board into the file it shows, when its text differs from
 * `source`; yields true then. The board is serialised before the first
 * wait, and the file is the one the board belongs to at that moment, so a
 * save can never carry one file's board into another file.
 */
export function saveDomStateAsSource({ step = false } = {}) {
  const path = boardPath();
  return asSaveUnderWay(() => saveBoard(step)).finally(() => settleRetry(path));
}

// A save that did not land is tried again by itself, whether or not the
// user changes anything: a second later, then twice as long each time up
// to half a minute, and sooner when the file's watch says something
// changed there (`retrySoon`), since the cause may be gone.
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 30000;
// Per board: the wait before the next try, its timer (null while a try
// runs) and when the last try began.
const retries = new Map();

function settleRetry(path) {
  if (!path) return;
  const pending = retries.get(path);
  if (!mayTryAgain(path)) {
    clearTimeout(pending?.timer);
    retries.delete(path);
    return;
  }
  // One try waits at a time; a save the user started meanwhile does not
  // put it off.
  if (pending?.timer) return;
  const delay = pending ? Math.min(pending.delay * 2, RETRY_MAX_MS) : RETRY_FIRST_MS;
  retries.set(path, { delay, timer: setTimeout(() => retryNow(path), delay), began: pending?.began ?? 0 });
}

function retryNow(path) {
  const pending = retries.get(path);
  if (!pending) return;
  clearTimeout(pending.timer);
  pending.timer = null;
  pending.began = Date.now();
  const attempt = boardPath() === path ? saveDomStateAsSource() : saveInBackground(path).finally(() => settleRetry(path));
  // Its failure is said where it happened and tried again from there.
  attempt.catch((error) => screen().say(String(error?.message ?? error), "error"));
}

/** Something changed at `path`: a save waiting to be tried again is tried now. */
export function retrySoon(path) {
  const pending = retries.get(path);
  // A try of ours that fails can itself change the file: never one try
  // right after another.
  if (pending?.timer && Date.now() - pending.began >= RETRY_FIRST_MS) retryNow(path);
}

/**
 * The board of `path` was saved into another file in its place (a copy
 * that takes over its tab, or saved before closing it): that file holds
 * what `path` lacked, so nothing of it waits for `path` any more.
 */
export function boardSavedElsewhere(path) {
  stopRetrying(path);
  forgetFailure(path);
  boardInFile(path);
}

/** `path`'s board is closed: nothing tries to save it any more. */
export function stopRetrying(path) {
  clearTimeout(retries.get(path)?.timer);
  retries.delete(path);
}

// A board whose save failed and that another tab has taken off the screen
// is written from the draft the page kept of it, merged with the file
// where another program changed it since, as a save on the screen would.
async function saveInBackground(path) {
  const kept = boardDraftOf(path);
  if (!kept) return;
  const { text } = kept.draft;
  try {
    await writeBoardText(path, text, nextBase(path));
  } catch (error) {
    if (!isChangedOnDisk(error)) throw notSaved(path, error);
    const disk = await readTextFile(path);
    noteFileHolds(path, disk);
    if (boardPath() === path) return;
    const merged = mergeBoards(kept.draft.base || disk, text, disk).text;
    try {
      await writeBoardText(path, merged, disk, { last: true });
    } catch (again) {
      throw isChangedOnDisk(again) ? again : notSaved(path, again);
    }
  }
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
    throw notSaved(path, error);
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
      if (!isChangedOnDisk(error)) throw notSaved(path, error);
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
    throw notSaved(path, error);
  }
  if (boardPath() !== path || text === source()) return undefined;
  setSourceText(text);
  snapshotForUndoStack(path, text);
  return true;
}

function clearDelayedAutosave() {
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
