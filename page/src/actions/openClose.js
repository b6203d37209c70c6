// The tab strip is the list of open files; one of them, `opened`, is drawn
// on the board. Tabs and the opened file are kept in local storage and come
// back at the next start.

import { tabNameFor } from "../rules/board.js";
import { confirmClose } from "../files/closing.js";
import * as dialog from "../host/dialog.js";
import { restoreDrafts } from "../files/drafts.js";
import { byId } from "../view/dom.js";
import { applyEditorFields, closeEditor, isEditorOpen } from "../view/editorSession.js";
import { isNotUtf8, noteFileHolds } from "../rules/fileKnowledge.js";
import { boardText } from "../rules/model.js";
import { openFailureMessage } from "../rules/openFailure.js";
import { stopWatch, watchOpenedFile } from "../files/watch.js";
import { writeCopy } from "../files/boardWrite.js";
import { boardSavedElsewhere, flushAutosave, saveDomStateAsSource, stopRetrying } from "../files/save.js";
import { exit, notUtf8OpenMessage, readTextFile, revealItemInDir, setTitle } from "../host/shell.js";
import { snapshotForUndoStack } from "../files/snapshot.js";
import { boardPath, opened, setBoardPath, setOpened, setSourceText, source } from "../rules/state.js";
import { logStatusEvent, showError } from "../view/status.js";
import { markNewTab } from "../view/tabMarks.js";
import { setTabName } from "../view/tabNames.js";
import { clearBoard, setSource, showShownTitle, showWindowTitle } from "../view/boardView.js";

// Numbers the tab names' ids, by which each tab is named.
let tabNameCount = 0;

// Closed tabs, newest last.
const recentlyClosed = [];

// Each open takes a ticket; an open that is no longer the latest stops at
// its next wait, so an older open never draws, records or watches over a
// newer one.
let openTicket = 0;

const strip = () => byId("tabs");
const picker = () => byId("open_file_picker");

function tabFor(path) {
  for (const child of strip().children) {
    if (child.getAttribute("data-opens") === path) return child;
  }
  return undefined;
}

function markActive(path) {
  for (const child of strip().children) {
    const active = child.getAttribute("data-opens") === path;
    child.classList.toggle("active", active);
    if (child.hasAttribute("data-opens")) child.setAttribute("aria-selected", String(active));
  }
}

// The files of the tabs, in the strip's order.
export function tabPaths() {
  const paths = [];
  for (const child of strip().children) {
    const path = child.getAttribute("data-opens");
    if (path !== null) paths.push(path);
  }
  return paths;
}

function saveFilesList() {
  localStorage.setItem("files-list", JSON.stringify(tabPaths()));
  localStorage.setItem("opened", JSON.stringify(opened()));
}

export async function addFile(absolutePath) {
  logStatusEvent("Loading " + absolutePath);
  if (!tabFor(absolutePath)) {
    const tab = document.createElement("button");
    tab.setAttribute("data-opens", absolutePath);
    tab.setAttribute("role", "tab");
    tab.setAttribute("aria-selected", "false");
    const text = await readTextFile(absolutePath);
    // Another add of the same path may have finished while this one read.
    if (!tabFor(absolutePath)) {
      const name = document.createElement("span");
      name.className = "tabName";
      name.id = `tab_name_${++tabNameCount}`;
      tab.setAttribute("aria-labelledby", name.id);
      name.dir = "auto";
      tab.append(name);
      setTabName(tab, tabNameFor(absolutePath, text));
      tab.title = absolutePath;
      strip().insertBefore(tab, picker());
      const close = document.createElement("button");
      close.className = "close";
      close.textContent = "\u2716";
      close.setAttribute("data-closes", absolutePath);
      tab.append(close);
      markNewTab(tab);
    }
  }
  logStatusEvent("Loaded " + absolutePath);
}

// Adds a tab for each path in order; yields the status lines of those that
// could not be read.
async function addTabs(paths) {
  const failures = [];
  for (const path of paths) {
    try {
      await addFile(path);
    } catch (error) {
      console.error("Failed to add a tab for " + path, error);
      failures.push(openFailureMessage(path, error));
    }
  }
  return failures;
}

