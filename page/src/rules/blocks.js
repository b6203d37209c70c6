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
  const blocks = [];
  scan.start(text, blocks);
  scanLines(text);
  scan.start("", []);
  return blocks;
}

// Takes the lines of a board's usual kinds here and hands every other line
// to the scan's steps.
function scanLines(text) {
  const length = text.length;
  let pos = 0;
  while (pos <= length) {
    let end = text.indexOf("\n", pos);
    if (end === -1) end = length;
    let lineEnd = end;
    if (lineEnd > pos && text.charCodeAt(lineEnd - 1) === CR) lineEnd--;

    // Most lines of a board stand outside any container and begin with a
    // letter or a number sign: a paragraph's line or a heading.
    const leaf = scan.leaf;
    if (scan.containers.length === 0 && leaf !== FENCE && leaf !== HTML) {
      const c = pos < lineEnd ? text.charCodeAt(pos) : -1;
      if (c === -1) {
        if (leaf !== INDENTED) scan.leaf = NO_LEAF;
        pos = end + 1;
        continue;
      }
      if (c === HASH || (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c >= 128) {
        scan.leaf = c === HASH && atxHeading(text, pos, lineEnd) ? NO_LEAF : PARAGRAPH;
        pos = end + 1;
        continue;
      }
    }
    pos = scan.line(pos, end, lineEnd);
  }
}

// A scan's state, in the fields of one object (not in new objects or
// closures for each of a board's many lines), and the steps of a line. The
// steps of a line share one place on it: `i`, `col` and `extra`.
//
// One object serves every scan, each from `start`: with a new one for each
// scan, V8 dropped the steps' optimized code at every garbage collection
// that took the last scan's object, and a board read several times slower.
class BlockScan {
  constructor() {
    this.text = "";
    this.blocks = [];
    // The shortest backtick and tilde runs that no closing line further down
    // is as long as.
    this.noCloser = [Infinity, Infinity];
    // The kinds of HTML block whose end marker stands nowhere further down.
    this.noHtmlEnd = [];
    // Containers: 0 for a block quote, else a list item's content column + 1.
    this.containers = [];
    // Per list item: whether it holds anything yet (one that began with a
    // blank line ends at the next blank line).
    this.filled = [];
    this.leaf = NO_LEAF;
    this.fenceChar = 0;
    this.fenceLength = 0;
    this.htmlKind = 0;
    // Where the line stands after the containers it continues: `i` its
    // index, `col` its column, `extra` columns of a tab only partly used;
    // `lineEnd` is where the line ends, before the CR of a CRLF.
    this.i = 0;
    this.col = 0;
    this.extra = 0;
    this.lineEnd = 0;
    // What `indentAt` measured from `i`: the indentation's columns, where it
    // ends and that place's column.
    this.indColumns = 0;
    this.indAt = 0;
    this.indAtCol = 0;
  }

  // Starts a scan of `text` that adds its blocks to `blocks`; a start on an
  // empty text lets go of the last one's.
  start(text, blocks) {
    this.text = text;
    this.blocks = blocks;
    this.noCloser[0] = Infinity;
    this.noCloser[1] = Infinity;
    this.noHtmlEnd.length = 0;
    this.containers.length = 0;
    this.filled.length = 0;
    this.leaf = NO_LEAF;
    this.fenceChar = 0;
    this.fenceLength = 0;
    this.htmlKind = 0;
  }

  // Measures the indentation from `i`, into `indColumns`, `indAt` and
  // `indAtCol`.
  indentAt() {
    const text = this.text;
    const lineEnd = this.lineEnd;
    let c = this.col + this.extra;
    let k = this.i;
    while (k < lineEnd) {
      const ch = text.charCodeAt(k);
      if (ch === SPACE) c++;
      else if (ch === TAB) c += 4 - (c % 4);
      else break;
      k++;
    }
    this.indColumns = c - this.col;
    this.indAt = k;
    this.indAtCol = c;
  }

  // Takes `n` columns of indentation.
  advance(n) {
    const text = this.text;
    const lineEnd = this.lineEnd;
    let i = this.i;
    let col = this.col;
    let extra = this.extra;
    const target = col + n;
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
    this.i = i;
    this.col = col;
    this.extra = extra;
  }

  // Steps over a block quote's ">" at `at` (column `atCol`) and the one
  // column of space after it that belongs to the marker: of a tab, only
  // that column.
  passQuoteMarker(at, atCol) {
    let i = at + 1;
    let col = atCol + 1;
    let extra = 0;
    const next = this.text.charCodeAt(i);
    if (next === SPACE) {
      i++;
      col++;
    } else if (next === TAB) {
      const width = 4 - (col % 4);
      i++;
      col++;
      extra = width - 1;
    }
    this.i = i;
    this.col = col;
    this.extra = extra;
  }

  // Ends the containers from `depth` on (a length set to the length it has
  // costs as much as a cut).
  closeContainersFrom(depth) {
    if (this.containers.length === depth) return;
    this.containers.length = depth;
    this.filled.length = depth;
  }

  // A line the quick test of `scanLines` leaves: the containers it
  // continues and opens, and the leaf block it starts or goes on with.
  // Gives where the next line starts.
  line(pos, end, lineEnd) {
    this.i = pos;
    this.col = 0;
    this.extra = 0;
    this.lineEnd = lineEnd;
    const matched = this.continueContainers();
    const allMatched = matched === this.containers.length;

    // A line of a fenced code or HTML block, which no new block can start in.
    if (allMatched && this.leaf === FENCE) {
      this.fenceLine();
      return end + 1;
    }
    if (allMatched && this.leaf === HTML) {
      this.htmlLine(pos);
      return end + 1;
    }

    const paragraphOpen = this.leaf === PARAGRAPH;
    const opened = this.openContainers(matched, paragraphOpen && allMatched);
    this.indentAt();
    const at = this.indAt;
    const columns = this.indColumns;
    const rest = at >= lineEnd;
    if (!opened && !allMatched) {
      // A lazy line goes on with a paragraph in a container it does not
      // continue; anything else ends those containers.
      if (paragraphOpen && !rest && (columns >= 4 || !startsLeaf(this.text, at, lineEnd))) return end + 1;
      this.closeContainersFrom(matched);
      this.leaf = NO_LEAF;
    }
    if (opened) this.leaf = NO_LEAF;
    const containers = this.containers;
    if (!rest) for (let d = 0; d < containers.length; d++) if (containers[d] !== 0) this.filled[d] = true;
    return this.leafBlock(pos, end, at, columns, rest);
  }

  // Follows the line through the containers open so far; how many it
  // continues.
  continueContainers() {
    const text = this.text;
    const lineEnd = this.lineEnd;
    const containers = this.containers;
    let matched = 0;
    for (; matched < containers.length; matched++) {
      const container = containers[matched];
      this.indentAt();
      const at = this.indAt;
      const atCol = this.indAtCol;
      if (container === 0) {
        if (this.indColumns > 3 || at >= lineEnd || text.charCodeAt(at) !== GT) break;
        this.passQuoteMarker(at, atCol);
      } else if (at >= lineEnd) {
        if (!this.filled[matched]) break;
        this.i = at;
        this.col = atCol;
        this.extra = 0;
      } else if (this.indColumns >= container - 1) {
        this.advance(container - 1);
      } else break;
    }
    return matched;
  }

  // A line of a fence inside a container, which only a closing run ends.
  fenceLine() {
    this.indentAt();
    const text = this.text;
    const lineEnd = this.lineEnd;
    const at = this.indAt;
    const ch = this.fenceChar;
    if (this.indColumns <= 3 && text.charCodeAt(at) === ch) {
      let k = at;
      while (k < lineEnd && text.charCodeAt(k) === ch) k++;
      if (k - at >= this.fenceLength && blankFrom(text, k, lineEnd)) this.leaf = NO_LEAF;
    }
  }

  // A line of an HTML block inside a container: kinds 6 and 7 end at a
  // blank line, the others on the line that holds their end marker.
  htmlLine(pos) {
    const kind = this.htmlKind;
    if (kind >= 6) {
      if (blankFrom(this.text, pos, this.lineEnd)) this.leaf = NO_LEAF;
      return;
    }
    const line = this.text.slice(this.i, this.lineEnd);
    if (kind === 1 ? HTML_KIND1_END.test(line) : line.indexOf(HTML_ENDS[kind]) !== -1) this.leaf = NO_LEAF;
  }

  // The block quotes and list items the line opens after the `matched`
  // containers it continues; whether it opened any. `interrupts`: the line
  // would interrupt a paragraph, which an empty item or a number other than
  // 1 cannot.
  openContainers(matched, interrupts) {
    const text = this.text;
    const lineEnd = this.lineEnd;
    let opened = false;
    for (;;) {
      this.indentAt();
      const startColumns = this.indColumns;
      const startAt = this.indAt;
      const startAtCol = this.indAtCol;
      if (startColumns >= 4 || startAt >= lineEnd) break;
      let container = 0;
      let emptyItem = false;
      if (text.charCodeAt(startAt) === GT) {
        this.passQuoteMarker(startAt, startAtCol);
      } else {
        const k = listMarkerEnd(text, startAt, lineEnd, interrupts);
        if (k === -1) break;
        emptyItem = blankFrom(text, k, lineEnd);
        if (interrupts && emptyItem) break;
        const contentCol = this.itemContent(k, startAtCol + (k - startAt), emptyItem);
        // The content's indentation, counted from where the item's container
        // leaves the line (+ 1, as 0 stands for a block quote).
        container = contentCol - (startAtCol - startColumns) + 1;
      }
      if (!opened) {
        this.closeContainersFrom(matched);
        opened = true;
      }
      this.containers.push(container);
      this.filled.push(!emptyItem);
      interrupts = false;
      if (emptyItem) break;
    }
    return opened;
  }

  // Puts the line at the content of a list item whose marker ends at `k`,
  // in column `markerCol`, and gives the content's column: after the marker
  // and one to four spaces; one space when there are five or more, or
  // nothing follows.
  itemContent(k, markerCol, emptyItem) {
    this.i = k;
    this.col = markerCol;
    this.extra = 0;
    if (emptyItem) {
      this.i = this.lineEnd;
      return markerCol + 1;
    }
    this.indentAt();
    if (this.indColumns >= 5) {
      this.advance(1);
      return markerCol + 1;
    }
    this.i = this.indAt;
    this.col = this.indAtCol;
    return this.indAtCol;
  }

  // The leaf block the line starts or goes on with at `at`, after its
  // containers; a top-level fence or HTML block is taken whole at once.
  // Gives where the next line starts.
  leafBlock(pos, end, at, columns, rest) {
    if (rest) {
      // A blank line ends a paragraph; an indented code block goes on.
      if (this.leaf === PARAGRAPH) this.leaf = NO_LEAF;
      return end + 1;
    }
    if (columns >= 4) {
      if (this.leaf !== PARAGRAPH) this.leaf = INDENTED;
      return end + 1;
    }
    const text = this.text;
    const lineEnd = this.lineEnd;
    const topLevel = this.containers.length === 0;
    const c = text.charCodeAt(at);
    let fence = 0;
    if ((c === BACKTICK || c === TILDE) && (fence = fenceOpening(text, at, lineEnd)) > 0) {
      if (topLevel) return this.topLevelFence(pos, end, c, fence);
      this.leaf = FENCE;
      this.fenceChar = c;
      this.fenceLength = fence;
    } else if (c === LT && (this.htmlKind = htmlStart(text.slice(at, lineEnd), this.leaf === PARAGRAPH)) !== 0) {
      if (topLevel) return this.topLevelHtml(pos, end, at);
      this.leaf = HTML;
    } else if (c === HASH && atxHeading(text, at, lineEnd)) {
      this.leaf = NO_LEAF;
    } else if (thematicBreak(text, at, lineEnd)) {
      this.leaf = NO_LEAF;
    } else if (this.leaf === PARAGRAPH && (c === 61 || c === 45) && setextUnderline(text, at, lineEnd)) {
      this.leaf = NO_LEAF;
    } else {
      this.leaf = PARAGRAPH;
    }
    return end + 1;
  }

  // A top-level fence: the whole block when a line further down closes it,
  // else the line is a paragraph's. A search that found no closing run of
  // a length finds none later either.
  topLevelFence(pos, end, ch, length) {
    const kind = ch === BACKTICK ? 0 : 1;
    const closingEnd = length >= this.noCloser[kind] ? -1 : closingFenceEnd(this.text, end, ch, length);
    if (closingEnd !== -1) {
      this.blocks.push(pos, closingEnd);
      this.leaf = NO_LEAF;
      return closingEnd + 1;
    }
    this.noCloser[kind] = length;
    this.leaf = PARAGRAPH;
    return end + 1;
  }

  // A top-level HTML block, opened at `at`: the whole block when it ends,
  // else the line is a paragraph's.
  topLevelHtml(pos, end, at) {
    const last = this.htmlKind >= 6 ? lastBeforeBlankLine(this.text, end) : this.htmlEndLine(at);
    if (last !== -1) {
      this.blocks.push(pos, last);
      this.leaf = NO_LEAF;
      return last + 1;
    }
    this.leaf = PARAGRAPH;
    return end + 1;
  }

  // The end of the line holding the end marker of the HTML block opened at
  // `at`, or -1 when none stands further down.
  htmlEndLine(at) {
    const kind = this.htmlKind;
    if (this.noHtmlEnd[kind]) return -1;
    const text = this.text;
    let found;
    if (kind === 1) {
      HTML_KIND1_END_FROM.lastIndex = at;
      found = HTML_KIND1_END_FROM.exec(text)?.index ?? -1;
    } else found = text.indexOf(HTML_ENDS[kind], at);
    if (found === -1) {
      this.noHtmlEnd[kind] = true;
      return -1;
    }
    const last = text.indexOf("\n", found);
    return last === -1 ? text.length : last;
  }
}

const scan = new BlockScan();

// Where a list item's marker at `at` ends: "-", "+", "*", or one to nine
// digits and "." or ")"; then a space, a tab or the line's end. -1 for no
// marker.
function listMarkerEnd(text, at, lineEnd, interrupts) {
  const c = text.charCodeAt(at);
  let k = at;
  if (c === 45 || c === 43 || c === 42) {
    if (thematicBreak(text, at, lineEnd)) return -1;
    k++;
  } else if (c >= 48 && c <= 57) {
    while (k < lineEnd && k - at < 9 && text.charCodeAt(k) >= 48 && text.charCodeAt(k) <= 57) k++;
    const d = text.charCodeAt(k);
    if (k >= lineEnd || (d !== 46 && d !== 41)) return -1;
    if (interrupts && text.slice(at, k) !== "1") return -1;
    k++;
  } else return -1;
  if (k < lineEnd && !isSpaceOrTab(text.charCodeAt(k))) return -1;
  return k;
}

// The end of the last line before the first blank line after `end`, where
// an HTML block of kind 6 or 7 ends (or the text's end).
function lastBeforeBlankLine(text, end) {
  const length = text.length;
  let last = end;
  while (last < length) {
    let next = text.indexOf("\n", last + 1);
    if (next === -1) next = length;
    if (blankFrom(text, last + 1, next)) break;
    last = next;
  }
  return last;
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
