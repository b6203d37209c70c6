// The card editor: the modal dialog with a title and a description field,
// the autosave, and saving the board into its file.

import { getDomStateAsString, boardPath, source, setSourceText, makeCardElement, addList } from "./view.js";
import { byId, parentWhere } from "./dom.js";

const AUTOSAVE_DELAY_MS = 2000;
const EDITABLE = "data-is-text-and-title-editable";

// The element most recently opened in the editor; never reset, so it may
// name an element no longer on the board.
export let editingCard = null;
// The pending autosave; not null exactly while one is pending.
export let autoStaveTimeout = null;
export let clickStartedInsideModal = false;

let writeFile = async () => {};
// The text this page last wrote to each file: the watch reports the page's
// own writes too, and one can arrive after an undo has changed `source`.
const lastWritten = new Map();

export function lastWrittenText(path) {
  return lastWritten.get(path);
}
let onSaved = () => {};

const dialog = () => byId("editorModalWindow");
const titleField = () => byId("editorModalWindow_title");
const descriptionField = () => byId("editorModalWindow_desc");

// `write(path, text)` writes a file; `saved(path, text)` hears of every save
// that changed the text, after `source` took it.
export function setSaveHandlers({ write, saved }) {
  writeFile = write;
  onSaved = saved;
}

export function isEditorOpen() {
  return dialog().open;
}

export function openEditCardModal(element) {
  titleField().value = element.getAttribute("data-title") ?? "";
  descriptionField().value = element.getAttribute("data-description") ?? "";
  editingCard = element;
  if (!dialog().open) dialog().showModal();
  titleField().focus();
}

export function closeEditor() {
  if (dialog().open) dialog().close();
}

// While set, leaving a field does not save: the board is about to be
// replaced (undo, a reload) and must not be written over what replaces it.
let savingOnBlur = true;

export function closeEditorWithoutSaving() {
  savingOnBlur = false;
  try {
    closeEditor();
  } finally {
    savingOnBlur = true;
  }
}

export function clearDelayedAutosave() {
  clearTimeout(autoStaveTimeout);
  autoStaveTimeout = null;
}

export function delayedAutosave() {
  clearDelayedAutosave();
  autoStaveTimeout = setTimeout(() => {
    autoStaveTimeout = null;
    saveDomStateAsSource();
  }, AUTOSAVE_DELAY_MS);
}

// Carries out a pending autosave now, for the file it belongs to, before the
// board is handed to another file; the last typing is kept.
export function flushAutosave() {
  if (autoStaveTimeout !== null) saveDomStateAsSource();
}

/**
 * Writes the board into the file it shows. Yields true when the written text
 * differs from `source`. The board is serialised before the first wait, and
 * the file is the one the board belongs to at that moment, so a save can
 * never carry one file's board into another file.
 */
export function notSavedMessage(path, reason) {
  return "Not saved: " + path + ": " + reason;
}

export async function saveDomStateAsSource() {
  const path = boardPath;
  if (!path) return undefined;
  clearDelayedAutosave();
  const text = getDomStateAsString();
  try {
    await writeFile(path, text);
  } catch (error) {
    // A save that did not happen must be seen: the shell's reason, a plain
    // string, becomes an error object, which the status line shows.
    throw typeof error === "string" ? new Error(notSavedMessage(path, error)) : error;
  }
  lastWritten.set(path, text);
  // By now another file may be on the board; its `source` is not ours.
  if (boardPath !== path || text === source) return undefined;
  setSourceText(text);
  onSaved(path, text);
  return true;
}

function copyFieldsIntoElement() {
  if (!editingCard) return;
  editingCard.setAttribute("data-title", titleField().value);
  editingCard.textContent = titleField().value;
  editingCard.setAttribute("data-description", descriptionField().value);
}

// Ctrl+S, and with Shift a copy under a new name that becomes the opened file.
export async function saveShortcut({ copy, askPath, addFile, openFile }) {
  if (isEditorOpen()) copyFieldsIntoElement();
  // When the opened file cannot be written, a copy is the way to keep the
  // edits: it carries the board as shown rather than the last text saved.
  let unsaved = null;
  try {
    await saveDomStateAsSource();
  } catch (error) {
    if (!copy) throw error;
    unsaved = getDomStateAsString();
  }
  if (!copy) return;
  const path = await askPath();
  if (!path) return;
  const text = unsaved ?? source;
  await writeFile(path, text);
  lastWritten.set(path, text);
  await addFile(path);
  await openFile(path);
}

function insideRect(event, rect) {
  return rect.top <= event.clientY && event.clientY <= rect.bottom && rect.left <= event.clientX && event.clientX <= rect.right;
}

// A new list by the nearest list's centre, where the board was double-clicked.
export async function addListAt(clientX) {
  const board = byId("board");
  byId("welcome")?.remove();
  const lists = [...board.children].filter((child) => child.tagName === "SECTION");
  let nearest = null;
  let nearestDistance = 0;
  for (const section of lists) {
    const rect = section.getBoundingClientRect();
    const distance = clientX - (rect.left + rect.width / 2);
    if (nearest === null || Math.abs(distance) < Math.abs(nearestDistance)) {
      nearest = section;
      nearestDistance = distance;
    }
  }
  const created = addList("Nouvelle liste");
  if (nearest !== null) {
    if (nearestDistance > 0) nearest.after(created);
    else nearest.before(created);
  }
  created.scrollIntoView({ block: "nearest", inline: "nearest" });
  openEditCardModal(created.firstElementChild);
  titleField().select();
  await saveDomStateAsSource();
}

export function initEditor(doc) {
  const modal = dialog();

  titleField().addEventListener("input", () => {
    if (!editingCard) return;
    editingCard.setAttribute("data-title", titleField().value);
    editingCard.textContent = titleField().value;
    delayedAutosave();
  });
  descriptionField().addEventListener("input", () => {
    if (!editingCard) return;
    editingCard.setAttribute("data-description", descriptionField().value);
    delayedAutosave();
  });
  for (const field of [titleField(), descriptionField()]) {
    field.addEventListener("blur", () => {
      if (savingOnBlur) saveDomStateAsSource();
    });
  }
  titleField().addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      closeEditor();
    }
  });
  descriptionField().addEventListener("keyup", (event) => {
    if (event.key === "Enter" && event.ctrlKey) closeEditor();
  });

  // The dialog closes on a click outside it, but not when a press inside
  // (a text selection) ends outside.
  modal.addEventListener("mousedown", (event) => {
    clickStartedInsideModal = insideRect(event, modal.getBoundingClientRect());
  });
  modal.addEventListener("mouseup", (event) => {
    if (!insideRect(event, modal.getBoundingClientRect()) && !clickStartedInsideModal) closeEditor();
  });

  // A new card left without a title was never meant to be.
  modal.addEventListener("close", () => {
    const element = editingCard;
    // A card of a board that was redrawn meanwhile is gone already.
    if (element && element.isConnected && element.className === "card" && !element.getAttribute("data-title")) {
      element.remove();
      saveDomStateAsSource();
    }
  });

  doc.addEventListener("click", (event) => {
    const editable = parentWhere(event.target, (element) => element.hasAttribute(EDITABLE));
    if (editable) {
      openEditCardModal(editable);
      return;
    }
    const addCardButton = parentWhere(event.target, (element) => element.classList.contains("addCard"));
    if (addCardButton) {
      const card = makeCardElement("");
      addCardButton.before(card);
      card.focus();
      openEditCardModal(card);
    }
  });

  byId("board").addEventListener("dblclick", (event) => {
    if (event.target !== byId("board") || !boardPath) return;
    addListAt(event.clientX);
  });
}
