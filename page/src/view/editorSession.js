// The editor dialog's session: which card or list title it is open on, what
// its fields opened with, and how it opens, follows its item through a
// redraw, puts its fields into the board and closes. Its listeners (typing,
// leaving a field, closing) are editor.js's, which saves; nothing here does.

import { byId } from "./dom.js";
import { placeOf } from "../rules/model.js";
import { editingCard, setEditingCard } from "../rules/state.js";
import { contentOf, editElement, itemOf } from "./boardView.js";

const dialog = () => byId("editorModalWindow");
export const titleField = () => byId("editorModalWindow_title");
export const descriptionField = () => byId("editorModalWindow_desc");

export function isEditorOpen() {
  return dialog().open;
}

// The fields' values as the editor opened: a text area turns every CRLF
// into LF, so a description of a CRLF file reads back different from the
// item's even when nobody typed.
let openedWith = { title: "", description: "" };
// What the file holds of the edited item since a save carried the fields
// into it; null until then. A draft of the fields names the item by this.
let savedFields = null;

export function openEditCardModal(element) {
  const { title, description } = contentOf(element);
  titleField().value = title;
  descriptionField().value = description ?? "";
  openedWith = { title: titleField().value, description: descriptionField().value };
  savedFields = null;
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
// merge wins for that item, so the item holds it too); a field they left
// shows the item's text, which may be the other program's.
export function followEditedElement(element) {
  setEditingCard(element);
  // The file holds the other program's text now, and the merge's writes
  // carry the fields from here on.
  savedFields = null;
  const { title, description } = contentOf(element);
  // Compared as the fields give them back: a text area turns CRLFs into LFs.
  if (titleField().value === openedWith.title) {
    titleField().value = title;
    openedWith = { ...openedWith, title: titleField().value };
  }
  if (descriptionField().value === openedWith.description) {
    descriptionField().value = description ?? "";
    openedWith = { ...openedWith, description: descriptionField().value };
  }
}

export function closeEditor() {
  if (dialog().open) dialog().close();
}

// While false, leaving a field does not save: the board is about to be
// replaced (undo, a reload) and must not be written over what replaces it.
let savingOnBlur = true;
export const savesOnBlur = () => savingOnBlur;

export function closeEditorWithoutSaving() {
  savingOnBlur = false;
  try {
    closeEditor();
  } finally {
    savingOnBlur = true;
  }
}

// The fields' values into the edited item, as typing puts them there; a
// field nobody changed leaves the item as it is, so an unedited card is
// still written as it was read.
export function applyEditorFields() {
  const element = editingCard();
  if (!element) return;
  if (titleField().value !== openedWith.title) editElement(element, { title: titleField().value });
  if (descriptionField().value !== openedWith.description) editElement(element, { description: descriptionField().value });
}

// The edited item's fields as a save about to be sent carries them; for
// `noteEditorSaved` once that save has landed.
export function editorFieldsNow() {
  const element = editingCard();
  if (!element || !isEditorOpen()) return null;
  return { element, title: titleField().value, description: descriptionField().value };
}

export function noteEditorSaved(fields) {
  if (fields && editingCard() === fields.element) savedFields = { title: fields.title, description: fields.description };
}

/**
 * What a draft needs to put the open editor's typing back on the board
 * read again from its file: where the item stands, what the file holds of
 * it (null for a card no save has carried yet), and the fields. Null when
 * there is nothing the file lacks.
 */
export function editorDraft() {
  const fields = editorFieldsNow();
  const item = fields && itemOf(fields.element);
  const place = item ? placeOf(item) : null;
  if (!place) return null;
  const isNew = typeof item.raw !== "string" && savedFields === null;
  const was = savedFields ?? (isNew ? null : openedWith);
  const { title, description } = fields;
  if (was ? was.title === title && was.description === description : title === "" && description === "") return null;
  return { place, was, title, description };
}
