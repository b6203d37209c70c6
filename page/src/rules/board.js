// Reading and writing a board: "## " lines open lists, "### " lines open
// cards, everything before the first list is the header, every other line
// belongs to the description of the list or card above it. Lines inside a
// fenced code block never open anything.
//
// A save must change only what the user changed. So reading keeps, for the
// header and for every list and card, the exact slice of text it came from
// (its `raw`), and writing puts that slice back, byte for byte, for every
// item whose title and description are still the ones read from it, wherever
// it now stands. Only items that were edited or are new go through the
// writing rules (heading, blank line, trimmed description, blank line, with
// blank-line runs collapsed outside code fences).
//
// The model, and how a caller keeps it:
//
//   board = { header, lists, lineEnd, endsWithLineEnd }
//     header           the text before the first list, exactly as read
//     lineEnd          "\n" or "\r\n": the file's line end, used for every
//                      line the writing rules produce (the majority of the
//                      file's line ends; LF on a tie)
//     endsWithLineEnd  false when the text did not end with a line end; an
//                      edited or new item that ends up last then gets none
//   list  = { title, description, cards, raw, rawDescription }
//   card  = { title, description, raw, rawDescription }
//     raw              the item's exact source slice: a list's heading line
//                      and description (not its cards), a card's heading line
//                      and description, up to the next heading or the end
//     rawDescription   the description read from that slice (its title is
//                      read again from the slice's heading line when needed)
//
// Titles never hold the CR of a CRLF line end. A description is its lines as
// they stand in the file, from the first non-empty one to the last, CRLFs
// between them included (converting them would cost a large CRLF board more
// than the rest of its reading) and without the last line's line end; the
// writing rules end every line they write with the file's line end.
//
// An item is written from `raw` exactly when `isUnchanged(item)`: it carries
// the `raw` and `rawDescription` that reading gave it, its description is
// still `rawDescription` and its title still the one on the slice's heading
// line. So a caller that builds the model from elsewhere (the page builds it
// from the board's elements) keeps each element's `raw` and `rawDescription`
// from the item it was drawn from and sets title and description from what
// the element holds now: an edit shows by itself. An item without `raw`
// (added, or one to be rewritten on purpose: `withoutRaw`) is written by the
// rules. The header, `lineEnd` and `endsWithLineEnd` are copied from the
// board that was read. With every item unchanged, `serializeBoard` gives back
// the text it was read from, character for character, so comparing the
// written text with the text last read tells whether anything needs writing.
//
// (Two plain fields rather than one record object per item: on a board of
// 100,000 cards the extra objects made V8's young-generation collections
// several times as costly as the rest of the reading.)

// Boards can be large (tens of thousands of cards, megabytes of text), so the
// reader walks the text once with indexOf and character-code tests and cuts
// descriptions out as slices instead of gluing them together line by line;
// the writer collapses blank lines piece by piece in linear time (no
// backtracking regular expression) and joins its output in batches.
// The reader makes its lists, cards and board in its own loop, not in
// helpers that run only a few times a read: V8 rebuilt the objects' shapes
// while the first reads ran, and those ran slower.

import { endsInHtmlBlock, findFences, findHidingBlocks } from "./blocks.js";

export { endsInHtmlBlock, findFences, findHidingBlocks, mayHideHeadings } from "./blocks.js";

// The characters that trimming and blank-line collapsing treat as white space.
// This is exactly the set that ECMAScript's String.prototype.trim and the \s
// regular-expression class use, which the tests check character by character.
export const WHITESPACE =
  "\u0009\u000A\u000B\u000C\u000D\u0020\u00A0\u1680" +
  "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A" +
  "\u2028\u2029\u202F\u205F\u3000\uFEFF";

const LF = 10;
const CR = 13;
const SPACE = 32;
const HASH = 35;

// The same set as a table by character code, for the hot loops.
const IS_WHITESPACE = new Uint8Array(0x10000);
for (let i = 0; i < WHITESPACE.length; i++) IS_WHITESPACE[WHITESPACE.charCodeAt(i)] = 1;

