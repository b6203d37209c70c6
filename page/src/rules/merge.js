// Three-way merge of board texts: the text both sides started from (base),
// the board's text (ours) and the file's text as another program left it
// (theirs).
//
// A plain line merge goes wrong on boards: a card dragged elsewhere on one
// side and edited on the other is a deletion against an edit at its old
// place, so one of the two changes would be lost, and the blank lines
// between cards make every line region ambiguous. So the merge works on the
// board's items (the header, each list's heading with its description, each
// card), as the board reader cuts them: their contents are merged item by
// item, and their order is merged as a sequence with diff3, where each item
// is one token. Where both sides changed the same item, or placed the same
// item in two places, the board's side wins and the merge says there was a
// conflict, so the caller can keep the other side's text one undo away.
//
// Items are written back from their source slices, so whatever neither side
// touched keeps its bytes. A slice that differs from the base only in the
// line ends the writer gives it (a line end added when an item stops being
// the last of a file without one, CRLF made LF or back) is the base's item
// unchanged.
//
// The merged text is read back before it is given out: an item of one side
// can hold a fence or a comment that nothing closes there, which the other
// side's text closes further down, so that the merge would read as fewer
// items than it was built from. Such a merge is not given out: the caller
// gets the board's own text, as where both changed the same card.

import { diff3MergeRegions } from "node-diff3";
import { mayHideHeadings, parseBoard, serializeBoard } from "./board.js";

const LIST = 0;
const CARD = 1;
// Where a merged item is written from.
const GONE = 0;
const OURS = 1;
const THEIRS = 2;

// The items of a text in order: lists and cards, flat. A card belongs to the
// list before it.
function readItems(text) {
  const { board } = parseBoard(text);
  const lists = board.lists;
  let count = lists.length;
  for (let l = 0; l < lists.length; l++) count += lists[l].cards.length;
  const items = new Array(count);
  const kinds = new Uint8Array(count);
  for (let l = 0, i = 0; l < lists.length; l++) {
    items[i] = lists[l];
    kinds[i++] = LIST;
    const cards = lists[l].cards;
    for (let c = 0; c < cards.length; c++) {
      items[i] = cards[c];
      kinds[i++] = CARD;
    }
  }
  return { board, items, kinds, sharedHead: 0, sharedTail: 0 };
}

// Texts are compared a block at a time (the engine compares slices in
// bulk), large blocks first, then character by character in the block that
// differs.
const BLOCKS = [8192, 512, 32];

// How many characters two texts have in common at their start, at most
// `limit`.
function commonPrefix(a, b, limit) {
  let at = 0;
  for (const block of BLOCKS) {
    while (at + block <= limit && a.substr(at, block) === b.substr(at, block)) at += block;
  }
  while (at < limit && a.charCodeAt(at) === b.charCodeAt(at)) at++;
  return at;
}

// How many at their end, at most `limit`.
function commonSuffix(a, b, limit) {
  const aEnd = a.length;
  const bEnd = b.length;
  let at = 0;
  for (const block of BLOCKS) {
    while (at + block <= limit && a.substr(aEnd - at - block, block) === b.substr(bEnd - at - block, block)) at += block;
  }
  while (at < limit && a.charCodeAt(aEnd - 1 - at) === b.charCodeAt(bEnd - 1 - at)) at++;
  return at;
}

// Where each item of a read text starts in it.
function startsOf(read) {
  const starts = new Int32Array(read.items.length + 1);
  let at = read.board.header.length;
  for (let i = 0; i < read.items.length; i++) {
    starts[i] = at;
    at += read.items[i].raw.length;
  }
  starts[read.items.length] = at;
  return starts;
}

// The last index whose start is at most `at`.
function itemAt(starts, count, at) {
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The items of a side's text, read as `readItems` would, but only where it
 * differs from the base's: the items before and after the part that differs
 * are the base's own. Exact only where no line anywhere can open a fence or
 * an HTML block and no line ends in CR: there every heading line is one
 * wherever it stands, and a slice reads the same in any text. Elsewhere the
 * whole text is read.
 */
function readSide(base, baseText, text) {
  const n = base.items.length;
  if (!base.plain || n < 3 || text.indexOf("\r") !== -1) return readItems(text);
  const shorter = Math.min(baseText.length, text.length);
  const prefix = commonPrefix(baseText, text, shorter);
  const suffix = commonSuffix(baseText, text, shorter - prefix);
  const starts = base.starts ?? (base.starts = startsOf(base));
  // One whole item of margin on either side: the heading lines at the
  // part's ends stand in the common parts.
  const first = itemAt(starts, n, prefix) - 1;
  if (first < 0) return readItems(text);
  let last = itemAt(starts, n, baseText.length - suffix) + 2;
  if (last > n) last = n;
  const from = starts[first];
  const tailLength = baseText.length - starts[last];
  const middle = text.slice(from, text.length - tailLength);
  if (mayHideHeadings(middle)) return readItems(text);
  // A list's heading in front, so that a part that begins with a card
  // reads it as one; it is not one of the items.
  const read = readItems("##\n" + middle);
  const items = base.items.slice(0, first).concat(read.items.slice(1), base.items.slice(last));
  const kinds = new Uint8Array(items.length);
  kinds.set(base.kinds.subarray(0, first));
  kinds.set(read.kinds.subarray(1), first);
  kinds.set(base.kinds.subarray(last), first + read.kinds.length - 1);
  const board = {
    header: base.board.header,
    lineEnd: "\n",
    endsWithLineEnd: text.length === 0 || text.charCodeAt(text.length - 1) === 10,
  };
  // The first `sharedHead` and the last `sharedTail` items are the base's
  // own.
  return { board, items, kinds, sharedHead: first, sharedTail: n - last };
}

// An item's slice without the line ends a writer adds or converts: CRLFs
// read as LFs, and the line ends at its end dropped.
function contentOf(raw) {
  let text = raw.indexOf("\r") === -1 ? raw : raw.replace(/\r+\n/g, "\n");
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 10) end--;
  return end === text.length ? text : text.slice(0, end);
}

