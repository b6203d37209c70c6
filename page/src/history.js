// Every file's undo and redo history of whole board texts, for the life of
// the page. Versions keep their text as lines, and equal lines across
// versions share one string, so a hundred versions of a large board cost
// little more than the lines that changed.

export const MERGE_WITHIN_MS = 2000;
export const MAX_VERSIONS = 100;

// Absolute path -> { versions, index }.
export const undoStacks = new Map();

// A version's lines reuse the strings of the version before it wherever the
// line is unchanged, so unchanged lines are stored once across versions.
export function splitLines(text, previous) {
  const lines = text.split("\n");
  if (!previous) return lines;
  const known = new Map();
  for (const line of previous) known.set(line, line);
  for (let i = 0; i < lines.length; i++) {
    const same = known.get(lines[i]);
    if (same !== undefined) lines[i] = same;
  }
  return lines;
}

/**
 * Records `text` as the newest version of `path`'s history. The time and
 * the element paths of the editor's element and of the focus are passed in,
 * so the rules can be tested without a page.
 */
export function recordVersion(path, text, { now = Date.now(), editing = "", focused = "" } = {}) {
  let history = undoStacks.get(path);
  if (!history) {
    history = { versions: [], index: -1 };
    undoStacks.set(path, history);
  }
  history.versions.length = history.index + 1;
  const latest = history.versions[history.versions.length - 1];
  const version = { sourceLines: splitLines(text, latest?.sourceLines), time: now, editing, focused };
  let merged = false;
  if (history.versions.length >= 2 && latest.time > now - MERGE_WITHIN_MS) {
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