const isWhitespaceCode = (c) => IS_WHITESPACE[c] === 1;

function onlyWhitespace(text, from, to) {
  for (let i = from; i < to; i++) {
    if (!isWhitespaceCode(text.charCodeAt(i))) return false;
  }
  return true;
}

/**
 * A description as the writing rules put it: without the blank lines at its
 * start, and without the white space at its end. The first line keeps its
 * indentation: "  * one" is a nested list item, "    x" a code block.
 */
export function trimDescription(description) {
  const n = description.length;
  if (n === 0) return "";
  const firstCode = description.charCodeAt(0);
  if (!isWhitespaceCode(firstCode) && !isWhitespaceCode(description.charCodeAt(n - 1))) return description;
  let first = 0;
  while (first < n && isWhitespaceCode(description.charCodeAt(first))) first++;
  if (first === n) return "";
  const lineStart = first === 0 ? 0 : description.lastIndexOf("\n", first - 1) + 1;
  let end = n;
  while (isWhitespaceCode(description.charCodeAt(end - 1))) end--;
  return description.slice(lineStart, end);
}

// ---------------------------------------------------------------------------
// Reading.

// The end of a title: the line's end without the CRs before it.
function titleEnd(text, from, end) {
  while (end > from && text.charCodeAt(end - 1) === CR) end--;
  return end;
}

// Ends the current item at `to`: its description, and its source slice with
// the description read from it. (A function of its own, not a closure:
// variables a closure captures live on the heap, which slows the reader's
// loop down.)
function finishItem(text, list, card, itemStart, to, descStart, descEnd, sawDescriptionLine) {
  let description = descStart >= 0 ? text.slice(descStart, descEnd) : "";
  const item = card !== null ? card : list;
  // A card whose heading was directly followed by another heading (or the
  // end) has no description at all, which the reload matching relies on.
  if (card !== null && !sawDescriptionLine) description = undefined;
  item.description = description;
  item.raw = text.slice(itemStart, to);
  item.rawDescription = description;
}

// Where the title of the heading that `text` has from `pos` to `end`
// begins (`end` for an empty title), or -1 when the line opens nothing. A
// line opens a list with "## ", and inside a list, a card with "### ".
function headingTitle(text, pos, end, inList) {
  const n = end - pos;
  if (n < 2 || text.charCodeAt(pos) !== HASH || text.charCodeAt(pos + 1) !== HASH) return -1;
  if (n >= 3 && text.charCodeAt(pos + 2) === SPACE) return pos + 3;
  // '##' with nothing but white space after it is what the writer makes
  // of a list whose title was emptied; it must come back as that list.
  if (onlyWhitespace(text, pos + 2, end)) return end;
  if (!inList || text.charCodeAt(pos + 2) !== HASH) return -1;
  if (n >= 4 && text.charCodeAt(pos + 3) === SPACE) return pos + 4;
  return onlyWhitespace(text, pos + 3, end) ? end : -1;
}

/**
 * Reads a board text. Never fails: every string is a board.
 * Returns { board, title } where title is the board title (undefined when
 * the header names none). The board's shape is described at the top.
 */
