// Changes other programs make to the opened file: the board reloads, the
// text it showed before stays one undo away, and an open editor follows its
// card. The page's own saves come back as events too; they end where the
// text read equals `source`.

import { boardPath, setSource, source } from "./view.js";
import * as editor from "./editor.js";
import { logStatusEvent } from "./status.js";

const EDITABLE = "data-is-text-and-title-editable";
const REWATCH_FIRST_MS = 100;
const REWATCH_MAX_MS = 2000;

let services = {
  readTextFile: async () => "",
  record: () => {},
  opened: () => "",
  rewatch: async () => false,
};

// `record(path, text, settled)` records a version; `opened()` names the
// opened file; `rewatch(path)` starts a new watch on the path and resolves
// true once it runs.
export function setReloadServices(handlers) {
  services = { ...services, ...handlers };
}

const isContentChange = (type) => type?.modify?.kind === "data";
const isGone = (type) => !!type?.remove || (type?.modify?.kind === "rename" && type.modify.mode === "from");
const dragging = () => document.querySelector(".dragged") !== null;
// The board still belongs to the file the event is about.
const stillShowing = (path) => services.opened() === path && boardPath === path;

// The page's own last write is no outside change, even when it is reported
// after an undo or a reload changed `source`.
const ownText = (path, text) => text === source || text === editor.lastWrittenText(path);

// An outside text the board is about to overwrite is kept in the history.
async function keepOutsideText(path) {
  const text = await services.readTextFile(path);
  if (!stillShowing(path) || ownText(path, text)) return;
  services.record(path, text, true);
  logStatusEvent("External changes will be overwritten by the board; undo brings them back");
}

async function reloadFrom(path) {
  const text = await services.readTextFile(path);
  if (!stillShowing(path) || ownText(path, text)) return;
  logStatusEvent("External changes detected");
  // Settled, so that a save right after the reload cannot merge it away.
  services.record(path, source, true);
  const wasEditing = editor.isEditorOpen();
  const edited = editor.editingCard;
  await setSource(text);
  // The outside text is a version too: after an undo it is still on disk,
  // and without it redo could not bring it back before the next save wrote
  // over it.
  if (stillShowing(path) && source === text) services.record(path, text, true);
  if (!wasEditing || !stillShowing(path)) return;
  editor.closeEditorWithoutSaving();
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
  while (services.opened() === path) {
    if (await services.rewatch(path)) {
      if (editor.autoStaveTimeout !== null || dragging()) await keepOutsideText(path);
      else await reloadFrom(path);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, wait));
    wait = Math.min(wait * 2, REWATCH_MAX_MS);
  }
}

export async function onWatchEvent(path, event) {
  if (services.opened() !== path) return;
  const type = event.type;
  const concernsPath = Array.isArray(event.paths) && event.paths.includes(path);
  if (concernsPath && isGone(type)) {
    await followReplacement(path);
    return;
  }
  if (editor.autoStaveTimeout !== null || dragging()) {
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
