// The edit operations on the focused card or list: colour tags, duplicate,
// delete with a preview, copy, cut and paste as Markdown.

import { getCardAsMarkdown, getSectionAsMarkdown } from "./board.js";
import { colourForKeyCode, deletePreview, pasteAddition, textWithPaste, toggleColour } from "./operations.js";
import { getBoardFromDom, setSource, setSourceText, source } from "./view.js";
import { saveDomStateAsSource } from "./editor.js";
import { logStatusEvent } from "./status.js";

let services = {
  confirm: async () => false,
  readText: async () => "",
  writeText: async () => {},
};

export function setEditServices(handlers) {
  services = { ...services, ...handlers };
}

const cardModel = (card) => ({
  title: card.getAttribute("data-title") ?? "",
  description: card.getAttribute("data-description") ?? undefined,
});

const listModel = (section) => {
  const titleButton = section.querySelector(".list-title");
  return {
    title: titleButton?.getAttribute("data-title") ?? "",
    description: titleButton?.getAttribute("data-description") ?? "",
    cards: [...section.querySelectorAll(".card")].map(cardModel),
  };
};

export function fragmentOf({ card, list }) {
  if (card) return getCardAsMarkdown(cardModel(card));
  if (list) return getSectionAsMarkdown(listModel(list));
  return "";
}

export async function toggleColourTag(card, code) {
  const square = colourForKeyCode(code);
  if (!square) return;
  const title = toggleColour(card.getAttribute("data-title") ?? "", square);
  card.setAttribute("data-title", title);
  card.textContent = title;
  await saveDomStateAsSource();
}

export async function duplicateCard(card) {
  card.before(card.cloneNode(true));
  await saveDomStateAsSource();
}

export async function duplicateList(section) {
  section.before(section.cloneNode(true));
  await saveDomStateAsSource();
}

export async function deleteCard(card) {
  const next = card.nextElementSibling;
  card.remove();
  next?.focus();
  await saveDomStateAsSource();
}

export async function deleteSection(section) {
  const sibling = section.nextElementSibling?.tagName === "SECTION" ? section.nextElementSibling : section.previousElementSibling;
  const title = sibling?.tagName === "SECTION" ? sibling.querySelector(".list-title") : null;
  section.remove();
  title?.focus();
  await saveDomStateAsSource();
}

export async function confirmAndDeleteCard(card, withoutAsking) {
  if (!withoutAsking) {
    const accepted = await services.confirm(deletePreview(fragmentOf({ card })), {
      title: "Delete card ?",
      kind: "warning",
      okLabel: "Delete",
    });
    if (!accepted) return;
  }
  await deleteCard(card);
}

export async function confirmAndDeleteSection(section) {
  if (section.querySelector(".card")) {
    const accepted = await services.confirm(deletePreview(fragmentOf({ list: section })), {
      title: "Delete list",
      kind: "warning",
      okLabel: "Delete",
    });
    if (!accepted) return;
  }
  await deleteSection(section);
}

export async function copyOrCut(target, cut) {
  await services.writeText(fragmentOf(target));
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
  try {
    const addition = pasteAddition(await services.readText());
    const section = target.card ? target.card.closest("section") : target.list;
    if (!section || !section.isConnected) throw new Error("no card or list has the focus");
    if (addition === "") {
      logStatusEvent("Nothing to paste");
      return;
    }
    const sections = [...document.querySelectorAll("#board > section")];
    const list = sections.indexOf(section);
    const card = target.card ? [...section.querySelectorAll(".card")].indexOf(target.card) : null;
    const board = getBoardFromDom();
    const before = source;
    const text = textWithPaste(board, { list, card }, addition);
    console.debug("newSource", addition.length, text.length, before.length);
    await setSource(text);
    // The board changed; `source` still names the text before the paste
    // until the save finds the difference and records it.
    setSourceText(before);
    const changed = await saveDomStateAsSource();
    logStatusEvent(changed ? "Markdown paste applied" : "Nothing to paste");
  } catch (error) {
    console.error(error);
    logStatusEvent("Nothing to paste");
  }
}
