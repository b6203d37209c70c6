// The tab strip is the list of open files; one of them, `opened`, is drawn
// on the board. Tabs and the opened file are kept in local storage and come
// back at the next start.

import { tabNameFor } from "./board.js";
import { byId } from "./dom.js";
import { boardPath, clearBoard, setBoardPath, setSource, setSourceText, source } from "./view.js";
import { closeEditor, flushAutosave } from "./editor.js";
import { logStatusEvent } from "./status.js";

// The file on the board; empty when none.
export let opened = "";
// Closed tabs, newest last.
export const recentlyClosed = [];
// A promise of the function that stops the opened file's watch.
export let unwatchOpenedFile = null;

let shell = {
  readTextFile: async () => "",
  setTitle: async () => {},
  pickFiles: async () => null,
  revealItemInDir: async () => {},
  watch: null,
  recordVersion: () => {},
};

// Each open takes a ticket; an open that is no longer the latest stops at
// its next wait, so an older open never draws, records or watches over a
// newer one.
let openTicket = 0;

export function setTabServices(services) {
  shell = { ...shell, ...services };
}

const strip = () => byId("tabs");
const picker = () => byId("open_file_picker");
const fileName = (path) => path.slice(path.lastIndexOf("/") + 1);

function tabFor(path) {
  for (const child of strip().children) {
    if (child.getAttribute("data-opens") === path) return child;
  }
  return undefined;
}

function markActive(path) {
  for (const child of strip().children) child.classList.toggle("active", child.getAttribute("data-opens") === path);
}

export function saveFilesList() {
  const paths = [];
  for (const child of strip().children) {
    const path = child.getAttribute("data-opens");
    if (path !== null) paths.push(path);
  }
  localStorage.setItem("files-list", JSON.stringify(paths));
  localStorage.setItem("opened", JSON.stringify(opened));
}

// The active tab takes the board title of the text drawn on the board.
export function renameActiveTab(name) {
  const tab = tabFor(opened);
  const label = tab?.querySelector(".tabName");
  if (label) label.textContent = name;
}

export async function addFile(absolutePath) {
  logStatusEvent("Loading " + absolutePath);
  if (!tabFor(absolutePath)) {
    const tab = document.createElement("button");
    tab.setAttribute("data-opens", absolutePath);
    const text = await shell.readTextFile(absolutePath);
    // Another add of the same path may have finished while this one read.
    if (!tabFor(absolutePath)) {
      const name = document.createElement("span");
      name.className = "tabName";
      name.textContent = tabNameFor(absolutePath, text);
      tab.append(name);
      tab.title = absolutePath;
      strip().insertBefore(tab, picker());
      const close = document.createElement("button");
      close.className = "close";
      close.textContent = "\u2716";
      close.setAttribute("data-closes", absolutePath);
      tab.append(close);
    }
  }
  logStatusEvent("Loaded " + absolutePath);
}

export async function openListOfFiles(paths) {
  for (const path of paths) {
    try {
      await addFile(path);
    } catch (error) {
      console.error("Failed to add a tab for " + path, error);
    }
  }
  if (paths.length > 0) await openFile(paths[0]);
}

function stopWatch() {
  const pending = unwatchOpenedFile;
  unwatchOpenedFile = null;
  if (!pending) return Promise.resolve();
  // A watch that failed to start has nothing to stop.
  return pending.then(
    (stop) => {
      if (typeof stop === "function") stop();
    },
    () => {},
  );
}

function startWatch(path) {
  if (shell.watch) unwatchOpenedFile = shell.watch(path);
}

// A new watch on the opened file, after its old one ended with the file it
// followed. True once the watch runs.
export async function rewatch(path) {
  if (opened !== path || !shell.watch) return false;
  await stopWatch();
  if (opened !== path) return false;
  const pending = shell.watch(path);
  unwatchOpenedFile = pending;
  try {
    await pending;
    return opened === path;
  } catch {
    if (unwatchOpenedFile === pending) unwatchOpenedFile = null;
    return false;
  }
}

export async function openFile(absolutePath) {
  if (!absolutePath) return;
  const ticket = ++openTicket;
  const current = () => ticket === openTicket;
  flushAutosave();
  await stopWatch();
  if (!current()) return;
  opened = absolutePath;
  logStatusEvent("Opening file : " + absolutePath);
  await shell.setTitle(fileName(absolutePath) + " - Corvel");
  if (!current()) return;
  markActive(absolutePath);
  let text;
  try {
    text = await shell.readTextFile(absolutePath);
  } catch (error) {
    // The board still shows the file before; it stays the opened one, so
    // nothing of it is ever written into the path that failed.
    if (current()) {
      opened = boardPath;
      markActive(opened);
      if (opened) {
        shell.setTitle(fileName(opened) + " - Corvel").catch(() => {});
        startWatch(opened);
      }
    }
    throw error;
  }
  if (!current()) return;
  logStatusEvent("Text of " + absolutePath + " has loaded, parsing");
  if (text !== source) {
    shell.recordVersion(absolutePath, text);
    setBoardPath(absolutePath);
    await setSource(text);
    closeEditor();
  } else {
    // The board already shows this very text.
    setBoardPath(absolutePath);
  }
  if (!current()) return;
  saveFilesList();
  logStatusEvent("Done opening : " + absolutePath);
  startWatch(absolutePath);
}

export function closeFile(path) {
  const children = [...strip().children];
  const index = children.findIndex((child) => child.getAttribute("data-opens") === path);
  if (index < 0) return;
  flushAutosave();
  recentlyClosed.push(path);
  children[index].remove();
  if (path === opened) {
    openTicket++;
    stopWatch();
    opened = "";
    clearBoard();
    setBoardPath("");
    setSourceText("");
    closeEditor();
    const after = strip().children[index];
    const before = strip().children[index - 1];
    const neighbour = after?.hasAttribute("data-opens") ? after : before?.hasAttribute("data-opens") ? before : null;
    if (neighbour) openFile(neighbour.getAttribute("data-opens"));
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

export function showWelcomeScreen() {
  const board = byId("board");
  if (board.textContent.trim() !== "") return;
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
  const paths = await shell.pickFiles();
  if (paths && paths.length > 0) await openListOfFiles(paths);
}

export async function restoreTabs() {
  // Both keys are read first: opening the list stores the list again, with
  // its first file as the opened one.
  const storedList = localStorage.getItem("files-list");
  const storedOpened = localStorage.getItem("opened");
  try {
    const list = JSON.parse(storedList);
    await openListOfFiles(list.filter((path) => typeof path === "string"));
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
    if (opens !== null && opens !== undefined && opens !== opened) openFile(opens);
    const closes = target.getAttribute?.("data-closes");
    if (closes !== null && closes !== undefined) closeFile(closes);
  });
  strip().addEventListener("dblclick", (event) => {
    const opens = event.target.getAttribute?.("data-opens");
    if (opens) shell.revealItemInDir(opens);
  });
  byId("board").addEventListener("click", () => {
    if (byId("welcome")) openFilePicker();
  });
  picker().addEventListener("click", () => openFilePicker());
}