export function parseBoard(text) {
  const length = text.length;
  const lists = [];
  let list = null;
  let card = null;
  // Where the current list's or card's text began.
  let itemStart = 0;
  let headerEnd = -1;
  // Where the last "# " line of the header begins its title.
  let titleStart = -1;
  // The current description is one slice of the text: from the first
  // non-empty line after the heading to the end of the last line so far,
  // without the CR of that line's CRLF.
  let descStart = -1;
  let descEnd = -1;
  let sawDescriptionLine = false;
  // How many more CRLF line ends than LF ones.
  let crlfLead = 0;
  // The lines of a fenced or HTML block are description (or header) text,
  // whatever they hold: up to `hiddenEnd`, the end of the last block met.
  const hidden = findHidingBlocks(text);
  hidden.push(-1);
  let nextHidden = 0;
  let hiddenEnd = -1;

  let pos = 0;
  for (;;) {
    let end = text.indexOf("\n", pos);
    if (end === -1) end = length;
    const n = end - pos;
    // The line without the CR of its CRLF.
    const crlf = end < length && n > 0 && text.charCodeAt(end - 1) === CR;
    if (crlf) crlfLead++;
    else if (end < length) crlfLead--;
    if (pos === hidden[nextHidden]) {
      hiddenEnd = hidden[nextHidden + 1];
      nextHidden += 2;
    }
    const titleFrom = pos > hiddenEnd ? headingTitle(text, pos, end, list !== null) : -1;

    if (titleFrom >= 0) {
      // Before the first list, only a list can open.
      if (list === null) headerEnd = pos;
      else finishItem(text, list, card, itemStart, pos, descStart, descEnd, sawDescriptionLine);
      itemStart = pos;
      descStart = -1;
      sawDescriptionLine = false;
      const title = text.slice(titleFrom, titleEnd(text, titleFrom, end));
      if (text.charCodeAt(pos + 2) !== HASH) {
        list = { title, description: "", cards: [], raw: undefined, rawDescription: undefined };
        lists.push(list);
        card = null;
      } else {
        card = { title, description: undefined, raw: undefined, rawDescription: undefined };
        list.cards.push(card);
      }
    } else if (list === null) {
      if (pos > hiddenEnd && text.startsWith("# ", pos)) titleStart = pos + 2;
    } else {
      // Description lines are kept whole: a '#### Steps' the user typed stays
      // '#### Steps'. Empty lines before the first non-empty one are dropped.
      sawDescriptionLine = true;
      if (descStart < 0 && n > (crlf ? 1 : 0)) descStart = pos;
      if (descStart >= 0) descEnd = crlf ? end - 1 : end;
    }

    if (end === length) break;
    pos = end + 1;
  }
  if (list !== null) finishItem(text, list, card, itemStart, length, descStart, descEnd, sawDescriptionLine);
  const board = {
    header: headerEnd >= 0 ? text.slice(0, headerEnd) : text,
    lists,
    lineEnd: crlfLead > 0 ? "\r\n" : "\n",
    endsWithLineEnd: length === 0 || text.charCodeAt(length - 1) === LF,
  };
  return { board, title: boardTitle(text, titleStart) };
}

// The title on the header's "# " line whose title begins at `titleStart`,
// without the CRs at its end; undefined for none.
function boardTitle(text, titleStart) {
  if (titleStart < 0) return undefined;
  let end = text.indexOf("\n", titleStart);
  if (end === -1) end = text.length;
  return text.slice(titleStart, titleEnd(text, titleStart, end));
}

// Whether the heading line that begins `raw` ("## " or "### ", or the
// marker alone for an empty title) reads as `title`, compared in place.
function headingReads(raw, title) {
  const marker = raw.charCodeAt(2) === HASH ? 3 : 2;
  let end = raw.indexOf("\n");
  if (end === -1) end = raw.length;
  while (end > marker && raw.charCodeAt(end - 1) === CR) end--;
  const start = raw.charCodeAt(marker) === SPACE && marker < end ? marker + 1 : end;
  return end - start === title.length && raw.startsWith(title, start);
}

/**
 * Whether an item will be written back from its source slice: it carries
 * the `raw` reading gave it, and its title and description are still the
 * ones read from it.
 */
export function isUnchanged(item) {
  const raw = item.raw;
  return (
    typeof raw === "string" &&
    item.description === item.rawDescription &&
    typeof item.title === "string" &&
    headingReads(raw, item.title)
  );
}

/**
 * The same board with every item's `raw` left out, so that writing it
 * rewrites every list and card by the writing rules (the header stays as it
 * is).
 */