// The content of each item of a side, made once and kept. (It tells the
// kind too: only a card's heading line begins with "###".)
function keyOf(side, i) {
  let keys = side.keys;
  if (!keys) keys = side.keys = new Array(side.items.length);
  let key = keys[i];
  if (key === undefined) key = keys[i] = contentOf(side.items[i].raw);
  return key;
}

const same = (a, ai, b, bi) =>
  a.kinds[ai] === b.kinds[bi] && (a.items[ai].raw === b.items[bi].raw || keyOf(a, ai) === keyOf(b, bi));

// The untaken base item from `from` to `to` whose text is the side item's
// (neither holding a CR), nearest to `expected` (after it where two are as
// near), or -1.
function nearestAlike(base, side, s, from, to, taken, expected) {
  const raw = side.items[s].raw;
  const length = contentLength(raw);
  let best = -1;
  let bestDistance = Infinity;
  for (let b = from; b < to; b++) {
    if (taken[b]) continue;
    const other = base.items[b].raw;
    if (other !== raw && (contentLength(other) !== length || !startsAlike(raw, other, length))) continue;
    const distance = b < expected ? expected - b : b - expected;
    if (distance < bestDistance || (distance === bestDistance && b >= expected)) {
      best = b;
      bestDistance = distance;
    }
  }
  return best;
}

// The length of a slice without the line ends at its end.
function contentLength(raw) {
  let end = raw.length;
  while (end > 0 && raw.charCodeAt(end - 1) === 10) end--;
  return end;
}

function startsAlike(a, b, length) {
  for (let i = 0; i < length; i++) if (a.charCodeAt(i) !== b.charCodeAt(i)) return false;
  return true;
}

// A description that tells a card apart: one with text in it.
const telling = (description) => typeof description === "string" && description.trim() !== "";

// How many same-titled base items, nearest first, a side item is compared
// with.
const NEAREST = 8;

// How much two texts have in common at their start.
function commonStart(a, b) {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
}

// How alike two items are: what their titles and their descriptions have in
// common at their starts.
const likeness = (a, b) => commonStart(a.title, b.title) + commonStart(a.description ?? "", b.description ?? "");

// Takes a base item out of its (sorted) list in an index.
function leaveList(list, b) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < b) lo = mid + 1;
    else hi = mid;
  }
  if (list[lo] === b) list.splice(lo, 1);
}

// The base items between a side's common ends that no side item took yet,
// by a key, each key's in order.
function indexOfFree({ base, taken, head, tail }, keyOf, usable) {
  const byKey = new Map();
  for (let b = head; b < base.items.length - tail; b++) {
    if (taken[b] || !usable(base, b)) continue;
    const key = keyOf(base, b);
    const list = byKey.get(key);
    if (list) list.push(b);
    else byKey.set(key, [b]);
  }
  return byKey;
}

const always = () => true;
const tellingAt = (board, i) => telling(board.items[i].description);
const descriptionKey = (board, i) => board.kinds[i] + contentOf(board.items[i].description);
const titleKey = (board, i) => board.kinds[i] + "\u0000" + board.items[i].title;

// Pairs the side items between the common ends that have no base item yet
// with the base items of the same key: each the one nearest to the place
// after the side item before it.
function lookUp(pairing, keyOf, isExact, usable) {
  const { base, side, toBase, exact, taken, head, tail } = pairing;
  const n = base.items.length;
  const m = side.items.length;
  let byKey = null;
  // Unchanged items mostly stand where they stood: the one at the place
  // expected is the nearest there can be, found without keys. The index
  // of the rest is made at the first item not found so.
  if (!isExact) {
    byKey = indexOfFree(pairing, keyOf, usable);
    if (byKey.size === 0) return;
  }
  // (The walk compares slices without line ends only where no CR can
  // stand.)
  const scanLimit = isExact && base.noCR && side.noCR ? 8 * (n - tail - head) : -1;
  let scanned = 0;
  let expected = head;
  for (let s = head; s < m - tail; s++) {
    if (toBase[s] >= 0) {
      expected = toBase[s] + 1;
      continue;
    }
    if (!usable(side, s)) continue;
    if (isExact && expected < n - tail && !taken[expected] && same(base, expected, side, s)) {
      // Taken ones leave the index's lists, as below.
      if (byKey !== null) leaveList(byKey.get(keyOf(base, expected)), expected);
      toBase[s] = expected;
      exact[s] = 1;
      taken[expected] = 1;
      expected++;
      continue;
    }
    if (byKey === null && scanned + (n - tail - head) <= scanLimit) {
      // Elsewhere, or nowhere when the side changed it: a few such items
      // are found sooner by a walk than by an index of every key.
      scanned += n - tail - head;
      const found = nearestAlike(base, side, s, head, n - tail, taken, expected);
      if (found >= 0) {
        toBase[s] = found;
        exact[s] = 1;
        taken[found] = 1;
        expected = found + 1;
      }
      continue;
    }
    if (byKey === null) byKey = indexOfFree(pairing, keyOf, usable);
    const list = byKey.get(keyOf(side, s));
    if (!list) continue;
    if (list.length === 0) continue;
    // Taken ones leave the list.
    const at = nearestOfKey(base, list, expected, side.items[s].description ?? "", isExact);
    const best = list[at];
    list.splice(at, 1);
    if (best < 0) continue;
    toBase[s] = best;
    exact[s] = isExact;
    taken[best] = 1;
    expected = best + 1;
  }
}

