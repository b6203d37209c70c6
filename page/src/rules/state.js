// The page's state, in one place: which file is opened, which file the
// board shows and the text it shows, the element in the editor, the open
// watch and the pending timers. Modules read it through these functions and
// change it only through the setters, so every writer can be found by name.
// No DOM here: elements are held, never touched.

let openedPath = "";
let boardFile = "";
let sourceText = "";
let editingElement = null;
let autosaveTimer = null;
let statusTimer = null;
let watchHandle = null;
let watchedFile = "";

// The file on the board, or the file an open is under way for; empty when
// none.
export const opened = () => openedPath;
export function setOpened(path) {
  openedPath = path;
}

// The file whose text the board shows. Saves write here, never to a file
// that is merely being opened: while an open reads its file, the board
// still shows the file before it.
export const boardPath = () => boardFile;
export function setBoardPath(path) {
  boardFile = path;
}

// The text last drawn, or last written by a save that found a change.
// (Drawing a text is `setSource` in the view; this only takes the text.)
export const source = () => sourceText;
export function setSourceText(text) {
  sourceText = text;
}

// The element the editor is open on, or was last opened on until the
// dialog's closing notice; null from then on.
export const editingCard = () => editingElement;
export function setEditingCard(element) {
  editingElement = element;
}

// The pending autosave; not null exactly while one is pending.
export const autoStaveTimeout = () => autosaveTimer;
export function setAutoStaveTimeout(handle) {
  autosaveTimer = handle;
}

// The pending timer that hides the status line, or null.
export const hideStatusTimeout = () => statusTimer;
export function setHideStatusTimeout(handle) {
  statusTimer = handle;
}

// A promise of the function that stops the opened file's watch, or null.
export const unwatchOpenedFile = () => watchHandle;
export function setUnwatchOpenedFile(pending) {
  watchHandle = pending;
}

// The file whose watch has started and not been stopped; empty when none.
export const watchedPath = () => watchedFile;
export function setWatchedPath(path) {
  watchedFile = path;
}