export function withoutRaw(board) {
  return {
    ...board,
    lists: board.lists.map((list) => ({
      title: list.title,
      description: list.description,
      cards: list.cards.map((card) => ({ title: card.title, description: card.description })),
    })),
  };
}

// ---------------------------------------------------------------------------
// Writing.

/**
 * Replaces every maximal run of white space that holds two or more LFs, from
 * its first character through its last LF, by exactly two LFs. White space
 * after the last LF of a run (the next line's indentation) stays.
 */
export function collapseBlankLines(text) {
  const length = text.length;
  const pieces = [];
  let copied = 0;
  // Every white-space run that ends before `scanned` has been dealt with, and
  // the character at `scanned` (if any) is not white space, so looking back
  // from an LF never has to go past it.
  let scanned = 0;
  for (;;) {
    const lf = text.indexOf("\n", scanned);
    if (lf === -1) break;
    let start = lf;
    while (start > scanned && isWhitespaceCode(text.charCodeAt(start - 1))) start--;
    let lastLf = lf;
    let lfCount = 1;
    let i = lf + 1;
    for (; i < length; i++) {
      const c = text.charCodeAt(i);
      if (c === LF) {
        lfCount++;
        lastLf = i;
      } else if (!isWhitespaceCode(c)) {
        break;
      }
    }
    if (lfCount >= 2) {
      pieces.push(text.slice(copied, start), "\n\n");
      copied = lastLf + 1;
    }
    scanned = i;
  }
  if (copied === 0) return text;
  pieces.push(text.slice(copied));
  return pieces.join("");
}

// Collapses blank lines like `collapseBlankLines`, but not inside fenced
// code blocks: there every line stays as it is.
function collapseOutsideFences(text) {
  const fences = findFences(text);
  if (fences.length === 0) return collapseBlankLines(text);
  const pieces = [];
  let copied = 0;
  for (let i = 0; i < fences.length; i += 2) {
    pieces.push(collapseBlankLines(text.slice(copied, fences[i])), text.slice(fences[i], fences[i + 1]));
    copied = fences[i + 1];
  }
  pieces.push(collapseBlankLines(text.slice(copied)));
  return pieces.join("");
}

// The fragments, unlike the saved text, are not collapsed.
function pushCard(out, card) {
  const description = card.description;
  out.push("### ", card.title, "\n\n", description == null ? "" : trimDescription(description), "\n\n");
}

function pushList(out, list) {
  out.push("## ", list.title, "\n\n", trimDescription(list.description), "\n\n");
  const cards = list.cards;
  for (let i = 0; i < cards.length; i++) pushCard(out, cards[i]);
}

// Lines the rules write end with the file's line end, whatever CRs stood
// before their LF (CommonMark reads a CR as a line end too).
function withLineEnds(text, eol) {
  if (eol === "\n") return text.indexOf("\r\n") === -1 ? text : text.replace(/\r+\n/g, "\n");
  return text.indexOf("\n") === -1 ? text : text.replace(/\r*\n/g, "\r\n");
}

// A written heading loses its trailing white space (in the whole-text
// collapse it always met the blank line after it), so an empty title leaves
// '##' or '###' alone.
function pushHeading(out, marker, title, eol) {
  const n = title.length;
  if (n > 0 && !isWhitespaceCode(title.charCodeAt(n - 1)) && title.indexOf("\n") === -1) {
    out.push(marker, title, eol, eol);
    return;
  }
  let line = (marker + title).trimEnd();
  if (line.indexOf("\n") !== -1) line = withLineEnds(collapseBlankLines(line), eol);
  out.push(line, eol, eol);
}

function pushDescription(out, description, eol) {
  if (description == null) return;
  const trimmed = trimDescription(description);
  if (trimmed === "") return;
  out.push(withLineEnds(collapseOutsideFences(trimmed), eol), eol, eol);
}

/** One card as Markdown, as copied, dragged or pasted. Not collapsed. */
export function getCardAsMarkdown(card) {
  const out = [];
  pushCard(out, card);
  return out.join("");
}

