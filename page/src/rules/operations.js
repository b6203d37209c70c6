// The board edit operations' pure parts: colour tags, the delete preview and
// where a paste lands. No DOM here.

import { parseBoard, serializeBoard, trimDescription, WHITESPACE } from "./board.js";

export const colorEmojis = ["\u{1F7E9}", "\u{1F7E8}", "\u{1F7E7}", "\u{1F7E5}", "\u{1F7E6}", "\u{1F7EA}", "\u{1F7EB}", "\u2B1B"];

const isWhitespace = (c) => WHITESPACE.includes(c);

// The colour a key selects from its physical key code ("Digit3", "Numpad3",
// "F3", "Lang1"): its digits read as a number from 1 to 8; null otherwise.
export function colourForKeyCode(code) {
  const digits = String(code ?? "").replace(/[^0-9]/g, "");
  if (digits === "") return null;
  const number = Number.parseInt(digits, 10);
  return number >= 1 && number <= 8 ? colorEmojis[number - 1] : null;
}

// Adds the square, or takes its first occurrence away with the white space
// around it; the title comes back trimmed either way.
export function toggleColour(title, square) {
  const text = title.trim();
  const at = text.indexOf(square);
  if (at < 0) return `${text} ${square}`;
  let start = at;
  while (start > 0 && isWhitespace(text[start - 1])) start--;
  let end = at + square.length;
  while (end < text.length && isWhitespace(text[end])) end++;
  return `${text.slice(0, start)} ${text.slice(end)}`.trim();
}

const PREVIEW_LIMIT = 700;
const PREVIEW_KEEP = 650;

// The confirmation's text: LF runs squeezed, long ones cut to 650 UTF-16
// units without cutting a character in two.
export function deletePreview(fragment) {
  const text = fragment.replace(/\n+/g, "\n");
  if (text.length <= PREVIEW_LIMIT) return text;
  let keep = PREVIEW_KEEP;
  const last = text.charCodeAt(keep - 1);
  if (last >= 0xd800 && last <= 0xdbff) keep--;
  return `${text.slice(0, keep)}\n...`;
}

// What a paste adds: the clipboard text trimmed; a text that is no heading
// becomes a card, its first line the title.
export function pasteAddition(clipboardText) {
  const addition = clipboardText.trim();
  if (addition === "") return "";
  return addition.startsWith("#") ? addition : `### ${addition}`;
}

/**
 * The board text with `addition` directly after the anchor: after card
 * `card` of list `list`, or, when `card` is null, after list `list` and all
 * its cards. Read as if it stood there in the text, so a pasted list splits
 * the list it lands in (the cards after the anchor follow the last pasted
 * list) and pasted cards join the list they land in; lines before the
 * addition's first heading continue the description above them. The pasted
 * items are written by the writing rules, every other item as it was read.
 */
export function textWithPaste(board, anchor, addition) {
  // A bare '##' in front makes the addition's leading lines and cards those
  // of a list, whatever the addition begins with.
  const [lead, ...pastedLists] = parseBoard(`##\n${addition}`).board.lists;
  const fresh = (card) => ({ title: card.title, description: card.description });
  const lists = board.lists.map((list) => ({ ...list, cards: [...list.cards] }));
  const list = lists[anchor.list];
  const at = anchor.card === null ? list.cards.length : anchor.card + 1;
  if (lead.description !== "") {
    const above = at > 0 ? (list.cards[at - 1] = { ...list.cards[at - 1] }) : list;
    const kept = trimDescription(above.description ?? "");
    above.description = kept === "" ? lead.description : `${kept}\n\n${lead.description}`;
  }
  const after = list.cards.splice(at);
  list.cards.push(...lead.cards.map(fresh));
  const added = pastedLists.map((pasted) => ({
    title: pasted.title,
    description: pasted.description,
    cards: pasted.cards.map(fresh),
  }));
  (added.length > 0 ? added[added.length - 1] : list).cards.push(...after);
  lists.splice(anchor.list + 1, 0, ...added);
  return serializeBoard({ ...board, lists });
}

/**
 * The title a card keeps when the editor closes on it: its own, or, when
 * that is empty and its description is not, the description's first line
 * that holds more than white space, trimmed, so that closing the editor
 * never loses a description. Null when both are empty: the card goes.
 */
export function titleOnClose(title, description) {
  if (title !== "") return title;
  const line = String(description ?? "")
    .split("\n")
    .map((text) => text.trim())
    .find((text) => text !== "");
  return line ?? null;
}

const sameItem = (a, b) => a.title === b.title && (a.description ?? "") === (b.description ?? "");

/**
 * The first place, in board order, where board `after` differs from board
 * `before`: `{ list, card }`, card -1 for a list's title and the list's
 * card count for its "Add card" (a card gone from its end); `{ list: -1,
 * card: -1 }` when every list went. Null when they hold the same lists and
 * cards.
 */
export function firstChangedPlace(before, after) {
  const count = Math.max(before.lists.length, after.lists.length);
  for (let l = 0; l < count; l++) {
    const was = before.lists[l];
    const is = after.lists[l];
    if (!is) return after.lists.length > 0 ? { list: after.lists.length - 1, card: -1 } : { list: -1, card: -1 };
    if (!was || !sameItem(was, is)) return { list: l, card: -1 };
    const cards = Math.max(was.cards.length, is.cards.length);
    for (let c = 0; c < cards; c++) {
      const card = is.cards[c];
      if (!card) return { list: l, card: is.cards.length };
      if (!was.cards[c] || !sameItem(was.cards[c], card)) return { list: l, card: c };
    }
  }
  return null;
}