// Of a key's base items (`list`, sorted), the place in `list` of the one a
// side item with `description` takes: the one nearest to `expected` where
// the key is the item's whole text or only one item has it; else, of the
// few nearest on either side, the one whose description begins most like
// the side item's (the nearest of them where none does).
function nearestOfKey(base, list, expected, description, isExact) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < expected) lo = mid + 1;
    else hi = mid;
  }
  let after = lo;
  let before = lo - 1;
  let at = -1;
  let bestScore = -1;
  for (let tries = 0; tries < NEAREST; tries++) {
    let k;
    if (after < list.length && (before < 0 || list[after] - expected <= expected - list[before])) k = after++;
    else if (before >= 0) k = before--;
    else break;
    if (isExact || list.length === 1) return k;
    const score = commonStart(description, base.items[list[k]].description ?? "");
    if (score > bestScore) {
      at = k;
      bestScore = score;
    }
  }
  return at;
}

/**
 * Pairs each item of `side` with the item of `base` it came from, or -1 for
 * an item the side added. An item is itself when its text is unchanged (but
 * for line ends); else the one with the same description (a renamed card
 * that kept its text, wherever it went); else the same kind of item with
 * the same title, of the nearest few to where the side's item stands the
 * one whose description begins most alike; else the one in the same place
 * between the same neighbours, or most like it there (a card edited
 * throughout); a list renamed is the one its first card came from. Returns
 * the base index of each side item.
 */
function pairWithBase(base, side) {
  const n = base.items.length;
  const m = side.items.length;
  const pairing = {
    base,
    side,
    toBase: new Int32Array(m).fill(-1),
    // 1 where the side's item is its base item's text unchanged, 2 where it
    // is the base's very item (read once for both, see `readSide`).
    exact: new Uint8Array(m),
    taken: new Uint8Array(n),
    head: 0,
    tail: 0,
  };
  pairCommonEnds(pairing);
  // The base items (untaken, in order) by a key; each side item takes the
  // one nearest to the place after the side item before it.
  lookUp(pairing, keyOf, 1, always);
  lookUp(pairing, descriptionKey, 0, tellingAt);
  lookUp(pairing, titleKey, 0, always);
  pairRuns(pairing);
  pairRenamedLists(pairing);
  return { toBase: pairing.toBase, exact: pairing.exact };
}

// Most of a board is the same on both: the common ends are matched in
// place, so that only what lies between is looked up.
function pairCommonEnds(pairing) {
  const { base, side, toBase, exact, taken } = pairing;
  const n = base.items.length;
  const m = side.items.length;
  let head = 0;
  for (const shared = Math.min(side.sharedHead, n, m); head < shared; head++) {
    toBase[head] = head;
    exact[head] = 2;
    taken[head] = 1;
  }
  while (head < n && head < m && same(base, head, side, head)) {
    toBase[head] = head;
    exact[head] = 1;
    taken[head] = 1;
    head++;
  }
  let tail = 0;
  for (const shared = Math.min(side.sharedTail, n - head, m - head); tail < shared; tail++) {
    toBase[m - 1 - tail] = n - 1 - tail;
    exact[m - 1 - tail] = 2;
    taken[n - 1 - tail] = 1;
  }
  while (tail < n - head && tail < m - head && same(base, n - 1 - tail, side, m - 1 - tail)) {
    toBase[m - 1 - tail] = n - 1 - tail;
    exact[m - 1 - tail] = 1;
    taken[n - 1 - tail] = 1;
    tail++;
  }
  pairing.head = head;
  pairing.tail = tail;
}

// A run of items of the side between two paired ones, where the base has
// items nobody took between those two: the same number in the same kinds
// are those items edited throughout; else each item of the run is the
// free base item most like it, if one is alike at all (a lone free item
// is the first item of its kind in the run that is most like it), and
// the rest of the run is new. (Runs as long as a rewritten file are not
// compared item by item.)
function pairRuns(pairing) {
  const { base, side, toBase, taken, head, tail } = pairing;
  const n = base.items.length;
  const m = side.items.length;
  let s = head;
  while (s < m - tail) {
    if (toBase[s] >= 0) {
      s++;
      continue;
    }
    let runEnd = s;
    while (runEnd < m - tail && toBase[runEnd] < 0) runEnd++;
    const from = s === 0 ? 0 : toBase[s - 1] + 1;
    const to = runEnd === m ? n : toBase[runEnd];
    const free = [];
    for (let b = from; b < to; b++) if (!taken[b]) free.push(b);
    if (free.length > 0 && to >= from) pairRun(pairing, s, runEnd, free);
    s = runEnd;
  }
}