/** One list with all its cards as Markdown. Not collapsed. */
export function getSectionAsMarkdown(list) {
  const out = [];
  pushList(out, list);
  return out.join("");
}

// Joining millions of small pieces in one array is several times slower than
// joining them in batches and then joining the batches.
const BATCH = 4096;

// How the last piece written ends: at a line start, in a header line without
// its line end, or in an item's last line without its line end (only the
// item that ended a text without a final line end can).
const AT_LINE_START = 0;
const OPEN_HEADER = 1;
const OPEN_ITEM = 2;
// A slice that ends in an HTML block which the next line would continue.
const OPEN_HTML = 3;

/**
 * The whole board as the text to be saved: the header as it is, then every
 * list and card, each from its source slice when unchanged (`isUnchanged`)
 * and by the writing rules otherwise.
 */
export function serializeBoard(board) {
  const eol = board.lineEnd === "\r\n" ? "\r\n" : "\n";
  const batches = [];
  const header = board.header ?? "";
  let out = [header];
  let open = header !== "" && header.charCodeAt(header.length - 1) !== LF ? OPEN_HEADER : AT_LINE_START;
  let lastWritten = false;

  const push = (item, marker) => {
    // A slice that ended the text without a line end gets one, and the blank
    // line the writing rules put after every description; the header gets
    // only the line end, as the first list follows it directly.
    if (open !== AT_LINE_START) out.push(open === OPEN_ITEM ? eol + eol : eol);
    if (isUnchanged(item)) {
      const slice = item.raw;
      out.push(slice);
      open =
        slice !== "" && slice.charCodeAt(slice.length - 1) !== LF
          ? OPEN_ITEM
          : endsInHtmlBlock(slice)
            ? OPEN_HTML
            : AT_LINE_START;
      lastWritten = false;
    } else {
      pushHeading(out, marker, item.title, eol);
      pushDescription(out, item.description, eol);
      open = AT_LINE_START;
      lastWritten = true;
    }
  };

  const lists = board.lists;
  for (let i = 0; i < lists.length; i++) {
    const list = lists[i];
    push(list, "## ");
    const cards = list.cards;
    for (let j = 0; j < cards.length; j++) {
      push(cards[j], "### ");
      if (out.length >= BATCH) {
        batches.push(out.join(""));
        out = [];
      }
    }
    if (out.length >= BATCH) {
      batches.push(out.join(""));
      out = [];
    }
  }
  let text;
  if (batches.length === 0) {
    text = out.join("");
  } else {
    batches.push(out.join(""));
    text = batches.join("");
  }
  // A file that ended without a line end keeps ending so, also when the item
  // now last was written by the rules.
  if (lastWritten && board.endsWithLineEnd === false) {
    let end = text.length;
    while (end > 0 && (text.charCodeAt(end - 1) === LF || text.charCodeAt(end - 1) === CR)) end--;
    text = text.slice(0, end);
  }
  return text;
}

/**
 * The name of a file's tab: its first line outside code fences that begins
 * with "# ", without those two characters and trimmed (a CRLF's CR with
 * them); the file name when there is none or it is empty.
 */
export function tabNameFor(path, text) {
  const fences = findHidingBlocks(text);
  let fence = 0;
  let pos = 0;
  for (;;) {
    while (fence < fences.length && fences[fence + 1] < pos) fence += 2;
    if (fence < fences.length && fences[fence] === pos) {
      pos = fences[fence + 1] + 1;
      if (pos > text.length) break;
      continue;
    }
    let end = text.indexOf("\n", pos);
    if (end === -1) end = text.length;
    if (text.charCodeAt(pos) === HASH && text.charCodeAt(pos + 1) === SPACE) {
      const name = text.slice(pos + 2, end).trim();
      if (name !== "") return name;
      break;
    }
    if (end === text.length) break;
    pos = end + 1;
  }
  return path.slice(path.lastIndexOf("/") + 1);
}
