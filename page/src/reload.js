// The opened file's watch, and the changes other programs make to the file:
// their text is merged with the board's own changes since the file was last
// read or written, the board redraws with the merge, an open editor goes on
// with its card, and the other program's text stays one undo away where both
// changed the same card. The page's own saves come back as events too; they
// end where the file holds what the board shows or what the page knew.

import { closeEditorWithoutSaving, followEditedElement, isEditorOpen } from "./editor.js";
import { mergeBoards } from "./merge.js";
import { baseText, isOwnWriteOnTheWay, noteFileHolds, saveDomStateAsSource, snapshotForUndoStack } from "./save.js";
import { inTurn, readTextFile, watch } from "./shell.js";
import {
  autoStaveTimeout,
  boardPath,
  editingCard,
  opened,
  setSourceText,
  setUnwatchOpenedFile,
  setWatchedPath,
  unwatchOpenedFile,
} from "./state.js";
import { logStatusEvent } from "./status.js";
import { getDomStateAsString, setSource } from "./view.js";

const WATCH_DELAY_MS = 200;
const REWATCH_FIRST_MS = 100;
const REWATCH_MAX_MS = 2000;

// Changes of the watched file's content whose handling has finished.
let handledChanges = 0;
export const changesHandled = () => handledChanges;
// Outside changes that wait for a drag under way to end.
let changesAwaitingDrop = 0;
export const changesWaitingForDrop = () => changesAwaitingDrop;

function startWatching(path) {
  const pending = watch(path, (event) => onWatchEvent(path, event), { delayMs: WATCH_DELAY_MS });
  setUnwatchOpenedFile(pending);
  const running = pending.then(() => {
    if (unwatchOpenedFile() === pending) setWatchedPath(path);
  });
  return { pending, running };
}

// Starts watching `path`, the opened file, without waiting. A watch that
// fails to start leaves the file opened without reloads; its failure goes
// to the page's unhandled-rejection handler.
export function watchOpenedFile(path) {
  void startWatching(path).running;
}

// Stops the opened file's watch, if any; resolves once the stop is sent.
export function stopWatch() {
  const pending = unwatchOpenedFile();
  setUnwatchOpenedFile(null);
  setWatchedPath("");
  if (!pending) return Promise.resolve();
  // A watch that failed to start has nothing to stop.
  return pending.then(
    (stop) => {
      if (typeof stop === "function") stop();
    },
    () => {},
  );
}

// A new watch on the opened file, after its old one ended with the file it
// followed. True once the watch runs.
async function rewatch(path) {
  if (opened() !== path) return false;
  await stopWatch();
  if (opened() !== path) return false;
  const { pending, running } = startWatching(path);
  // A failure here is an answer: the file is not back yet.
  running.catch(() => {});
  try {
    await pending;
    return opened() === path;
  } catch {
    if (unwatchOpenedFile() === pending) setUnwatchOpenedFile(null);
    return false;
  }
}

const isContentChange = (type) => type?.modify?.kind === "data";
const isGone = (type) => !!type?.remove || (type?.modify?.kind === "rename" && type.modify.mode === "from");
const dragging = () => document.querySelector(".dragged") !== null;
const autosavePending = () => autoStaveTimeout() !== null;
// The board still belongs to the file the event is about.
const stillShowing = (path) => opened() === path && boardPath() === path;

const DRAG_POLL_MS = 50;

const MERGED = "Merged changes made by another program";
const CONFLICT = "Another program changed the same card; undo brings its version back";
const RELOADED = "External changes detected";
const EDITOR_CLOSED = "Your editor had to be closed to apply external file changes.";

// One read-and-merge at a time per file: two of them reading the file at
// different moments must not apply an older text after a newer one.
const following = new Map();

const oneAtATime = (path, task) => inTurn(following, path, task);

