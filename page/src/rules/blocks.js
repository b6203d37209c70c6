// Where in a text heading lines are no headings: the blocks of CommonMark
// that hide them (fenced code, HTML blocks), found the way its block parser
// finds them, but in one pass over a board that can be megabytes long.

const TAB = 9;
const LF = 10;
const CR = 13;
const SPACE = 32;
const HASH = 35;
const BACKTICK = 96;
const TILDE = 126;

// ---------------------------------------------------------------------------
// Fenced code blocks, as CommonMark opens and closes them: an opening line is
// at most three spaces of indentation and a run of three or more backticks or
// tildes (a backtick run's info string holds no backtick); the block ends at
// the next line of at most three spaces, a run of the same character at least
// as long, and nothing but spaces or tabs. Unlike CommonMark, an opening line
// that nothing closes opens nothing: a stray fence must not swallow the rest
// of a board. Container blocks (list items, block quotes) are not followed:
// only lines that start at the margin can open a list or a card anyway.

// The lines of `text` that could open or close a fence, in order.
function fenceCandidates(text) {
  const candidates = [];
  let nextTicks = text.indexOf("```");
  let nextTildes = text.indexOf("~~~");
  while (nextTicks !== -1 || nextTildes !== -1) {
    const at = nextTicks === -1 || (nextTildes !== -1 && nextTildes < nextTicks) ? nextTildes : nextTicks;
    const lineStart = at === 0 ? 0 : text.lastIndexOf("\n", at - 1) + 1;
    let lineEnd = text.indexOf("\n", at);
    if (lineEnd === -1) lineEnd = text.length;
    if (at - lineStart <= 3 && onlySpaces(text, lineStart, at)) {
      const ch = text.charCodeAt(at);
      let i = at + 3;
      while (i < lineEnd && text.charCodeAt(i) === ch) i++;
      let opens = true;
      let closes = true;
      for (let k = i; k < lineEnd; k++) {
        const c = text.charCodeAt(k);
        if (c !== SPACE && c !== TAB && !(c === CR && k === lineEnd - 1)) {
          closes = false;
          if (ch === TILDE) break;
        }
        if (c === BACKTICK) {
          opens = false;
          break;
        }
      }
      candidates.push({ start: lineStart, end: lineEnd, ch, length: i - at, opens, closes });
    }
    // Nothing else on this line can start a fence.
    if (nextTicks !== -1 && nextTicks <= lineEnd) nextTicks = text.indexOf("```", lineEnd + 1);
    if (nextTildes !== -1 && nextTildes <= lineEnd) nextTildes = text.indexOf("~~~", lineEnd + 1);
  }
  return candidates;
}

function onlySpaces(text, from, to) {
  for (let i = from; i < to; i++) if (text.charCodeAt(i) !== SPACE) return false;
  return true;
}

/**
 * The fenced code blocks of a text, as a flat array of pairs: the start of
 * each opening line and the end of its closing line (the index of the LF
 * after it, or the text's length). Sorted; the blocks never overlap.
 */
export function findFences(text) {
  if (text.indexOf("```") === -1 && text.indexOf("~~~") === -1) return [];
  const candidates = fenceCandidates(text);
  // Per character: the candidates that can close, and from each of them on,
  // the longest such run, so that an opening line that nothing closes is
  // found out at once instead of by a walk to the end of the text.
  const closers = { [BACKTICK]: [], [TILDE]: [] };
  candidates.forEach((c, index) => {
    if (c.closes) closers[c.ch].push(index);
  });
  const longest = {};
  const next = { [BACKTICK]: 0, [TILDE]: 0 };
  for (const ch of [BACKTICK, TILDE]) {
    const list = closers[ch];
    const max = new Array(list.length);
    let m = 0;
    for (let j = list.length - 1; j >= 0; j--) {
      m = Math.max(m, candidates[list[j]].length);
      max[j] = m;
    }
    longest[ch] = max;
  }
  const fences = [];
  let k = 0;
  while (k < candidates.length) {
    const open = candidates[k];
    if (!open.opens) {
      k++;
      continue;
    }
    const list = closers[open.ch];
    let j = next[open.ch];
    while (j < list.length && list[j] <= k) j++;
    next[open.ch] = j;
    if (j === list.length || longest[open.ch][j] < open.length) {
      k++;
      continue;
    }
    // Every closer walked over here lies inside the block, so the walks of
    // all blocks together cover each candidate at most once.
    while (candidates[list[j]].length < open.length) j++;
    fences.push(open.start, candidates[list[j]].end);
    k = list[j] + 1;
  }
  return fences;
}

