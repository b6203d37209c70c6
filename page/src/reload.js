// The opened file's watch, and the changes other programs make to the file:
// the board reloads, the text it showed before stays one undo away, and an
// open editor follows its card. The page's own saves come back as events
// too; they end where the text read equals `source`.

import { closeEditorWithoutSaving, isEditorOpen } from "./editor.js";
import { lastWrittenText, noteFileHolds, snapshotForUndoStack } from "./save.js";
import { readTextFile, watch } from "./shell.js";
import {
  autoStaveTimeout,
  boardPath,
  editingCard,
  opened,
  setUnwatchOpenedFile,
  setWatchedPath,
  source,
  unwatchOpenedFile,
} from "./state.js";
import { logStatusEvent } from "./status.js";
import { setSource } from "./view.js";

const EDITABLE = "data-is-text-and-title-editable";
const WATCH_DELAY_MS = 200;
const REWATCH_FIRST_MS = 100;
const REWATCH_MAX_MS = 2000;

// Changes of the watched file's content whose handling has finished.
let handledChanges = 0;
export const changesHandled = () => handledChanges;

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

// The page's own last write is no outside change, even when it is reported
// after an undo or a reload changed `source`.
const ownText = (path, text) => text === source() || text === lastWrittenText(path);

// An outside text the board is about to overwrite is kept in the history.
async function keepOutsideText(path) {
  const text = await readTextFile(path);
  noteFileHolds(path, text);
  if (!stillShowing(path) || ownText(path, text)) return;
  snapshotForUndoStack(path, text, true);
  logStatusEvent("External changes will be overwritten by the board; undo brings them back");
}

async function reloadFrom(path) {
  const text = await readTextFile(path);
  noteFileHolds(path, text);
  if (!stillShowing(path) || ownText(path, text)) return;
  logStatusEvent("External changes detected");
  // Settled, so that a save right after the reload cannot merge it away.
  snapshotForUndoStack(path, source(), true);
  const wasEditing = isEditorOpen();
  const edited = editingCard();
  await setSource(text);
  // The outside text is a version too: after an undo it is still on disk,
  // and without it redo could not bring it back before the next save wrote
  // over it.
  if (stillShowing(path) && source() === text) snapshotForUndoStack(path, text, true);
  if (!wasEditing || !stillShowing(path)) return;
  closeEditorWithoutSaving();
  const className = edited?.getAttribute("class");
  const title = edited?.getAttribute("data-title");
  const description = edited?.getAttribute("data-description");
  const candidates = [...document.querySelectorAll(`[${EDITABLE}]`)].filter(
    (element) => element.getAttribute("class") === className && element.getAttribute("data-title") === title,
  );
  const match = candidates.find((element) => element.getAttribute("data-description") === description) ?? candidates[0];
  if (match) {
    match.click();
    logStatusEvent("External file changes applied.");
  } else {
    logStatusEvent("Your editor had to be closed to apply external file changes.");
  }
}

// Editors that save by renaming a new file onto the name end the kernel's
// watch on the old file; once a file stands at the path again, it is watched
// anew and read as an outside change.
async function followReplacement(path) {
  let wait = REWATCH_FIRST_MS;
  while (opened() === path) {
    if (await rewatch(path)) {
      if (autosavePending() || dragging()) await keepOutsideText(path);
      else await reloadFrom(path);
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
  if (autosavePending() || dragging()) {
    if (concernsPath && isContentChange(type)) await keepOutsideText(path);
    return;
  }
  if (!isContentChange(type)) {
    console.debug(event);
    return;
  }
  if (!concernsPath) return;
  await reloadFrom(path);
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