// Where an element stands on the board: its list's index and its index
// among the list's cards (-1 for the list's title); null off the board.
function placeOf(element) {
  const section = element?.isConnected ? element.closest("#board > section") : null;
  if (!section) return null;
  const list = [...section.parentElement.children].filter((child) => child.tagName === "SECTION").indexOf(section);
  if (element.classList.contains("list-title")) return { list, card: -1 };
  const card = [...section.querySelectorAll(".card")].indexOf(element);
  return card < 0 ? null : { list, card };
}

function elementAt(place) {
  if (!place) return null;
  const section = document.querySelectorAll("#board > section")[place.list];
  if (!section) return null;
  return place.card < 0 ? section.querySelector(".list-title") : (section.querySelectorAll(".card")[place.card] ?? null);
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
    const board = getDomStateAsString();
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
      board === base && !isEditorOpen()
        ? { text: disk, conflict: false, placeOf: (list, card) => ({ list, card }) }
        : mergeBoards(base ?? disk, board, disk);
    const editing = isEditorOpen() ? placeOf(editingCard()) : null;
    const focused = placeOf(document.activeElement);
    if (merged.text !== board) await redraw(merged, editing, focused);
    if (!stillShowing(path)) return null;
    // Drawn or not, this is the board's text now, and its version below: the
    // save that writes it has nothing to add to the history.
    setSourceText(merged.text);
    if (merged.conflict) snapshotForUndoStack(path, disk, true);
    snapshotForUndoStack(path, merged.text, true);
    if (merged.conflict) logStatusEvent(CONFLICT);
    else if (board !== base) logStatusEvent(MERGED);
    else logStatusEvent(RELOADED);
    if (editing && isEditorOpen() && !editingCard()?.isConnected) {
      closeEditorWithoutSaving();
      logStatusEvent(EDITOR_CLOSED);
    }
    return { text: merged.text, disk, merged: true };
  });
}

// Draws the merged text; the editor and the focus go on with the items at
// the places the merge moved theirs to.
async function redraw(merged, editing, focused) {
  const drawn = setSource(merged.text);
  if (editing) {
    const element = elementAt(merged.placeOf(editing.list, editing.card));
    if (element) followEditedElement(element);
  }
  if (focused && !isEditorOpen()) elementAt(merged.placeOf(focused.list, focused.card))?.focus();
  await drawn;
}

// A change of the file's content: followed, and the merge written when
// nothing else (a pending autosave, a drag's end) is about to write it.
async function onContentChange(path) {
  const followed = await followOutsideChange(path);
  // Only a merge is written here: a board that differs from the file
  // otherwise (after an undo) waits for the next save.
  if (followed?.merged && followed.text !== followed.disk && !autosavePending() && !dragging() && stillShowing(path)) {
    await saveDomStateAsSource();
  }
}

// Editors that save by renaming a new file onto the name end the kernel's
// watch on the old file; once a file stands at the path again, it is watched
// anew and read as an outside change.
async function followReplacement(path) {
  let wait = REWATCH_FIRST_MS;
  while (opened() === path) {
    if (await rewatch(path)) {
      await onContentChange(path);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, wait));
    wait = Math.min(wait * 2, REWATCH_MAX_MS);
  }
}

async function handleWatchEvent(path, event) {
  if (opened() !== path) return;
  const type = event.type;
  const concernsPath = Array.isArray(event.paths) && event.paths.includes(path);
  if (concernsPath && isGone(type)) {
    // The kernel's watch ended with the file it followed.
    setWatchedPath("");
    await followReplacement(path);
    return;
  }
  if (!isContentChange(type)) {
    console.debug(event);
    return;
  }
  if (!concernsPath) return;
  await onContentChange(path);
}

async function onWatchEvent(path, event) {
  try {
    await handleWatchEvent(path, event);
  } finally {
    // The page's own saves replace the file, so they end its watch: a file
    // gone and followed counts as a change handled too.
    if ((isContentChange(event.type) || isGone(event.type)) && event.paths?.includes?.(path)) handledChanges++;
  }
}