// ---------------------------------------------------------------------------
// Blocks that hide heading lines, as CommonMark reads them: a "## " line at
// the margin is no heading inside a fenced code block or an HTML block that
// stands at the document's top level. Blocks inside a list item or a block
// quote never hold a margin line (such a line ends the container first), but
// their lines must not be taken for top-level ones: the closing "   ```" of
// a fence in a numbered item is no opening fence. So the scanner follows
// containers and leaf blocks line by line, the way CommonMark's block parser
// does, and reports only the top-level blocks.
//
// Where the board differs from CommonMark on purpose: a top-level fence, or
// an HTML block of the kinds that end at a marker ("-->", "?>", ">", "]]>",
// a closing script, pre, style or textarea tag), that nothing closes opens
// nothing, so one stray line cannot swallow the rest of a board.

const GT = 62;
const LT = 60;
const EXCLAIM = 33;
const QUESTION = 63;
const SLASH = 47;

// Leaf blocks the scanner follows.
const NO_LEAF = 0;
const PARAGRAPH = 1;
const FENCE = 2;
const HTML = 3;
const INDENTED = 4;

const HTML_KIND1 = /^<(?:script|pre|style|textarea)(?:[ \t>]|$)/i;
const HTML_KIND1_END = /<\/(?:script|pre|style|textarea)>/i;
const HTML_KIND1_END_FROM = /<\/(?:script|pre|style|textarea)>/gi;
const HTML_KIND6 =
  /^<\/?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[ \t>]|\/>|$)/i;
const ATTRIBUTE = String.raw`(?:[ \t]+[a-zA-Z_:][a-zA-Z0-9_.:-]*(?:[ \t]*=[ \t]*(?:[^ \t"'=<>\x60]+|'[^']*'|"[^"]*"))?)`;
const HTML_KIND7 = new RegExp(String.raw`^(?:<[a-zA-Z][a-zA-Z0-9-]*${ATTRIBUTE}*[ \t]*\/?>|<\/[a-zA-Z][a-zA-Z0-9-]*[ \t]*>)[ \t]*$`);
const HTML_ENDS = [null, null, "-->", "?>", ">", "]]>"];

// The kind (1 to 7) of HTML block that `line` (from its "<") starts, or 0.
function htmlStart(line, interruptsParagraph) {
  const c = line.charCodeAt(1);
  if (c === EXCLAIM) {
    if (line.startsWith("<!--")) return 2;
    if (line.startsWith("<![CDATA[")) return 5;
    const d = line.charCodeAt(2);
    if ((d >= 65 && d <= 90) || (d >= 97 && d <= 122)) return 4;
    return 0;
  }
  if (c === QUESTION) return 3;
  if (HTML_KIND1.test(line)) return 1;
  if (HTML_KIND6.test(line)) return 6;
  if (!interruptsParagraph && HTML_KIND7.test(line)) return 7;
  return 0;
}

const isSpaceOrTab = (c) => c === SPACE || c === TAB;

// Whether the rest of a line holds only spaces and tabs (a CR of its CRLF
// included).
function blankFrom(text, from, end) {
  for (let i = from; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c !== SPACE && c !== TAB && c !== CR) return false;
  }
  return true;
}

