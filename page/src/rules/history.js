// Every file's undo and redo history of whole board texts, for the life of
// the page. Versions keep their text as lines, and equal lines across
// versions share one string, so a hundred versions of a large board cost
// little more than the lines that changed.

const MERGE_WITHIN_MS = 2000;
export const MAX_VERSIONS = 100;

// Absolute path -> { versions, index }; a version is { groups, time,
// editing, focused }, its text every chunk of its groups joined with LF.
export const undoStacks = new Map();

// A version keeps its text as chunks of whole lines, gathered in groups.
// Chunk and group boundaries depend only on the content around them, so a
// change moves no boundary far from it: the chunks and groups around it are
// the very objects of the version before, and a version costs its changed
// chunk, one group and one short array, not another copy of the board.
const CHUNK_MASK = 31;
const GROUP_MASK = 31;
const MAX_CHUNK_LINES = 1024;
const MAX_GROUP_CHUNKS = 256;

function hashOf(text, start, end) {
  let hash = 2166136261;
  const stop = Math.min(end, start + 32);
  for (let i = start; i < stop; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619);
  return Math.imul(hash ^ (end - start), 16777619) >>> 0;
}

function chunksOf(text, known, copy) {
  const chunks = [];
  let chunkStart = 0;
  let lines = 0;
  let pos = 0;
  for (;;) {
    let end = text.indexOf("\n", pos);
    if (end === -1) end = text.length;
    lines++;
    const last = end === text.length;
    if (last || lines >= MAX_CHUNK_LINES || (hashOf(text, pos, end) & CHUNK_MASK) === 0) {
      const chunk = text.slice(chunkStart, end);
      const same = known.get(chunk);
      // A slice keeps the whole text alive: a new chunk of a later version
      // gets a copy of its own.
      chunks.push(same !== undefined ? same : copy ? (" " + chunk).slice(1) : chunk);
      chunkStart = end + 1;
      lines = 0;
    }
    if (last) break;
    pos = end + 1;
  }
  return chunks;
}

function splitGroups(text, previous) {
  const knownChunks = new Map();
  const groupsByFirst = new Map();
  if (previous) {
    for (const group of previous) {
      groupsByFirst.set(group[0], group);
      for (const chunk of group) knownChunks.set(chunk, chunk);
    }
  }
  const chunks = chunksOf(text, knownChunks, !!previous);
  const groups = [];
  let current = [];
  const finish = () => {
    const before = groupsByFirst.get(current[0]);
    const same = before !== undefined && before.length === current.length && before.every((c, i) => c === current[i]);
    groups.push(same ? before : current);
    current = [];
  };
  for (const chunk of chunks) {
    current.push(chunk);
    if (current.length >= MAX_GROUP_CHUNKS || (hashOf(chunk, 0, chunk.length) & GROUP_MASK) === 0) finish();
  }
  if (current.length > 0) finish();
  return groups;
}

/**
 * Records `text` as the newest version of `path`'s history. The time and
 * the element paths of the editor's element and of the focus are passed in,
 * so the rules can be tested without a page.
 */
export function recordVersion(path, text, { now = Date.now(), editing = "", focused = "", settled = false } = {}) {
  let history = undoStacks.get(path);
  if (!history) {
    history = { versions: [], index: -1 };
    undoStacks.set(path, history);
  }
  history.versions.length = history.index + 1;
  const latest = history.versions[history.versions.length - 1];
  // A settled version is one that must stay reachable (a text about to be
  // overwritten): it is appended, and dated so that nothing merges into it.
  const time = settled ? now - MERGE_WITHIN_MS : now;
  const version = { groups: splitGroups(text, latest?.groups), time, editing, focused };
  let merged = false;
  if (!settled && history.versions.length >= 2 && latest.time > now - MERGE_WITHIN_MS) {
    history.versions[history.versions.length - 1] = version;
    merged = true;
  } else {
    history.versions.push(version);
    history.index++;
  }
  let removed = false;
  if (history.versions.length > MAX_VERSIONS) {
    history.versions.shift();
    history.index--;
    removed = true;
  }
  return { history, merged, removed };
}

/**
 * Makes the version `steps` away from `path`'s current one current (-1 is
 * undo, 1 redo) and yields `{ version, index }`; null when there is no
 * history or no version there, and nothing changes.
 */
export function moveInHistory(path, steps) {
  const history = undoStacks.get(path);
  if (!history) return null;
  const target = history.index + steps;
  if (target < 0 || target >= history.versions.length) return null;
  history.index = target;
  return { version: history.versions[target], index: target };
}

export function versionText(version) {
  return version.groups.flat().join("\n");
}
