// The screen as saving, following another program's change and the drafts
// see it (files/screen.js): the board, the editor, the focus and the status
// line, answered from the view. The composition root hands it down.

import * as model from "../rules/model.js";
import { editingCard } from "../rules/state.js";
import { addCardBefore, editElement, elementOf, itemOf, setSource } from "./boardView.js";
import { askToClose } from "./closeQuestion.js";
import { cssPath } from "./dom.js";
import * as editor from "./editorSession.js";
import { logStatusEvent } from "./status.js";
import { markUnsaved } from "./tabMarks.js";

// Where an element stands on the board, as the model's `placeOf` says:
// `{ list, card }`, card -1 for a list's title; null off the board.
function placeOf(element) {
  const item = element?.isConnected ? itemOf(element) : undefined;
  return item ? model.placeOf(item) : null;
}

function elementAt(place) {
  if (!place) return null;
  const element = elementOf(model.itemAt(place));
  return place.card < 0 ? (element?.querySelector(":scope > .list-title") ?? null) : (element ?? null);
}

// A draft's fields on the board read again: on the item they were typed
// into, or on a new card where the draft's card stood.
function putFieldsBack(placed, { title, description }) {
  if (placed.action === "edit") {
    editElement(elementOf(placed.item), { title, description });
  } else if (placed.action === "add") {
    const section = elementOf(placed.list);
    const anchor = elementOf(placed.list.cards[placed.index]) ?? section?.querySelector(":scope > .addCard");
    if (anchor) editElement(addCardBefore(anchor, title), { description });
  }
}

export const boardScreen = {
  say: (text, type) => logStatusEvent(text, type),
  draw: (text) => setSource(text),
  dragging: () => document.querySelector(".dragged") !== null,
  editorPlace: () => placeOf(editingCard()),
  focusedPlace: () => placeOf(document.activeElement),
  followEditorTo(place) {
    const element = elementAt(place);
    if (element) editor.followEditedElement(element);
  },
  focusPlace: (place) => elementAt(place)?.focus(),
  isEditorOpen: editor.isEditorOpen,
  editorOnBoard: () => editingCard()?.isConnected === true,
  closeEditorWithoutSaving: editor.closeEditorWithoutSaving,
  applyEditorFields: editor.applyEditorFields,
  editorFieldsNow: editor.editorFieldsNow,
  noteEditorSaved: editor.noteEditorSaved,
  editorDraft: editor.editorDraft,
  putFieldsBack,
  boardUnsaved: markUnsaved,
  whereNow: () => ({
    editing: cssPath(editingCard()?.isConnected ? editingCard() : null),
    focused: cssPath(document.activeElement ?? document.body),
  }),
  askToClose,
};