// The side items from `s` to `runEnd` with the `free` base items.
function pairRun({ base, side, toBase, taken }, s, runEnd, free) {
  const run = runEnd - s;
  if (free.length === run && free.every((b, k) => base.kinds[b] === side.kinds[s + k])) {
    free.forEach((b, k) => {
      toBase[s + k] = b;
      taken[b] = 1;
    });
  } else if (free.length === 1) {
    const b = free[0];
    let best = -1;
    let bestScore = -1;
    for (let k = s; k < runEnd; k++) {
      if (side.kinds[k] !== base.kinds[b]) continue;
      const score = likeness(side.items[k], base.items[b]);
      if (score > bestScore) {
        best = k;
        bestScore = score;
      }
    }
    if (best >= 0) {
      toBase[best] = b;
      taken[b] = 1;
    }
  } else if (run * free.length <= 20000) {
    for (let k = s; k < runEnd; k++) {
      let best = -1;
      let bestScore = 0;
      for (const b of free) {
        if (taken[b] || side.kinds[k] !== base.kinds[b]) continue;
        const score = likeness(side.items[k], base.items[b]);
        if (score > bestScore) {
          best = b;
          bestScore = score;
        }
      }
      if (best >= 0) {
        toBase[k] = best;
        taken[best] = 1;
      }
    }
  }
}

// A list renamed (and moved) is the base list whose card its first card is.
function pairRenamedLists({ base, side, toBase, taken }) {
  const n = base.items.length;
  const m = side.items.length;
  let listOf = null;
  for (let k = 0; k + 1 < m; k++) {
    if (toBase[k] >= 0 || side.kinds[k] !== LIST || side.kinds[k + 1] !== CARD || toBase[k + 1] < 0) continue;
    if (!listOf) {
      listOf = new Int32Array(n);
      for (let b = 0, l = -1; b < n; b++) listOf[b] = base.kinds[b] === LIST ? (l = b) : l;
    }
    const b = listOf[toBase[k + 1]];
    if (b >= 0 && !taken[b]) {
      toBase[k] = b;
      taken[b] = 1;
    }
  }
}

// Base items that follow each other on both sides move together: each such
// run stands for one token in the order's diff3, whose longest common
// subsequence costs the product of the lengths it is given. `linked[x]`: x + 1
// comes right after x everywhere.
function runsOf(n, oSeq, tSeq) {
  const oAt = positionsOf(n, oSeq);
  const tAt = positionsOf(n, tSeq);
  const linked = new Uint8Array(n);
  for (let x = 0; x + 1 < n; x++) {
    linked[x] = oAt[x] >= 0 && oAt[x + 1] === oAt[x] + 1 && tAt[x] >= 0 && tAt[x + 1] === tAt[x] + 1 ? 1 : 0;
  }
  return linked;
}

function positionsOf(n, seq) {
  const at = new Int32Array(n).fill(-1);
  for (let i = 0; i < seq.length; i++) if (seq[i] < n) at[seq[i]] = i;
  return at;
}

// A sequence with each run as its first token.
function shorten(seq, n, linked) {
  const out = [];
  for (let i = 0; i < seq.length; i++) {
    const token = seq[i];
    if (token > 0 && token < n && linked[token - 1] === 1) continue;
    out.push(token);
  }
  return out;
}

// A shortened sequence with its runs whole again.
function lengthen(seq, n, linked) {
  const out = [];
  for (let i = 0; i < seq.length; i++) {
    const token = seq[i];
    out.push(token);
    if (token < n) for (let x = token; linked[x] === 1; x++) out.push(x + 1);
  }
  return out;
}

function withLineEnd(item, from, to) {
  if (from === to) return item;
  const convert = (text) => {
    if (typeof text !== "string") return text;
    return to === "\r\n" ? text.replace(/\r?\n/g, "\r\n") : text.replace(/\r\n/g, "\n");
  };
  return {
    title: item.title,
    description: convert(item.description),
    raw: convert(item.raw),
    rawDescription: convert(item.rawDescription),
  };
}

// Each side's items paired with the base's, both ways: `toBase` gives the
// base item of each side item (-1 for one the side added), `fromBase` the
// side item of each base item (-1 for one the side deleted).
function pairSide(base, side) {
  const { toBase, exact } = pairWithBase(base, side);
  const fromBase = new Int32Array(base.items.length).fill(-1);
  for (let s = 0; s < toBase.length; s++) if (toBase[s] >= 0) fromBase[toBase[s]] = s;
  return { toBase, exact, fromBase };
}

// How many items a side added.
function added(toBase) {
  let count = 0;
  for (let i = 0; i < toBase.length; i++) if (toBase[i] < 0) count++;
  return count;
}

