// The opened file's watch: a change of its content, or the file replaced, is
// followed (outsideChange.js) and the merge written. The page's own saves come back
// as events too; they end where the file holds what the board shows or what
// the page knew.

import { dragging, followOutsideChange, stillShowing } from "./outsideChange.js";
import { screen } from "./screen.js";
import { retrySoon, saveDomStateAsSource } from "./save.js";
import { watch } from "../host/shell.js";
import { autoStaveTimeout, opened, setUnwatchOpenedFile, setWatchedPath, unwatchOpenedFile } from "../rules/state.js";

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

const deletedMessage = (path) => `${path} was deleted; your next change will create it again`;

const isContentChange = (type) => type?.modify?.kind === "data";
const isGone = (type) => !!type?.remove || (type?.modify?.kind === "rename" && type.modify.mode === "from");
const autosavePending = () => autoStaveTimeout() !== null;

// A change of the file's content: followed, and the merge written when
// nothing else (a pending autosave, a drag's end) is about to write it.
async function onContentChange(path) {
  const followed = await followOutsideChange(path);
  // Only a merge is written here: the page's own changes are written by
  // their own saves.
  if (followed?.merged && followed.text !== followed.disk && !autosavePending() && !dragging() && stillShowing(path)) {
    await saveDomStateAsSource();
  }
}

// Editors that save by renaming a new file onto the name end the kernel's
// watch on the old file; once a file stands at the path again, it is watched
// anew and read as an outside change.
// A file still missing after the first wait was deleted rather than
// replaced, and the status line says so once.
async function followReplacement(path) {
  let wait = REWATCH_FIRST_MS;
  let tries = 0;
  while (opened() === path) {
    if (await rewatch(path)) {
      await onContentChange(path);
      return;
    }
    if (++tries === 2 && opened() === path) screen().say(deletedMessage(path));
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
  retrySoon(path);
  try {
    await handleWatchEvent(path, event);
  } finally {
    // The page's own saves replace the file, so they end its watch: a file
    // gone and followed counts as a change handled too.
    if ((isContentChange(event.type) || isGone(event.type)) && event.paths?.includes?.(path)) handledChanges++;
  }
}