// A thematic break: three or more of one of "*", "-", "_", with spaces or
// tabs between them and nothing else.
function thematicBreak(text, from, end) {
  const ch = text.charCodeAt(from);
  if (ch !== 42 && ch !== 45 && ch !== 95) return false;
  let count = 0;
  for (let i = from; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c === ch) count++;
    else if (c !== SPACE && c !== TAB && !(c === CR && i === end - 1)) return false;
  }
  return count >= 3;
}

// Whether `needle` stands somewhere in `text` after at most three spaces
// at the start of its line.
function atLineStart(text, needle) {
  for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + 1)) {
    let k = at;
    while (k > 0 && at - k < 3 && text.charCodeAt(k - 1) === SPACE) k--;
    if (k === 0 || text.charCodeAt(k - 1) === LF) return true;
  }
  return false;
}

/** Whether a text holds a line that could open a fence or an HTML block. */
export const mayHideHeadings = (text) => atLineStart(text, "<") || atLineStart(text, "```") || atLineStart(text, "~~~");

/**
 * The top-level blocks of a text that hide heading lines: closed fenced code
 * blocks and HTML blocks, as a flat array of pairs, the start of each
 * block's first line and the end of its last line (the index of the LF
 * after it, or the text's length). Sorted; the blocks never overlap.
 */