// Where each token is written from: ours' item (`fromSide` OURS) or
// theirs', at `fromIndex` there, or nowhere (GONE). Tokens are base items'
// indexes, then the added items' numbers.
function makeSources(size) {
  const fromSide = new Uint8Array(size);
  const fromIndex = new Int32Array(size);
  return {
    fromSide,
    fromIndex,
    // Items whose title one side changed and whose description the other:
    // both changes, written by the rules.
    combined: new Map(),
    take(token, side, index) {
      fromSide[token] = side;
      fromIndex[token] = index;
    },
  };
}

// A description as the writer's rules would leave it at its end.
const describedAs = (item) => (item.description ?? "").replace(/\r\n/g, "\n").replace(/\s+$/, "");

// What a merge had to decide against one side, the first of each kind:
// both changed the same item (or header, or moved it to two places), theirs
// deleted an item ours changed (kept), ours deleted one theirs changed.
const SAME_ITEM = "same";
export const KEPT_DELETED = "kept";
export const DELETED_CHANGED = "deleted";
export const NOT_MERGED = "unmerged";

// The contents of every base item: the side that changed it, ours where
// both did, gone where a side deleted it and the other did not change it.
// Yields the conflicts met, by kind.
function mergeContents(sides, sources) {
  const { base, ours, theirs, o, t } = sides;
  const conflicts = new Set();
  for (let b = 0; b < base.items.length; b++) {
    const oi = o.fromBase[b];
    const ti = t.fromBase[b];
    // Paired by title, description or place, an item may still have kept
    // its text.
    const oChanged = oi >= 0 && !o.exact[oi] && !same(base, b, ours, oi);
    const tChanged = ti >= 0 && !t.exact[ti] && !same(base, b, theirs, ti);
    if (oi < 0) {
      // Deleted here; a change there is lost to the board but kept one undo
      // away by the caller.
      if (tChanged) conflicts.add(DELETED_CHANGED);
    } else if (ti < 0) {
      if (oChanged) {
        conflicts.add(KEPT_DELETED);
        sources.take(b, OURS, oi);
      }
    } else if (oChanged && tChanged && !same(ours, oi, theirs, ti)) {
      sources.take(b, OURS, oi);
      const was = base.items[b];
      const mine = ours.items[oi];
      const other = theirs.items[ti];
      const oTitle = mine.title !== was.title;
      const tTitle = other.title !== was.title;
      const oText = describedAs(mine) !== describedAs(was);
      const tText = describedAs(other) !== describedAs(was);
      if ((oTitle && tTitle) || (oText && tText)) conflicts.add(SAME_ITEM);
      else {
        sources.combined.set(b, {
          title: tTitle ? other.title : mine.title,
          description: tText ? other.description : mine.description,
        });
      }
    } else if (tChanged) {
      sources.take(b, THEIRS, ti);
    } else if (oChanged || (o.exact[oi] !== 2 && ours.items[oi].raw !== base.items[b].raw)) {
      sources.take(b, OURS, oi);
    } else {
      // Changed in its line ends at most: as theirs has it, so that a text
      // only theirs changed comes out as theirs.
      sources.take(b, THEIRS, ti);
    }
  }
  return conflicts;
}

// Each side's items as tokens in its order. An added item gets a number
// after the base's, the same for an identical item added on both sides, and
// is written from the side that added it.
function tokenSequences(sides, sources) {
  const { base, ours, theirs, o, t } = sides;
  let next = base.items.length;
  let oursAdded = null;
  const oToBase = o.toBase;
  const oSeq = new Int32Array(oToBase.length);
  for (let oi = 0; oi < oToBase.length; oi++) {
    const b = oToBase[oi];
    if (b >= 0) {
      oSeq[oi] = b;
      continue;
    }
    const token = next++;
    sources.take(token, OURS, oi);
    const key = keyOf(ours, oi);
    if (!oursAdded) oursAdded = new Map();
    const queue = oursAdded.get(key);
    if (queue) queue.push(token);
    else oursAdded.set(key, [token]);
    oSeq[oi] = token;
  }
  const tToBase = t.toBase;
  const tSeq = new Int32Array(tToBase.length);
  for (let ti = 0; ti < tToBase.length; ti++) {
    const b = tToBase[ti];
    if (b >= 0) {
      tSeq[ti] = b;
      continue;
    }
    const twin = oursAdded?.get(keyOf(theirs, ti));
    if (twin && twin.length > 0) {
      tSeq[ti] = twin.shift();
      continue;
    }
    const token = next++;
    sources.take(token, THEIRS, ti);
    tSeq[ti] = token;
  }
  return { oSeq, tSeq };
}

// The ranks of a token's places: a token placed twice (moved by a side)
// keeps its best place: a side's own move beats where the token merely
// stayed or where a conflict left it, and ours' move beats theirs'.
const OURS_MOVE = 3;
const THEIRS_MOVE = 2;
const STAYED = 1;
const CONFLICT_PLACE = 0;