// Files the user named: each gets a tab, and the first that got one is
// opened. A file refused or unreadable leaves no tab and no title behind;
// why is said once the others are open, so that their progress lines do
// not cover it.
export async function openListOfFiles(paths) {
  const failures = await addTabs(paths);
  try {
    const first = paths.find((path) => tabFor(path));
    if (first !== undefined) await openFile(first);
  } finally {
    if (failures.length > 0) logStatusEvent(failures.join("; "), "error");
  }
}

// Files handed over by the shell (the command line, a later launch, a drop)
// wait for `after` (the restore of the stored tabs) and for the lists
// handed over before them, so that the first file of the latest list is the
// one on the board. Resolves once they are open; a failure is reported.
let namedFiles = Promise.resolve();

export function openNamedFiles(paths, after = Promise.resolve()) {
  namedFiles = Promise.all([namedFiles, after])
    .then(() => openListOfFiles(paths))
    .catch(showError);
  return namedFiles;
}

export async function openFile(absolutePath) {
  if (!absolutePath) return;
  const ticket = ++openTicket;
  const current = () => ticket === openTicket;
  flushAutosave();
  await stopWatch();
  if (!current()) return;
  setOpened(absolutePath);
  logStatusEvent("Opening file : " + absolutePath);
  markActive(absolutePath);
  let text;
  try {
    text = await readTextFile(absolutePath);
  } catch (error) {
    // The board still shows the file before; it stays the opened one, so
    // nothing of it is ever written into the path that failed.
    if (current()) {
      const shown = boardPath();
      setOpened(shown);
      markActive(shown);
      if (shown) watchOpenedFile(shown);
    }
    // An error object, so that the status line says which file and why.
    throw new Error(openFailureMessage(absolutePath, error));
  }
  noteFileHolds(absolutePath, text);
  if (!current()) return;
  logStatusEvent("Text of " + absolutePath + " has loaded, parsing");
  if (text !== source()) {
    snapshotForUndoStack(absolutePath, text);
    setBoardPath(absolutePath);
    await setSource(text);
    closeEditor();
  } else {
    // The board already shows this very text: it is not drawn again, but
    // the window is named after it, not after the file.
    setBoardPath(absolutePath);
    await showShownTitle();
    if (!current()) return;
  }
  // Named only once the file has been read, after the board it shows: a
  // file that cannot be opened leaves the title as it was.
  if (!current()) return;
  await showWindowTitle();
  // An opened file is never the welcome screen, lists or none: an empty
  // board takes the double click that adds a list.
  byId("welcome")?.remove();
  // A focus the redraw took away goes to the file's tab, never to nothing.
  if ((document.activeElement ?? document.body) === document.body && !isEditorOpen()) tabFor(absolutePath)?.focus({ preventScroll: true });
  if (!current()) return;
  saveFilesList();
  logStatusEvent("Done opening : " + absolutePath);
  // Said as it opens, not at the first edit that cannot be saved.
  if (isNotUtf8(absolutePath)) logStatusEvent(notUtf8OpenMessage(absolutePath), "error");
  watchOpenedFile(absolutePath);
  // What an earlier run did not get into the file comes back now.
  await restoreDrafts(absolutePath, text, saveDomStateAsSource);
}

export function closeFile(path) {
  const children = [...strip().children];
  const index = children.findIndex((child) => child.getAttribute("data-opens") === path);
  if (index < 0) return;
  flushAutosave();
  // Closed anyway: its changes wait in their draft for the next open.
  stopRetrying(path);
  recentlyClosed.push(path);
  children[index].remove();
  if (path === opened()) {
    openTicket++;
    stopWatch();
    setOpened("");
    clearBoard();
    setBoardPath("");
    setSourceText("");
    closeEditor();
    const after = strip().children[index];
    const before = strip().children[index - 1];
    const neighbour = after?.hasAttribute("data-opens") ? after : before?.hasAttribute("data-opens") ? before : null;
    if (neighbour) {
      openFile(neighbour.getAttribute("data-opens"));
    } else {
      setTitle("Corvel");
      // The focus leaves with the tab: "Add files" takes it.
      picker().focus({ preventScroll: true });
    }
    showWelcomeScreen();
  }
  saveFilesList();
}