export function findHidingBlocks(text) {
  // Only a line that begins, after at most three spaces, with "<" or a
  // fence run can open such a block.
  if (!mayHideHeadings(text)) return [];
  const length = text.length;
  const blocks = [];
  // The shortest backtick and tilde runs that no closing line further down
  // is as long as.
  const noCloser = [Infinity, Infinity];
  // The kinds of HTML block whose end marker stands nowhere further down.
  const noHtmlEnd = [];

  // Containers: 0 for a block quote, else a list item's content column + 1.
  const containers = [];
  // Per list item: whether it holds anything yet (one that began with a
  // blank line ends at the next blank line).
  const filled = [];
  // Ends the containers from `depth` on (a length set to the length it has
  // costs as much as a cut).
  const closeContainersFrom = (depth) => {
    if (containers.length === depth) return;
    containers.length = depth;
    filled.length = depth;
  };
  let leaf = NO_LEAF;
  let fenceChar = 0;
  let fenceLength = 0;
  let htmlKind = 0;

  // Where the line stands after the containers it continues: `i` its
  // index, `col` its column, `extra` columns of a tab only partly used.
  let i = 0;
  let col = 0;
  let extra = 0;
  let lineEnd = 0;
  // What `indentAt` measured from `i`: the indentation's columns, where it
  // ends and that place's column (kept here rather than in a new object
  // for each of a board's many lines).
  let indColumns = 0;
  let indAt = 0;
  let indAtCol = 0;
  const indentAt = () => {
    let c = col + extra;
    let k = i;
    while (k < lineEnd) {
      const ch = text.charCodeAt(k);
      if (ch === SPACE) c++;
      else if (ch === TAB) c += 4 - (c % 4);
      else break;
      k++;
    }
    indColumns = c - col;
    indAt = k;
    indAtCol = c;
  };
  // Takes `n` columns of indentation.
  const advance = (n) => {
    let target = col + n;
    if (extra > 0) {
      const used = Math.min(extra, n);
      extra -= used;
      col += used;
    }
    while (col < target && i < lineEnd) {
      const ch = text.charCodeAt(i);
      if (ch === SPACE) {
        col++;
        i++;
      } else if (ch === TAB) {
        const width = 4 - (col % 4);
        i++;
        if (col + width > target) {
          extra = col + width - target;
          col = target;
        } else col += width;
      } else break;
    }
  };

  let pos = 0;
  while (pos <= length) {
    let end = text.indexOf("\n", pos);
    if (end === -1) end = length;
    lineEnd = end;
    if (lineEnd > pos && text.charCodeAt(lineEnd - 1) === CR) lineEnd--;

    // Most lines of a board stand outside any container and begin with a
    // letter or a number sign: a paragraph's line or a heading.
    if (containers.length === 0 && leaf !== FENCE && leaf !== HTML) {
      const c = pos < lineEnd ? text.charCodeAt(pos) : -1;
      if (c === -1) {
        if (leaf !== INDENTED) leaf = NO_LEAF;
        if (end === length) break;
        pos = end + 1;
        continue;
      }
      if (c === HASH || (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c >= 128) {
        leaf = c === HASH && atxHeading(text, pos, lineEnd) ? NO_LEAF : PARAGRAPH;
        if (end === length) break;
        pos = end + 1;
        continue;
      }
    }

    i = pos;
    col = 0;
    extra = 0;

    const blank = blankFrom(text, pos, lineEnd);
    let matched = 0;
    for (; matched < containers.length; matched++) {
      const container = containers[matched];
      indentAt();
      const columns = indColumns;
      const at = indAt;
      const atCol = indAtCol;
      if (container === 0) {
        if (columns > 3 || at >= lineEnd || text.charCodeAt(at) !== GT) break;
        i = at + 1;
        col = atCol + 1;
        extra = 0;
        const next = text.charCodeAt(i);
        if (next === SPACE) {
          i++;
          col++;
        } else if (next === TAB) {
          const width = 4 - (col % 4);
          i++;
          col++;
          extra = width - 1;
        }
      } else if (at >= lineEnd) {
        if (!filled[matched]) break;
        i = at;
        col = atCol;
        extra = 0;
      } else if (columns >= container - 1) {
        advance(container - 1);
      } else break;
    }
    const allMatched = matched === containers.length;

    // A line of a fenced code or HTML block, which no new block can start in.
    if (allMatched && leaf === FENCE) {
      indentAt();
      const columns = indColumns;
      const at = indAt;
      if (columns <= 3 && text.charCodeAt(at) === fenceChar) {
        let k = at;
        while (k < lineEnd && text.charCodeAt(k) === fenceChar) k++;
        if (k - at >= fenceLength && blankFrom(text, k, lineEnd)) leaf = NO_LEAF;
      }
      if (end === length) break;
      pos = end + 1;
      continue;
    }
    if (allMatched && leaf === HTML) {
      if (htmlKind >= 6) {
        if (blank) leaf = NO_LEAF;
      } else {
        const line = text.slice(i, lineEnd);
        if (htmlKind === 1 ? HTML_KIND1_END.test(line) : line.indexOf(HTML_ENDS[htmlKind]) !== -1) leaf = NO_LEAF;
      }
      if (end === length) break;
      pos = end + 1;
      continue;
    }

    // New containers.
    const paragraphOpen = leaf === PARAGRAPH;
    let interrupts = paragraphOpen && allMatched;
    let opened = false;
    for (;;) {
      indentAt();
      const startColumns = indColumns;
      const startAt = indAt;
      const startAtCol = indAtCol;
      if (startColumns >= 4 || startAt >= lineEnd) break;
      const c = text.charCodeAt(startAt);
      if (c === GT) {
        if (!opened) {
          closeContainersFrom(matched);
          opened = true;
        }
        containers.push(0);
        filled.push(true);
        i = startAt + 1;
        col = startAtCol + 1;
        extra = 0;
        const next = text.charCodeAt(i);
        if (next === SPACE) {
          i++;
          col++;
        } else if (next === TAB) {
          const width = 4 - (col % 4);
          i++;
          col++;
          extra = width - 1;
        }
        interrupts = false;
        continue;
      }
      // A list item's marker: "-", "+", "*", or one to nine digits and "."
      // or ")"; then a space, a tab or the line's end.
      let k = startAt;
      if (c === 45 || c === 43 || c === 42) {
        if (thematicBreak(text, startAt, lineEnd)) break;
        k++;
      } else if (c >= 48 && c <= 57) {
        while (k < lineEnd && k - startAt < 9 && text.charCodeAt(k) >= 48 && text.charCodeAt(k) <= 57) k++;
        const d = text.charCodeAt(k);
        if (k >= lineEnd || (d !== 46 && d !== 41)) break;
        if (interrupts && text.slice(startAt, k) !== "1") break;
        k++;
      } else break;
      if (k < lineEnd && !isSpaceOrTab(text.charCodeAt(k))) break;
      const emptyItem = blankFrom(text, k, lineEnd);
      if (interrupts && emptyItem) break;
      const markerCol = startAtCol + (k - startAt);
      // The content's column: after the marker and one to four spaces; one
      // space when there are five or more, or nothing follows.
      i = k;
      col = markerCol;
      extra = 0;
      let contentCol;
      if (emptyItem) {
        contentCol = markerCol + 1;
        i = lineEnd;
      } else {
        indentAt();
        if (indColumns >= 5) {
          contentCol = markerCol + 1;
          advance(1);
        } else {
          contentCol = indAtCol;
          i = indAt;
          col = indAtCol;
        }
      }
      if (!opened) {
        closeContainersFrom(matched);
        opened = true;
      }
      // The content's indentation, counted from where the item's container
      // leaves the line (+ 1, as 0 stands for a block quote).
      containers.push(contentCol - (startAtCol - startColumns) + 1);
      filled.push(!emptyItem);
      interrupts = false;
      if (emptyItem) break;
    }

    // The leaf block the line starts or continues.
    indentAt();
    const at = indAt;
    const columns = indColumns;
    const rest = at >= lineEnd;
    if (!opened && !allMatched) {
      // A lazy line goes on with a paragraph in a container it does not
      // continue; anything else ends those containers.
      const lazy = paragraphOpen && !rest && (columns >= 4 || !startsLeaf(text, at, lineEnd));
      if (lazy) {
        if (end === length) break;
        pos = end + 1;
        continue;
      }
      closeContainersFrom(matched);
      leaf = NO_LEAF;
    }
    if (opened) leaf = NO_LEAF;
    for (let d = 0; d < containers.length; d++) if (containers[d] !== 0 && !rest) filled[d] = true;

    const topLevel = containers.length === 0;
    if (rest) {
      if (leaf === PARAGRAPH || leaf === NO_LEAF) leaf = NO_LEAF;
    } else if (columns >= 4) {
      if (leaf !== PARAGRAPH) leaf = INDENTED;
    } else {
      const c = text.charCodeAt(at);
      let fence = 0;
      if ((c === BACKTICK || c === TILDE) && (fence = fenceOpening(text, at, lineEnd)) > 0) {
        if (topLevel) {
          // Closed further down, or no fence at all. A search that found no
          // closing run of a length finds none later either.
          const closingEnd = fence >= noCloser[c === BACKTICK ? 0 : 1] ? -1 : closingFenceEnd(text, end, c, fence);
          if (closingEnd !== -1) {
            blocks.push(pos, closingEnd);
            leaf = NO_LEAF;
            if (closingEnd >= length) break;
            pos = closingEnd + 1;
            continue;
          }
          noCloser[c === BACKTICK ? 0 : 1] = fence;
          leaf = PARAGRAPH;
        } else {
          leaf = FENCE;
          fenceChar = c;
          fenceLength = fence;
        }
      } else if (c === LT && (htmlKind = htmlStart(text.slice(at, lineEnd), leaf === PARAGRAPH)) !== 0) {
        if (topLevel) {
          let last = -1;
          if (htmlKind >= 6) {
            // Up to the next blank line.
            last = end;
            while (last < length) {
              let next = text.indexOf("\n", last + 1);
              if (next === -1) next = length;
              if (blankFrom(text, last + 1, next)) break;
              last = next;
            }
          } else if (!noHtmlEnd[htmlKind]) {
            let found;
            if (htmlKind === 1) {
              HTML_KIND1_END_FROM.lastIndex = at;
              found = HTML_KIND1_END_FROM.exec(text)?.index ?? -1;
            } else found = text.indexOf(HTML_ENDS[htmlKind], at);
            if (found !== -1) {
              last = text.indexOf("\n", found);
              if (last === -1) last = length;
            } else noHtmlEnd[htmlKind] = true;
          }
          if (last !== -1) {
            blocks.push(pos, last);
            leaf = NO_LEAF;
            if (last >= length) break;
            pos = last + 1;
            continue;
          }
          leaf = PARAGRAPH;
        } else leaf = HTML;
      } else if (c === HASH && atxHeading(text, at, lineEnd)) {
        leaf = NO_LEAF;
      } else if (thematicBreak(text, at, lineEnd)) {
        leaf = NO_LEAF;
      } else if (leaf === PARAGRAPH && (c === 61 || c === 45) && setextUnderline(text, at, lineEnd)) {
        leaf = NO_LEAF;
      } else {
        leaf = PARAGRAPH;
      }
    }
    if (end === length) break;
    pos = end + 1;
  }
  return blocks;
}

// The end of the first line after `from` that closes a fence of `length`
// characters `ch` (at most three spaces, a run at least as long, then only
// spaces or tabs), or -1.
function closingFenceEnd(text, from, ch, length) {
  const run = ch === BACKTICK ? "```" : "~~~";
  for (let at = text.indexOf(run, from); at !== -1; at = text.indexOf(run, at + 1)) {
    const lineStart = text.lastIndexOf("\n", at - 1) + 1;
    if (lineStart <= from || at - lineStart > 3 || !onlySpaces(text, lineStart, at)) continue;
    let k = at;
    while (text.charCodeAt(k) === ch) k++;
    let lineEnd = text.indexOf("\n", k);
    if (lineEnd === -1) lineEnd = text.length;
    if (k - at >= length && blankFrom(text, k, lineEnd)) return lineEnd;
    at = lineEnd;
  }
  return -1;
}

// The length of the fence run a line opens at `at`, or 0.
function fenceOpening(text, at, lineEnd) {
  const ch = text.charCodeAt(at);
  let k = at;
  while (k < lineEnd && text.charCodeAt(k) === ch) k++;
  if (k - at < 3) return 0;
  if (ch === BACKTICK) for (let j = k; j < lineEnd; j++) if (text.charCodeAt(j) === BACKTICK) return 0;
  return k - at;
}

// "#" to "######" and then a space, a tab or the line's end.
function atxHeading(text, at, lineEnd) {
  let k = at;
  while (k < lineEnd && text.charCodeAt(k) === HASH) k++;
  return k - at <= 6 && (k === lineEnd || isSpaceOrTab(text.charCodeAt(k)));
}

function setextUnderline(text, at, lineEnd) {
  const ch = text.charCodeAt(at);
  let k = at;
  while (k < lineEnd && text.charCodeAt(k) === ch) k++;
  return blankFrom(text, k, lineEnd);
}

// Whether a line, from `at`, starts a leaf block that ends a paragraph it
// would otherwise go on with lazily (a lone tag does not).
function startsLeaf(text, at, lineEnd) {
  const c = text.charCodeAt(at);
  if (c === HASH) return atxHeading(text, at, lineEnd);
  if (c === BACKTICK || c === TILDE) return fenceOpening(text, at, lineEnd) > 0;
  if (c === LT) return htmlStart(text.slice(at, lineEnd), true) !== 0;
  return thematicBreak(text, at, lineEnd);
}

/**
 * Whether a text that ends with a line end ends inside an HTML block that
 * runs on to the next blank line: a heading written right after it would be
 * part of the block. (An item that ended the file so reads as a list or
 * card; moved up, it needs a blank line after it to stay one.)
 */
export function endsInHtmlBlock(text) {
  const end = text.length;
  if (end < 2 || text.charCodeAt(end - 1) !== LF) return false;
  const lastLine = text.lastIndexOf("\n", end - 2) + 1;
  if (blankFrom(text, lastLine, end - 1) || text.indexOf("<") === -1) return false;
  const blocks = findHidingBlocks(text);
  const n = blocks.length;
  if (n === 0 || blocks[n - 1] < end - 1) return false;
  let at = blocks[n - 2];
  while (text.charCodeAt(at) === SPACE) at++;
  return text.charCodeAt(at) === LT && htmlStart(text.slice(at, text.indexOf("\n", at)), false) >= 6;
}