// The order: diff3 over the token sequences. Yields every place a token
// was given, in order, with its rank.
function placeTokens(n, size, oSeq, tSeq, tFromBase, fromSide) {
  const inOurs = new Uint8Array(size);
  for (let i = 0; i < oSeq.length; i++) inOurs[oSeq[i]] = 1;
  // An item that is gone from the merge has no place in it to keep: left in
  // the sequences, a deletion on one side would stand against the other
  // side's reorder around it.
  const bAll = new Int32Array(n);
  let bCount = 0;
  for (let b = 0; b < n; b++) if (fromSide[b] !== GONE) bAll[bCount++] = b;
  const bSeq = bAll.subarray(0, bCount);
  const oKept = oSeq.length === bSeq.length ? oSeq : keptOf(oSeq, fromSide);
  const tKept = keptOf(tSeq, fromSide);
  const linked = runsOf(n, oKept, tKept);
  const regions = diff3MergeRegions(shorten(oKept, n, linked), shorten(bSeq, n, linked), shorten(tKept, n, linked));
  // Each region places at most its part of each sequence.
  const capacity = oKept.length + bSeq.length + tKept.length;
  const order = new Int32Array(capacity);
  const ranks = new Uint8Array(capacity);
  let count = 0;
  for (const region of regions) {
    if (region.stable) {
      const rank = region.buffer === "a" ? OURS_MOVE : region.buffer === "b" ? THEIRS_MOVE : STAYED;
      const content = region.bufferContent;
      for (let i = 0; i < content.length; i++) {
        const token = content[i];
        order[count] = token;
        ranks[count++] = rank;
        if (token < n) {
          for (let x = token; linked[x] === 1; x++) {
            order[count] = x + 1;
            ranks[count++] = rank;
          }
        }
      }
      continue;
    }
    const placed = placeConflicting(region, n, linked, inOurs, tFromBase);
    for (let i = 0; i < placed.length; i += 2) {
      order[count] = placed[i];
      ranks[count++] = placed[i + 1];
    }
  }
  return { order: order.subarray(0, count), ranks };
}

// The places a region that both sides changed gives, as token and rank
// pairs.
function placeConflicting(region, n, linked, inOurs, tFromBase) {
  const out = [];
  const a = lengthen(region.aContent, n, linked);
  const b = lengthen(region.bContent, n, linked);
  if (a.length === b.length && a.every((token, i) => token === b[i])) {
    for (const token of a) out.push(token, STAYED);
    return out;
  }
  const here = new Set(a);
  const before = new Set(lengthen(region.oContent, n, linked));
  const there = new Set(b);
  for (const token of a) {
    // Left where it was by ours and moved away by theirs: theirs' place.
    if (token < n && before.has(token) && !there.has(token) && tFromBase[token] >= 0) continue;
    out.push(token, CONFLICT_PLACE);
  }
  for (const token of b) {
    if (here.has(token)) continue;
    if (!inOurs[token]) {
      // Added by theirs (placed after ours' additions at the same place),
      // or one ours deleted, which stays deleted.
      if (token >= n) out.push(token, CONFLICT_PLACE);
    } else if (!before.has(token)) {
      // Moved here by theirs; where ours moved it too, ours' place wins.
      out.push(token, THEIRS_MOVE);
    }
  }
  return out;
}

// The tokens of a sequence that stay in the merge.
function keptOf(seq, fromSide) {
  const out = new Int32Array(seq.length);
  let count = 0;
  for (let i = 0; i < seq.length; i++) if (fromSide[seq[i]] !== GONE) out[count++] = seq[i];
  return out.subarray(0, count);
}

// The one place each token keeps: `best[token]`, an index into `order`. A
// conflict where both sides moved the same token.
function bestPlaces(size, { order, ranks }) {
  const best = new Int32Array(size).fill(-1);
  let conflict = false;
  for (let i = 0; i < order.length; i++) {
    const token = order[i];
    const seen = best[token];
    if (seen < 0) {
      best[token] = i;
      continue;
    }
    // Both moved it: ours' place wins, and the other is a conflict.
    if (Math.min(ranks[seen], ranks[i]) === THEIRS_MOVE && Math.max(ranks[seen], ranks[i]) === OURS_MOVE) conflict = true;
    if (ranks[i] > ranks[seen]) best[token] = i;
  }
  return { best, conflict };
}

// Every token kept once, in that order; a kept one the order lost stands
// after the item before it on its own side.
function finalOrder(size, order, best, fromSide, oSeq, tSeq) {
  const placed = new Uint8Array(size);
  const all = new Int32Array(order.length);
  let count = 0;
  for (let i = 0; i < order.length; i++) {
    const token = order[i];
    if (best[token] !== i || fromSide[token] === GONE) continue;
    placed[token] = 1;
    all[count++] = token;
  }
  const kept = all.subarray(0, count);
  const after = new Map();
  const rescue = (seq) => {
    let previous = -1;
    for (const token of seq) {
      if (fromSide[token] !== GONE && !placed[token]) {
        placed[token] = 1;
        const list = after.get(previous);
        if (list) list.push(token);
        else after.set(previous, [token]);
      }
      if (placed[token]) previous = token;
    }
  };
  rescue(oSeq);
  rescue(tSeq);
  if (after.size === 0) return kept;
  const final = [];
  const emit = (token) => {
    final.push(token);
    for (const follower of after.get(token) ?? []) emit(follower);
  };
  for (const follower of after.get(-1) ?? []) emit(follower);
  for (const token of kept) emit(token);
  return final;
}

