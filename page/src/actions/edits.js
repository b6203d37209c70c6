// The edit operations on the focused card or list: colour tags, duplicate,
// delete with a preview, copy, cut and paste as Markdown.

import { confirm } from "../host/dialog.js";
import { colourForKeyCode, deletePreview, pasteAddition, textWithPaste, toggleColour } from "../rules/operations.js";
import { saveDomStateAsSource } from "../files/save.js";
import { readText, writeText } from "../host/shell.js";
import { currentBoard } from "../rules/model.js";
import { setSourceText, source } from "../rules/state.js";
import { logStatusEvent } from "../view/status.js";
import { duplicateBefore, editElement, itemOf, markdownOf, removeElement, setSource, titleOf } from "../view/boardView.js";

// What a copy, cut or delete is about: `{ card }` or `{ list }`, the list
// being its section element.
function fragmentOf({ card, list }) {
  const element = card ?? list;
  return element ? markdownOf(element) : "";
}

export async function toggleColourTag(card, code) {
  const square = colourForKeyCode(code);
  if (!square) return;
  editElement(card, { title: toggleColour(titleOf(card), square) });
  await saveDomStateAsSource();
}

export async function duplicateCard(card) {
  duplicateBefore(card);
  await saveDomStateAsSource();
}

export async function duplicateList(section) {
  duplicateBefore(section);
  await saveDomStateAsSource();
}

async function deleteCard(card) {
  let next = card.nextElementSibling;
  while (next?.classList.contains("face")) next = next.nextElementSibling;
  removeElement(card);
  next?.focus();
  await saveDomStateAsSource();
}

async function deleteSection(section) {
  const sibling = section.nextElementSibling?.tagName === "SECTION" ? section.nextElementSibling : section.previousElementSibling;
  const title = sibling?.tagName === "SECTION" ? sibling.querySelector(".list-title") : null;
  removeElement(section);
  title?.focus();
  await saveDomStateAsSource();
}

export async function confirmAndDeleteCard(card, withoutAsking) {
  if (!withoutAsking) {
    const accepted = await confirm(deletePreview(fragmentOf({ card })), {
      title: "Delete card ?",
      kind: "warning",
      okLabel: "Delete",
    });
    if (!accepted) return;
  }
  await deleteCard(card);
}

export async function confirmAndDeleteSection(section) {
  if (itemOf(section)?.cards.length > 0) {
    const accepted = await confirm(deletePreview(fragmentOf({ list: section })), {
      title: "Delete list",
      kind: "warning",
      okLabel: "Delete",
    });
    if (!accepted) return;
  }
  await deleteSection(section);
}

export async function copyOrCut(target, cut) {
  await writeText(fragmentOf(target));
  if (!cut) {
    logStatusEvent("Content copied as markdown");
    return;
  }
  if (target.card) await deleteCard(target.card);
  else await deleteSection(target.list);
  logStatusEvent("Content cut as markdown");
}

// The pasted Markdown goes directly after the focused card, or after the
// focused list with all its cards, and is saved like any other change.
export async function paste(target) {
  let text;
  let before;
  try {
    const addition = pasteAddition(await readText());
    const section = target.card ? target.card.closest("section") : target.list;
    if (!section || !section.isConnected) throw new Error("no card or list has the focus");
    if (addition === "") {
      logStatusEvent("Nothing to paste");
      return;
    }
    const board = currentBoard();
    const list = board.lists.indexOf(itemOf(section));
    const card = target.card ? board.lists[list].cards.indexOf(itemOf(target.card)) : null;
    before = source();
    text = textWithPaste(board, { list, card }, addition);
    console.debug("newSource", addition.length, text.length, before.length);
  } catch (error) {
    console.error(error);
    logStatusEvent("Nothing to paste");
    return;
  }
  await setSource(text);
  // The board changed; `source` still names the text before the paste
  // until the save finds the difference and records it.
  setSourceText(before);
  // The pasted cards are on the board from here on: a save that fails says
  // so ("Not saved: ..."), like every other save, and the next one writes
  // them.
  const changed = await saveDomStateAsSource();
  logStatusEvent(changed ? "Markdown paste applied" : "Nothing to paste");
}
