// Drafts: what the user changed that no board file holds yet, kept by the
// shell in the program's state folder within a moment of the change, so
// that no ending (a logout killing every process at once, a lost display, a
// crash, a full disk) loses more than that moment. The open editor's typing
// goes as its fields and where its item stands; a board whose save did not
// land (failed, or slow) goes whole, with the text it was based on. A save
// that lands drops the drafts it carried; the next open of the board puts
// back what is left.

import { noteFileHolds } from "./fileKnowledge.js";
import { placeFieldsDraft } from "./draftPlace.js";
import { editorDraft, editorFieldsNow, noteEditorSaved } from "./editorSession.js";
import * as model from "./model.js";
import { invoke } from "./shell.js";
import { boardPath } from "./state.js";
import { logStatusEvent } from "./status.js";
import { addCardBefore, editElement, elementOf, setSource } from "./view.js";

// Typing is in a draft this long after the key at most (plus the write).
const FIELDS_DELAY_MS = 200;
// A save not answered by then leaves its board in a draft too.
const SLOW_SAVE_MS = 300;

// Drafts are numbered by time, so that the numbers of a page loaded again
// (the view restarted) still come after those it finds.
let lastSeq = 0;
const nextSeq = () => (lastSeq = Math.max(Date.now(), lastSeq + 1));

let fieldsTimer = null;

// The highest number of the drafts kept of each board since a save that
// landed dropped them.
const keptUpTo = new Map();

function keep(path, kind, seq, draft) {
  keptUpTo.set(path, Math.max(keptUpTo.get(path) ?? 0, seq));
  return invoke("plugin:drafts|put", { path, kind, seq, draft }).catch((error) =>
    console.error("The draft of " + path + " could not be kept: " + error),
  );
}

// Called on every change typed into the editor.
export function draftEditorSoon() {
  if (fieldsTimer !== null) return;
  const path = boardPath();
  fieldsTimer = setTimeout(() => {
    fieldsTimer = null;
    if (!path || boardPath() !== path) return;
    const draft = editorDraft();
    if (draft) keep(path, "fields", nextSeq(), draft);
  }, FIELDS_DELAY_MS);
}

/**
 * A board write of `text` (to replace `base`) is being sent to `path`:
 * yields what `writeSettled` needs once it is answered. The drafts taken
 * until now are all in `text`.
 */
export function writeStarting(path, text, base) {
  const seq = nextSeq();
  const fields = boardPath() === path ? editorFieldsNow() : null;
  const slow = setTimeout(() => keep(path, "board", seq, { base: base ?? "", text }), SLOW_SAVE_MS);
  return { path, seq, fields, slow, text, base };
}

// The write is answered: landed, it carried every draft up to its own; not
// landed (and not refused for another program's change, which the merge
// writes again), its board waits in a draft.
export function writeSettled(mark, landed, refusedAsChanged = false) {
  clearTimeout(mark.slow);
  if (landed) {
    noteEditorSaved(mark.fields);
    if ((keptUpTo.get(mark.path) ?? 0) <= mark.seq) keptUpTo.delete(mark.path);
    invoke("plugin:drafts|clear", { path: mark.path, upTo: mark.seq }).catch((error) =>
      console.error("The drafts of " + mark.path + " could not be dropped: " + error),
    );
  } else if (!refusedAsChanged) {
    keep(mark.path, "board", mark.seq, { base: mark.base ?? "", text: mark.text });
  }
}

// The file holds the board's text as it stands, though no write of this
// one put it there (another save that landed first wrote the same text):
// the drafts kept until now are in it.
export function boardInFile(path) {
  const upTo = keptUpTo.get(path);
  if (upTo === undefined) return;
  keptUpTo.delete(path);
  invoke("plugin:drafts|clear", { path, upTo }).catch((error) =>
    console.error("The drafts of " + path + " could not be dropped: " + error),
  );
}

// Boards whose drafts this page has looked for: once each, at their first
// open (a restarted view looks again).
const lookedFor = new Set();

/**
 * Puts back what the drafts of `path` hold, on the board just drawn from
 * the file's `fileText`, and saves it (merged with the file where that
 * changed since). `save` is the board's save. Says what it did on the
 * status line.
 */
export async function restoreDrafts(path, fileText, save) {
  if (lookedFor.has(path)) return;
  lookedFor.add(path);
  let found;
  try {
    found = await invoke("plugin:drafts|take", { path });
  } catch (error) {
    console.error("The drafts of " + path + " could not be read: " + error);
    return;
  }
  const { board, fields } = found ?? {};
  if ((!board && !fields) || boardPath() !== path) return;
  let lost = null;
  const boardBack = board && board.draft.text !== fileText;
  if (boardBack) {
    // The draft's base becomes what the file is taken to hold: a file that
    // changed since is then merged with the draft as any outside change is.
    noteFileHolds(path, board.draft.base);
    await setSource(board.draft.text);
    if (boardPath() !== path) return;
  }
  if (fields) {
    const placed = placeFieldsDraft(model.currentBoard(), fields.draft, { sameBoard: boardBack && board.seq < fields.seq });
    const { title, description } = fields.draft;
    if (placed.action === "edit") {
      editElement(elementOf(placed.item), { title, description });
    } else if (placed.action === "add") {
      const section = elementOf(placed.list);
      const anchor = elementOf(placed.list.cards[placed.index]) ?? section.querySelector(":scope > .addCard");
      editElement(addCardBefore(anchor, title), { description });
    } else if (placed.action === "lost") {
      lost = fields.file;
    }
  }
  const changed = model.boardText() !== fileText;
  if (changed) await save();
  else if (!lost) {
    // The file holds all of it already: a save landed and its answer did not.
    const upTo = Math.max(board?.seq ?? 0, fields?.seq ?? 0);
    invoke("plugin:drafts|clear", { path, upTo }).catch(() => {});
  }
  if (lost) {
    logStatusEvent("Unsaved changes to " + path + " were kept in " + lost + ": their card is no longer in the file", "error");
  } else if (changed) {
    logStatusEvent("Restored unsaved changes to " + path, "notice");
  }
}