// The frame: a side that changed the line end or the final line end has it;
// the header is merged as one item, in the merged line end.
function mergeFrame(base, ours, theirs) {
  const lineEnd = theirs.board.lineEnd !== base.board.lineEnd ? theirs.board.lineEnd : ours.board.lineEnd;
  const endsWithLineEnd =
    theirs.board.endsWithLineEnd !== base.board.endsWithLineEnd ? theirs.board.endsWithLineEnd : ours.board.endsWithLineEnd;
  const b = contentOf(base.board.header);
  const o = contentOf(ours.board.header);
  const t = contentOf(theirs.board.header);
  let from;
  let conflict = false;
  if (o === b) from = theirs;
  else if (t === b || t === o) from = ours;
  else {
    from = ours;
    conflict = true;
  }
  const header = withLineEnd({ raw: from.board.header }, from.board.lineEnd, lineEnd).raw;
  return { frame: { header, lineEnd, endsWithLineEnd }, conflict };
}

// The tokens in the order the merged board holds them: cards whose list is
// gone on the other side, before any list, go to the top of the first list,
// or of a list of their own (which `writingLists` and `mergedLists` add).
function boardOrder(final, sides, sources) {
  const { ours, theirs } = sides;
  const { fromSide, fromIndex } = sources;
  const kindOf = (token) => (fromSide[token] === OURS ? ours : theirs).kinds[fromIndex[token]];
  let orphans = 0;
  while (orphans < final.length && kindOf(final[orphans]) === CARD) orphans++;
  if (orphans === 0) return final;
  const firstList = final.findIndex((token) => kindOf(token) === LIST);
  return firstList >= 0 ? [final[firstList], ...final.slice(0, firstList), ...final.slice(firstList + 1)] : final;
}

// The item a token stands for in the merge: both sides' changes where each
// changed a part of it, else its side's own item in the merged line end.
function mergedItem(token, sides, sources, lineEnd) {
  const fromOurs = sources.fromSide[token] === OURS;
  const side = fromOurs ? sides.ours : sides.theirs;
  const own = side.items[sources.fromIndex[token]];
  return (sources.combined.size > 0 && sources.combined.get(token)) || withLineEnd(own, side.board.lineEnd, lineEnd);
}

const kindOfToken = (token, sides, sources) =>
  (sources.fromSide[token] === OURS ? sides.ours : sides.theirs).kinds[sources.fromIndex[token]];

// What the writer is given for the merged board: its lists and cards in
// order, but every run of the base's own items (as read, unchanged) that
// stand in the base's order as one slice of the base's text, so that an
// outside change to a large board costs a few slices rather than a piece
// per item. (Between items of such a run the writer would add nothing: in
// the base they read as items one after the other.) A card ahead of every
// list gets a list of its own.
function writingLists(order, sides, sources, lineEnd, baseText) {
  const { base, ours, theirs } = sides;
  const n = base.items.length;
  const baseItems = base.items;
  const starts = base.starts ?? (base.starts = startsOf(base));
  const { fromSide, fromIndex, combined } = sources;
  const anyCombined = combined.size > 0;
  // Whose items the writer may take as they were read.
  const oursAsRead = ours.board.lineEnd === lineEnd;
  const theirsAsRead = theirs.board.lineEnd === lineEnd;
  // Items ahead of any list: a list that writes nothing holds them.
  let current = { title: "", description: "", raw: "", rawDescription: "", cards: [] };
  const out = [current];
  let seenList = false;
  // The run of base items under way: its first item and index, and the
  // index after its last.
  let runItem = null;
  let runFrom = -1;
  let runTo = -1;
  const endRun = () => {
    const raw = runTo === runFrom + 1 ? runItem.raw : baseText.slice(starts[runFrom], starts[runTo]);
    current.cards.push({ title: runItem.title, description: runItem.rawDescription, raw, rawDescription: runItem.rawDescription });
    runItem = null;
  };
  for (let i = 0; i < order.length; i++) {
    const token = order[i];
    const fromOurs = fromSide[token] === OURS;
    const index = fromIndex[token];
    const kind = fromOurs ? ours.kinds[index] : theirs.kinds[index];
    if (kind === CARD && !seenList) {
      if (runItem !== null) endRun();
      current = { title: "", description: "", raw: undefined, rawDescription: undefined, cards: [] };
      out.push(current);
    }
    seenList = true;
    const own = fromOurs ? ours.items[index] : theirs.items[index];
    // The base's very item, as read (`mergedItem` gives it back as it is).
    const asRead =
      token < n && own === baseItems[token] && (fromOurs ? oursAsRead : theirsAsRead) && !(anyCombined && combined.has(token));
    if (asRead && runItem !== null && token === runTo) {
      runTo++;
      continue;
    }
    if (runItem !== null) endRun();
    if (asRead) {
      runItem = own;
      runFrom = token;
      runTo = token + 1;
      continue;
    }
    const item = mergedItem(token, sides, sources, lineEnd);
    if (kind === LIST) {
      current = { title: item.title, description: item.description, raw: item.raw, rawDescription: item.rawDescription, cards: [] };
      out.push(current);
    } else {
      current.cards.push(item);
    }
  }
  if (runItem !== null) endRun();
  return out;
}

// The merged board's lists, as `writingLists` writes them, item by item.
function mergedLists(order, sides, sources, lineEnd) {
  const lists = [];
  for (let i = 0; i < order.length; i++) {
    const token = order[i];
    const item = mergedItem(token, sides, sources, lineEnd);
    if (kindOfToken(token, sides, sources) === LIST) lists.push({ title: item.title, description: item.description, cards: [] });
    else {
      if (lists.length === 0) lists.push({ title: "", description: "", cards: [] });
      lists[lists.length - 1].cards.push(item);
    }
  }
  return lists;
}

