// Another program's change of the opened file, brought into the board: its
// text is merged with the board's own changes since the file was last read
// or written, the board redraws with the merge, an open editor goes on with
// its item, and the other program's text stays one undo away where both
// changed the same card. The watch (watch.js) and a save that meets such a
// change (save.js) both come here; nothing here writes the file.

import { baseText, isOwnWriteOnTheWay, noteFileHolds } from "../rules/fileKnowledge.js";
import { DELETED_CHANGED, KEPT_DELETED, NOT_MERGED, mergeBoards } from "../rules/merge.js";
import * as model from "../rules/model.js";
import { inTurnOnce, readTextFile } from "../host/shell.js";
import { snapshotForUndoStack } from "./snapshot.js";
import { boardPath, opened, setSourceText } from "../rules/state.js";
import { screen } from "./screen.js";

// A card or list being dragged: the board is not where the drop will leave it.
export const dragging = () => screen().dragging();
// The board still belongs to the file the event is about.
export const stillShowing = (path) => opened() === path && boardPath() === path;

const DRAG_POLL_MS = 50;
// Outside changes that wait for a drag under way to end.
let changesAwaitingDrop = 0;
export const changesWaitingForDrop = () => changesAwaitingDrop;

const MERGED = "Merged changes made by another program";
const CONFLICT = "Another program changed the same card; undo brings its version back";
// What a merge decided against the other program, said first when it did
// more than one thing.
const SAID = [
  [NOT_MERGED, "Another program's change could not be merged with the board's: the board's is kept; undo brings the other version back"],
  [DELETED_CHANGED, "Another program changed a card deleted here; it stays deleted, and undo brings that program's version back"],
  [KEPT_DELETED, "Another program deleted a card changed here; it stays, and undo brings that program's version back"],
];
const conflictMessage = (conflicts) => SAID.find(([kind]) => conflicts?.includes(kind))?.[1] ?? CONFLICT;
const RELOADED = "External changes detected";
const EDITOR_CLOSED = "Your editor had to be closed to apply external file changes.";

// One read-and-merge at a time per file: two of them reading the file at
// different moments must not apply an older text after a newer one. And one
// waiting at most: it reads the file after every change reported while it
// waited, so it serves them all, and a file changed faster than the board
// merges it costs one merge while one runs rather than one per change.
const following = new Map();
const waitingToFollow = new Map();

function oneAtATime(path, task) {
  const joined = waitingToFollow.has(path);
  const followed = inTurnOnce(following, waitingToFollow, path, task);
  // Whoever asked first writes what came in; those who join it are told
  // only where the board and the file stand.
  return joined ? followed.then((result) => result && { ...result, merged: false }) : followed;
}

/**
 * Reads `path` and brings what another program changed there into the
 * board: merged with the board's own changes since the page last read or
 * wrote the file, redrawn, recorded as one version (two where both changed
 * the same card: the file's text just before the merge). Waits for a drag
 * under way to end. Yields `{ text, disk, merged }`, the board's text now,
 * the file's, and whether another program's change came in; or null when
 * the board went to another file meanwhile.
 */
export async function followOutsideChange(path) {
  if (dragging()) {
    changesAwaitingDrop++;
    try {
      while (dragging() && stillShowing(path)) await new Promise((resolve) => setTimeout(resolve, DRAG_POLL_MS));
    } finally {
      changesAwaitingDrop--;
    }
  }
  return oneAtATime(path, async () => {
    const disk = await readTextFile(path);
    if (!stillShowing(path)) return null;
    const base = baseText(path);
    const board = model.boardText();
    // An empty read is more often a file caught between another program's
    // truncation and its write, or no regular file at all (a FIFO), than a
    // board someone emptied: merged, it would delete every card the board
    // did not change, and as a base it would make the next merge take every
    // card for new. A board with changes of its own keeps them all.
    if (disk === "" && base && board !== base) return { text: board, disk, merged: false };
    noteFileHolds(path, disk);
    // The board shows the file, the file holds what the page knew, or a
    // write of this page is landing: nobody else wrote.
    if (disk === board || disk === base || isOwnWriteOnTheWay(path, disk)) return { text: board, disk, merged: false };
    // A board without changes of its own simply shows the file; the editor
    // needs the merge to know where its card went.
    const merged =
      board === base && !screen().isEditorOpen()
        ? { text: disk, conflict: false, conflicts: [], placeOf: (list, card) => ({ list, card }) }
        : mergeBoards(base ?? disk, board, disk);
    const editing = screen().isEditorOpen() ? screen().editorPlace() : null;
    const focused = screen().focusedPlace();
    if (merged.text !== board) await redraw(merged, editing, focused);
    if (!stillShowing(path)) return null;
    // Drawn or not, this is the board's text now, and its version below: the
    // save that writes it has nothing to add to the history.
    setSourceText(merged.text);
    if (merged.conflict) snapshotForUndoStack(path, disk, true);
    snapshotForUndoStack(path, merged.text, true);
    if (merged.conflict) screen().say(conflictMessage(merged.conflicts));
    else if (board !== base) screen().say(MERGED);
    else screen().say(RELOADED);
    if (editing && screen().isEditorOpen() && !screen().editorOnBoard()) {
      screen().closeEditorWithoutSaving();
      screen().say(EDITOR_CLOSED);
    }
    return { text: merged.text, disk, merged: true };
  });
}

// Draws the merged text; the editor and the focus go on with the items at
// the places the merge moved theirs to.
async function redraw(merged, editing, focused) {
  const drawn = screen().draw(merged.text);
  if (editing) screen().followEditorTo(merged.placeOf(editing.list, editing.card));
  if (focused && !screen().isEditorOpen()) screen().focusPlace(merged.placeOf(focused.list, focused.card));
  await drawn;
}