export async function reopenLastClosed() {
  const path = recentlyClosed.pop();
  if (path === undefined) return;
  await addFile(path);
  await openFile(path);
}

// Only while no file is opened: a file without lists shows an empty board.
function showWelcomeScreen() {
  const board = byId("board");
  if (boardPath() || board.textContent.trim() !== "") return;
  const welcome = document.createElement("div");
  welcome.id = "welcome";
  const heading = document.createElement("h1");
  heading.textContent = "Welcome to Corvel";
  const hint = document.createElement("p");
  hint.textContent = "Drop a markdown file here to start.";
  welcome.append(heading, hint);
  board.replaceChildren(welcome);
  logStatusEvent("Welcome to Corvel");
}

export async function openFilePicker() {
  const paths = await dialog.open({ multiple: true, directory: false });
  if (paths && paths.length > 0) await openListOfFiles(paths);
}

export async function restoreTabs() {
  // Both keys are read first: opening the list stores the list again, with
  // its first file as the opened one.
  const storedList = localStorage.getItem("files-list");
  const storedOpened = localStorage.getItem("opened");
  try {
    const list = JSON.parse(storedList).filter((path) => typeof path === "string");
    // Files gone since are left out without a word; the first file listed
    // is opened as listed, and then the one that was opened.
    await addTabs(list);
    if (list.length > 0) await openFile(list[0]);
    await openFile(JSON.parse(storedOpened));
  } catch {
    // Whatever was stored, the page starts; the welcome screen follows.
  }
  showWelcomeScreen();
}

export function initTabs() {
  strip().addEventListener("click", (event) => {
    const target = event.target;
    const opens = target.getAttribute?.("data-opens");
    if (opens !== null && opens !== undefined && opens !== opened()) openFile(opens);
    const closes = target.getAttribute?.("data-closes");
    if (closes !== null && closes !== undefined) closeFileAsking(closes);
  });
  strip().addEventListener("dblclick", (event) => {
    const opens = event.target.getAttribute?.("data-opens");
    if (opens) revealItemInDir(opens);
  });
  byId("board").addEventListener("click", () => {
    if (byId("welcome")) openFilePicker();
  });
  picker().addEventListener("click", () => openFilePicker());
}

// Ctrl+Tab and Ctrl+Shift+Tab: the tab after or before the active one, with
// no wrapping at either end.
export function switchTab(step) {
  const active = strip().querySelector(":scope > button.active");
  const sibling = step > 0 ? active?.nextElementSibling : active?.previousElementSibling;
  const path = sibling?.getAttribute("data-opens");
  if (path) openFile(path);
}

// Ctrl+W: closes the opened file, or ends the program when none is opened.
export function closeOpened() {
  if (opened()) closeFileAsking(opened());
  else exit(0);
}

// The board on the board area is the one whose text would go with its tab.
async function closeFileAsking(path) {
  if (path === boardPath() && !(await confirmClose(path))) return;
  closeFile(path);
}

const askCopyPath = () => dialog.save({ filters: [{ name: "Save a copy", extensions: ["md", "mkd", "markdown"] }] });

// Ctrl+S, and with `copy` (Shift held) a copy under a name `askPath` gives,
// which becomes the opened file. The copy ends on a new tab, so it is here.
export async function saveShortcut(copy, askPath = askCopyPath) {
  if (isEditorOpen()) applyEditorFields();
  // When the opened file cannot be written, a copy is the way to keep the
  // edits: it carries the board as shown rather than the last text saved.
  let unsaved = null;
  try {
    await saveDomStateAsSource();
  } catch (error) {
    if (!copy) throw error;
    unsaved = boardText();
  }
  if (!copy) return;
  const original = boardPath();
  const path = await askPath();
  if (!path) return;
  await writeCopy(path, unsaved ?? source());
  if (original) boardSavedElsewhere(original);
  await addFile(path);
  await openFile(path);
}
