// Reading and writing a board: "## " lines open lists, "### " lines open
// cards, everything before the first list is the header, every other line
// belongs to the description of the list or card above it.
//
// Boards can be large (tens of thousands of cards, megabytes of text), so the
// reader walks the text once with indexOf and character-code tests and cuts
// descriptions out as slices instead of gluing them together line by line;
// the writer collapses blank lines piece by piece in linear time (no
// backtracking regular expression) and joins its output in batches.

// The characters that trimming and blank-line collapsing treat as white space.
// This is exactly the set that ECMAScript's String.prototype.trim and the \s
// regular-expression class use, which the tests check character by character.
export const WHITESPACE =
  "\u0009\u000A\u000B\u000C\u000D\u0020\u00A0\u1680" +
  "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A" +
  "\u2028\u2029\u202F\u205F\u3000\uFEFF";

const LF = 10;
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

function finishDescription(text, list, card, descStart, descEnd, sawDescriptionLine) {
  const description = descStart >= 0 ? text.slice(descStart, descEnd) : "";
  if (card !== null) {
    // A card whose heading was directly followed by another heading (or the
    // end) has no description at all, which the reload matching relies on.
    card.description = sawDescriptionLine ? description : undefined;
  } else {
    list.description = description;
  }
}

/**
 * Reads a board text. Never fails: every string is a board.
 * Returns { board: { header, lists }, title } where title is the board title
 * (undefined when the header names none).
 */
export function parseBoard(text) {
  const length = text.length;
  const lists = [];
  let list = null;
  let card = null;
  let headerEnd = -1;
  let titleStart = -1;
  let titleEnd = -1;
  // The current description is one slice of the text: from the first
  // non-empty line after the heading to the end of the last line so far.
  let descStart = -1;
  let descEnd = -1;
  let sawDescriptionLine = false;

  let pos = 0;
  for (;;) {
    let end = text.indexOf("\n", pos);
    if (end === -1) end = length;
    const n = end - pos;

    // 2 opens a list, 3 a card; titleFrom is where the title begins.
    let heading = 0;
    let titleFrom = end;
    if (n >= 2 && text.charCodeAt(pos) === HASH && text.charCodeAt(pos + 1) === HASH) {
      if (n >= 3 && text.charCodeAt(pos + 2) === SPACE) {
        heading = 2;
        titleFrom = pos + 3;
      } else if (onlyWhitespace(text, pos + 2, end)) {
        // '##' with nothing but white space after it is what the writer makes
        // of a list whose title was emptied; it must come back as that list.
        heading = 2;
      } else if (list !== null && text.charCodeAt(pos + 2) === HASH) {
        if (n >= 4 && text.charCodeAt(pos + 3) === SPACE) {
          heading = 3;
          titleFrom = pos + 4;
        } else if (onlyWhitespace(text, pos + 3, end)) {
          heading = 3;
        }
      }
    }

    if (heading === 2) {
      if (list === null) headerEnd = pos;
      else finishDescription(text, list, card, descStart, descEnd, sawDescriptionLine);
      descStart = -1;
      sawDescriptionLine = false;
      list = { title: text.slice(titleFrom, end), description: "", cards: [] };
      lists.push(list);
      card = null;
    } else if (heading === 3) {
      finishDescription(text, list, card, descStart, descEnd, sawDescriptionLine);
      descStart = -1;
      sawDescriptionLine = false;
      card = { title: text.slice(titleFrom, end), description: undefined };
      list.cards.push(card);
    } else if (list === null) {
      if (n >= 2 && text.charCodeAt(pos) === HASH && text.charCodeAt(pos + 1) === SPACE) {
        titleStart = pos + 2;
        titleEnd = end;
      }
    } else {
      // Description lines are kept whole: a '#### Steps' the user typed stays
      // '#### Steps'. Empty lines before the first non-empty one are dropped.
      sawDescriptionLine = true;
      if (descStart < 0 && n > 0) descStart = pos;
      if (descStart >= 0) descEnd = end;
    }

    if (end === length) break;
    pos = end + 1;
  }
  if (list !== null) finishDescription(text, list, card, descStart, descEnd, sawDescriptionLine);

  // Every header line is followed by one LF, the last one included.
  const header = headerEnd >= 0 ? text.slice(0, headerEnd) : text + "\n";
  const title = titleStart >= 0 ? text.slice(titleStart, titleEnd) : undefined;
  return { board: { header, lists }, title };
}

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

// The fragments, unlike the saved text, are not collapsed.
function pushCard(out, card) {
  const description = card.description;
  out.push("### ", card.title, "\n\n", description == null ? "" : description.trim(), "\n\n");
}

function pushList(out, list) {
  out.push("## ", list.title, "\n\n", list.description.trim(), "\n\n");
  const cards = list.cards;
  for (let i = 0; i < cards.length; i++) pushCard(out, cards[i]);
}

// The saved text is the header and the fragments, collapsed as a whole. Every
// heading begins with "#" and every written description is trimmed, so no
// white-space run reaches across a heading or into a description: collapsing
// each piece on its own gives the same text without a second pass over the
// whole board. A heading line loses its trailing white space (its run always
// meets the blank line after it), and an item without description writes
// nothing between its blank line and the next heading.
function pushCollapsedHeading(out, marker, title) {
  const n = title.length;
  if (n > 0 && !isWhitespaceCode(title.charCodeAt(n - 1)) && title.indexOf("\n") === -1) {
    out.push(marker, title, "\n\n");
    return;
  }
  const line = (marker + title).trimEnd();
  out.push(line.indexOf("\n") === -1 ? line : collapseBlankLines(line), "\n\n");
}

function pushCollapsedDescription(out, description) {
  const trimmed = description == null ? "" : description.trim();
  if (trimmed !== "") out.push(collapseBlankLines(trimmed), "\n\n");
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

/** The whole board as the text to be saved. */
export function serializeBoard(board) {
  const batches = [];
  let out = [collapseBlankLines(board.header)];
  const lists = board.lists;
  for (let i = 0; i < lists.length; i++) {
    const list = lists[i];
    pushCollapsedHeading(out, "## ", list.title);
    pushCollapsedDescription(out, list.description);
    const cards = list.cards;
    for (let j = 0; j < cards.length; j++) {
      const card = cards[j];
      pushCollapsedHeading(out, "### ", card.title);
      pushCollapsedDescription(out, card.description);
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
  if (batches.length === 0) return out.join("");
  batches.push(out.join(""));
  return batches.join("");
}

/**
 * The name of a file's tab: its first line that begins with "# ", without
 * those two characters and trimmed; the file name when there is none or it
 * is empty.
 */
export function tabNameFor(path, text) {
  let pos = 0;
  for (;;) {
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