// Whether the merged text reads as the lists and cards it was written
// from: their number, titles and descriptions (but for the white space the
// writer adds at the end of a slice that stops being the last one). Only a
// text with a fence or an HTML block can read otherwise: every slice was
// read as an item where it came from, and a heading line closes everything
// else that was open: the caller asks only where a line of the text could
// open one.
function readsAsBuilt(text, lists) {
  const read = parseBoard(text).board.lists;
  if (read.length !== lists.length) return false;
  const tail = (description) => (description ?? "").replace(/\s+$/, "");
  const alike = (a, b) => a.title === b.title && tail(a.description) === tail(b.description);
  for (let l = 0; l < lists.length; l++) {
    const a = read[l];
    const b = lists[l];
    if (!alike(a, b) || a.cards.length !== b.cards.length) return false;
    for (let c = 0; c < a.cards.length; c++) if (!alike(a.cards[c], b.cards[c])) return false;
  }
  return true;
}

// `placeOf(list, card)` of the merge: where ours' item at that place landed.
// Worked out at the first question: most merges are asked none or one.
function oursPlaces(size, order, sides, sources, oSeq) {
  let oursAt = null;
  let listAt = null;
  let cardAt = null;
  const learn = () => {
    const ours = sides.ours;
    oursAt = [];
    for (let i = 0, l = -1; i < ours.items.length; i++) {
      if (ours.kinds[i] === LIST) oursAt[++l] = [i];
      else oursAt[l].push(i);
    }
    listAt = new Int32Array(size).fill(-1);
    cardAt = new Int32Array(size).fill(-1);
    let list = -1;
    let card = -1;
    for (let i = 0; i < order.length; i++) {
      const token = order[i];
      if (kindOfToken(token, sides, sources) === LIST) {
        list++;
        card = -1;
      } else {
        if (list < 0) list = 0;
        cardAt[token] = ++card;
      }
      listAt[token] = list;
    }
  };
  return (list, card) => {
    if (!oursAt) learn();
    const index = oursAt[list]?.[card + 1];
    if (index === undefined) return null;
    const token = oSeq[index];
    return listAt[token] < 0 ? null : { list: listAt[token], card: cardAt[token] };
  };
}

const unmoved = (list, card) => ({ list, card });

/**
 * Merges `oursText` and `theirsText`, both changed from `baseText`. Returns
 * `{ text, conflict, conflicts, placeOf }`: the merged text; whether a side
 * lost something to the other, in which case ours is what the text holds
 * there; `conflicts`, what was decided, by kind (`SAME_ITEM`: both changed
 * the same item or moved it to two places; `KEPT_DELETED`: theirs deleted
 * an item ours changed, which stays; `DELETED_CHANGED`: ours deleted an
 * item theirs changed, which stays deleted; `NOT_MERGED`: the merge did not
 * read back as what it was made of, and the text is ours); and
 * `placeOf(list, card)`, which tells where the item at `list` and `card`
 * (-1 for the list itself) of ours stands in the merged text, as
 * `{ list, card }`, or null when it is not there.
 */
export function mergeBoards(baseText, oursText, theirsText) {
  if (theirsText === baseText || theirsText === oursText) {
    return { text: oursText, conflict: false, conflicts: [], placeOf: unmoved };
  }
  const base = readItems(baseText);
  base.noCR = baseText.indexOf("\r") === -1;
  base.plain = base.noCR && !mayHideHeadings(baseText);
  const ours = readSide(base, baseText, oursText);
  ours.noCR = oursText.indexOf("\r") === -1;
  const theirs = readSide(base, baseText, theirsText);
  theirs.noCR = theirsText.indexOf("\r") === -1;
  const sides = { base, ours, theirs, o: pairSide(base, ours), t: pairSide(base, theirs) };
  const n = base.items.length;
  // Every token: the base's items, then those the sides added.
  const size = n + added(sides.o.toBase) + added(sides.t.toBase);
  const sources = makeSources(size);

  const conflicts = mergeContents(sides, sources);
  const { oSeq, tSeq } = tokenSequences(sides, sources);
  const placed = placeTokens(n, size, oSeq, tSeq, sides.t.fromBase, sources.fromSide);
  const { best, conflict: moveConflict } = bestPlaces(size, placed);
  const final = finalOrder(size, placed.order, best, sources.fromSide, oSeq, tSeq);
  const { frame, conflict: headerConflict } = mergeFrame(base, ours, theirs);
  const order = boardOrder(final, sides, sources);
  if (moveConflict || headerConflict) conflicts.add(SAME_ITEM);

  const text = serializeBoard({ ...frame, lists: writingLists(order, sides, sources, frame.lineEnd, baseText) });
  if (mayHideHeadings(text) && !readsAsBuilt(text, mergedLists(order, sides, sources, frame.lineEnd))) {
    return { text: oursText, conflict: true, conflicts: [NOT_MERGED], placeOf: unmoved };
  }
  return {
    text,
    conflict: conflicts.size > 0,
    conflicts: [...conflicts],
    placeOf: oursPlaces(size, order, sides, sources, oSeq),
  };
}
