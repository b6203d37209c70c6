// The card editor: the modal dialog with a title and a description field
// on a card or a list title, the "Add card" button, and the double click
// that adds a list. Typing changes the element at once; saving is save.js's.

import { byId, parentWhere } from "./dom.js";
import { delayedAutosave, saveDomStateAsSource } from "./save.js";
import { boardPath, editingCard, setEditingCard } from "./state.js";
import { addList, makeCardElement } from "./view.js";

const EDITABLE = "data-is-text-and-title-editable";

// Whether the last press on the dialog fell inside its rectangle.
let clickStartedInsideModal = false;

const dialog = () => byId("editorModalWindow");
const titleField = () => byId("editorModalWindow_title");
const descriptionField = () => byId("editorModalWindow_desc");

export function isEditorOpen() {
  return dialog().open;
}

// The fields' values as the editor opened: a text area turns every CRLF
// into LF, so a description of a CRLF file reads back different from the
// element's even when nobody typed.
let openedWith = { title: "", description: "" };

export function openEditCardModal(element) {
  titleField().value = element.getAttribute("data-title") ?? "";
  descriptionField().value = element.getAttribute("data-description") ?? "";
  openedWith = { title: titleField().value, description: descriptionField().value };
  setEditingCard(element);
  dialog().setAttribute("aria-label", element.classList.contains("list-title") ? "Edit list" : "Edit card");
  if (!dialog().open) dialog().showModal();
  titleField().focus();
  // Typing goes on after the title, not in front of it.
  const end = titleField().value.length;
  titleField().setSelectionRange(end, end);
}

// The board was redrawn under the open editor (another program's change came
// in): the editor goes on with `element`, the edited item at its new place.
// A field the user changed keeps what they typed (the board's side of a
// merge wins for that item, so the element holds it too); a field they left
// shows the element's text, which may be the other program's.
export function followEditedElement(element) {
  setEditingCard(element);
  // Compared as the fields give them back: a text area turns CRLFs into LFs.
  if (titleField().value === openedWith.title) {
    titleField().value = element.getAttribute("data-title") ?? "";
    openedWith = { ...openedWith, title: titleField().value };
  }
  if (descriptionField().value === openedWith.description) {
    descriptionField().value = element.getAttribute("data-description") ?? "";
    openedWith = { ...openedWith, description: descriptionField().value };
  }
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

// The fields' values into the edited element, as typing puts them there;
// a field nobody changed leaves the element as it is, so an unedited card
// is still written as it was read.
export function applyEditorFields() {
  const element = editingCard();
  if (!element) return;
  if (titleField().value !== openedWith.title) {
    element.setAttribute("data-title", titleField().value);
    element.textContent = titleField().value;
  }
  if (descriptionField().value !== openedWith.description) {
    element.setAttribute("data-description", descriptionField().value);
  }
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
    const element = editingCard();
    if (!element) return;
    element.setAttribute("data-title", titleField().value);
    element.textContent = titleField().value;
    delayedAutosave();
  });
  descriptionField().addEventListener("input", () => {
    const element = editingCard();
    if (!element) return;
    element.setAttribute("data-description", descriptionField().value);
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
    const element = editingCard();
    // The notice comes as a task of its own: an undo or a reload may have
    // opened the editor again meanwhile, on an element of its own.
    if (modal.open) return;
    // Versions recorded from here on find the editor closed, and undo
    // leaves it closed for them; nor is an element that may leave the board
    // kept as the one being edited.
    setEditingCard(null);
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
    if (event.target !== byId("board") || !boardPath()) return;
    addListAt(event.clientX);
  });
}
