// Drafts: what the user changed that no board file holds yet, kept by the
// shell in the program's state folder within a moment of the change, so
// that no ending (a logout killing every process at once, a lost display, a
// crash, a full disk) loses more than that moment. The open editor's typing
// goes as its fields and where its item stands; a board whose save did not
// land (failed, or slow) goes whole, with the text it was based on. A save
// that lands drops the drafts it carried; the next open of the board puts
// back what is left.

import { noteFileHolds } from "../rules/fileKnowledge.js";
import { placeFieldsDraft } from "../rules/draftPlace.js";
import * as model from "../rules/model.js";
import { invoke } from "../host/shell.js";
import { boardPath } from "../rules/state.js";
import { screen } from "./screen.js";

// Typing is in a draft this long after the key at most (plus the write).
const FIELDS_DELAY_MS = 200;

// Drafts are numbered by time, so that the numbers of a page loaded again
// (the view restarted) still come after those it finds.
let lastSeq = 0;
export const nextDraftSeq = () => (lastSeq = Math.max(Date.now(), lastSeq + 1));

let fieldsTimer = null;

// The highest number of the drafts kept of each board since a save that
// landed dropped them.
const keptUpTo = new Map();

// The newest board draft of each board, kept in the page as well: one the
// shell could not write still comes back at the board's next open in this
// run, and a board in a tab not shown is saved from it.
const boardDrafts = new Map();
export const boardDraftOf = (path) => boardDrafts.get(path);

// Boards with a draft the shell could not write, with its reason: their
// changes are on the screen alone, so closing them asks first.
const unprotected = new Map();
export const draftFailure = (path) => unprotected.get(path);
export const unprotectedBoards = () => [...unprotected.keys()];

export function keepDraft(path, kind, seq, draft) {
  keptUpTo.set(path, Math.max(keptUpTo.get(path) ?? 0, seq));
  if (kind === "board" && (boardDrafts.get(path)?.seq ?? 0) < seq) boardDrafts.set(path, { seq, draft });
  return invoke("plugin:drafts|put", { path, kind, seq, draft }).then(
    () => {
      if (!unprotected.delete(path)) return;
      screen().boardUnsaved(path, undefined);
    },
    (error) => {
      const reason = String(error?.message ?? error);
      const said = !unprotected.has(path);
      unprotected.set(path, reason);
      screen().boardUnsaved(path, unprotectedMessage(reason));
      // Said once, not at every key: the mark on the tab stays.
      if (said) screen().say(unprotectedMessage(reason), "error");
      console.error("The draft of " + path + " could not be kept: " + reason);
    },
  );
}

export const unprotectedMessage = (reason) => "Unsaved changes are not protected: " + reason;

// Nothing of the board's is left that its file lacks: what was kept of it
// in the page goes, and it is protected again.
function forgetKept(path, upTo = Infinity) {
  if ((boardDrafts.get(path)?.seq ?? 0) <= upTo) boardDrafts.delete(path);
  if (unprotected.delete(path)) screen().boardUnsaved(path, undefined);
}

// Called on every change typed into the editor.
export function draftEditorSoon() {
  if (fieldsTimer !== null) return;
  const path = boardPath();
  fieldsTimer = setTimeout(() => {
    fieldsTimer = null;
    if (!path || boardPath() !== path) return;
    const draft = screen().editorDraft();
    if (draft) keepDraft(path, "fields", nextDraftSeq(), draft);
  }, FIELDS_DELAY_MS);
}

// The drafts of `path` numbered up to `upTo` are in its file now.
function dropDrafts(path, upTo) {
  invoke("plugin:drafts|clear", { path, upTo }).catch((error) =>
    console.error("The drafts of " + path + " could not be dropped: " + error),
  );
}

// A board write numbered `seq` landed: it carried every draft kept before it.
export function writeCarriedDrafts(path, seq) {
  if ((keptUpTo.get(path) ?? 0) <= seq) keptUpTo.delete(path);
  forgetKept(path, seq);
  dropDrafts(path, seq);
}

// The file holds the board's text as it stands, though no write of this
// one put it there (another save that landed first wrote the same text):
// the drafts kept until now are in it.
export function boardInFile(path) {
  forgetKept(path);
  const upTo = keptUpTo.get(path);
  if (upTo === undefined) return;
  keptUpTo.delete(path);
  dropDrafts(path, upTo);
}

// Drafts whose card is gone from the file, said once a run: they stay
// where they are for the user to look at.
const saidLost = new Set();

/**
 * Puts back what the drafts of `path` hold, on the board just drawn from
 * the file's `fileText`, and saves it (merged with the file where that
 * changed since). `save` is the board's save. Says what it did on the
 * status line.
 */
export async function restoreDrafts(path, fileText, save) {
  let found;
  try {
    found = await invoke("plugin:drafts|take", { path });
  } catch (error) {
    console.error("The drafts of " + path + " could not be read: " + error);
  }
  const { fields } = found ?? {};
  // Looked for at every open, not once a run: a board shown again after a
  // tab switch or a close takes back what its file still lacks.
  const kept = boardDrafts.get(path);
  const board = kept && kept.seq > (found?.board?.seq ?? 0) ? kept : found?.board;
  if ((!board && !fields) || boardPath() !== path) return;
  let lost = null;
  const boardBack = board && board.draft.text !== fileText;
  if (boardBack) {
    // The draft's base becomes what the file is taken to hold: a file that
    // changed since is then merged with the draft as any outside change is.
    noteFileHolds(path, board.draft.base);
    await screen().draw(board.draft.text);
    if (boardPath() !== path) return;
  }
  if (fields) {
    const placed = placeFieldsDraft(model.currentBoard(), fields.draft, { sameBoard: boardBack && board.seq < fields.seq });
    if (placed.action === "lost") lost = fields.file;
    else screen().putFieldsBack(placed, fields.draft);
  }
  const changed = model.boardText() !== fileText;
  if (changed) await save();
  else if (!lost) {
    // The file holds all of it already: a save landed and its answer did not.
    const upTo = Math.max(board?.seq ?? 0, fields?.seq ?? 0);
    forgetKept(path, upTo);
    dropDrafts(path, upTo);
  }
  if (lost && !saidLost.has(lost)) {
    saidLost.add(lost);
    screen().say("Unsaved changes to " + path + " were kept in " + lost + ": their card is no longer in the file", "error");
  } else if (changed && !lost) {
    screen().say("Restored unsaved changes to " + path, "notice");
  }
}
