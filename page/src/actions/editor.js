// The card editor's listeners: typing into the dialog's fields edits the
// item at once and starts the autosave, leaving a field saves, a new card
// left without a title goes, and the "Add card" button and the double click
// that adds a list. The dialog's session is editorSession.js's.

import { byId, parentWhere } from "../view/dom.js";
import { closeEditor, descriptionField, openEditCardModal, savesOnBlur, titleField } from "../view/editorSession.js";
import { draftEditorSoon } from "../files/drafts.js";
import { delayedAutosave, saveDomStateAsSource } from "../files/save.js";
import { boardPath, editingCard, setEditingCard } from "../rules/state.js";
import { titleOnClose } from "../rules/operations.js";
import {
  ADD_LIST_ID,
  addCardBefore,
  addListAt as addListAtIndex,
  contentOf,
  editElement,
  isEditable,
  removeElement,
  titleOf,
} from "../view/boardView.js";

// Whether the last press on the dialog fell inside its rectangle.
let clickStartedInsideModal = false;

const dialog = () => byId("editorModalWindow");

function insideRect(event, rect) {
  return rect.top <= event.clientY && event.clientY <= rect.bottom && rect.left <= event.clientX && event.clientX <= rect.right;
}

// A new list by the nearest list's centre, where the board was double-clicked.
export async function addListAt(clientX) {
  const board = byId("board");
  byId("welcome")?.remove();
  const lists = [...board.children].filter((child) => child.tagName === "SECTION");
  let nearest = -1;
  let nearestDistance = 0;
  lists.forEach((section, index) => {
    const rect = section.getBoundingClientRect();
    const distance = clientX - (rect.left + rect.width / 2);
    if (nearest < 0 || Math.abs(distance) < Math.abs(nearestDistance)) {
      nearest = index;
      nearestDistance = distance;
    }
  });
  await addListAtPlace(nearest < 0 ? lists.length : nearestDistance > 0 ? nearest + 1 : nearest);
}

// A new list at `index` among the lists, its title ready to be typed over.
export async function addListAtPlace(index) {
  if (!boardPath()) return;
  byId("welcome")?.remove();
  const created = addListAtIndex(index, "Nouvelle liste");
  created.scrollIntoView({ block: "nearest", inline: "nearest" });
  // Focused first, so that the dialog gives the focus back to it.
  created.firstElementChild.focus({ preventScroll: true });
  openEditCardModal(created.firstElementChild);
  titleField().select();
  await saveDomStateAsSource();
}

export function initEditor(doc) {
  listenToFields();
  listenToDialog(dialog());
  listenToClicks(doc);
}

// Typing edits the item at once and starts the autosave; leaving a field
// saves; Enter in the title, or Ctrl+Enter in the description, closes.
function listenToFields() {
  titleField().addEventListener("input", () => {
    const element = editingCard();
    if (!element) return;
    editElement(element, { title: titleField().value });
    delayedAutosave();
    draftEditorSoon();
  });
  descriptionField().addEventListener("input", () => {
    const element = editingCard();
    if (!element) return;
    editElement(element, { description: descriptionField().value });
    delayedAutosave();
    draftEditorSoon();
  });
  for (const field of [titleField(), descriptionField()]) {
    field.addEventListener("blur", () => {
      if (savesOnBlur()) saveDomStateAsSource();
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
}

function listenToDialog(modal) {
  // The dialog closes on a click outside it, but not when a press inside
  // (a text selection) ends outside.
  modal.addEventListener("mousedown", (event) => {
    clickStartedInsideModal = insideRect(event, modal.getBoundingClientRect());
  });
  modal.addEventListener("mouseup", (event) => {
    if (!insideRect(event, modal.getBoundingClientRect()) && !clickStartedInsideModal) closeEditor();
  });

  // A new card left without a title or a description was never meant to
  // be; one with a description takes its first line as its title, so that
  // closing the editor never loses what was typed.
  modal.addEventListener("close", () => {
    const element = editingCard();
    // The notice comes as a task of its own: an undo or a reload may have
    // opened the editor again meanwhile, on an element of its own.
    if (modal.open) return;
    // Versions recorded from here on find the editor closed, and undo
    // leaves it closed for them; nor is an element that may leave the board
    // kept as the one being edited.
    setEditingCard(null);
    // The dialog gives the focus back to what had it before; when nothing
    // had (a list added by a shortcut), the element just edited takes it.
    if ((document.activeElement ?? document.body) === document.body && element?.isConnected) element.focus();
    // A card of a board that was redrawn meanwhile is gone already.
    if (!element || !element.isConnected || element.className !== "card" || titleOf(element)) return;
    const title = titleOnClose(titleOf(element), contentOf(element).description);
    if (title === null) removeElement(element);
    else editElement(element, { title });
    saveDomStateAsSource();
  });
}

// A click on an item opens the editor on it; the "Add list" and "Add card"
// buttons add one, and so does a double click on the board's empty space.
function listenToClicks(doc) {
  doc.addEventListener("click", (event) => {
    const editable = parentWhere(event.target, isEditable);
    if (editable) {
      openEditCardModal(editable);
      return;
    }
    if (event.target.id === ADD_LIST_ID) {
      addListAtPlace(Infinity);
      return;
    }
    const addCardButton = parentWhere(event.target, (element) => element.classList.contains("addCard"));
    if (addCardButton) {
      const card = addCardBefore(addCardButton, "");
      card.focus();
      openEditCardModal(card);
    }
  });

  byId("board").addEventListener("dblclick", (event) => {
    if (event.target !== byId("board") || !boardPath()) return;
    addListAt(event.clientX);
  });
}
