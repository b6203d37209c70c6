// What the page knows of each file it reads and writes: the text the file
// holds, the base a write names, the board writes on their way and the saves
// under way, and what the file's last read found in its bytes. Below
// everything that reads, writes, saves or follows a file, so that each of
// them learns it here rather than from another. No DOM here.

// The text each file is known to hold: read from it, or last written into
// it. A save skips the write only when the file holds the board's text
// already; after an undo `source` is the restored text, not the file's.
const fileHolds = new Map();
// The text each file last held as far as the page knows, read from it or
// written into it, kept when a write fails: the base that a save names to
// the shell, and the common ancestor of a merge with another program's text.
const bases = new Map();
// Board writes sent and not yet answered.
const inFlight = new Set();
// The texts of those writes, by file, in the order they were sent: the watch
// reports the page's own writes too, one may land before its answer does.
const sentTexts = new Map();
// Board saves started and not yet finished: a save that meets another
// program's change reads, merges and writes again, and between its writes
// none is in flight, yet the board is not in the file.
const savesUnderWay = new Set();
// Files whose last read began with a byte-order mark. The text read has
// none; every write puts it back in front, and a write's base is hashed
// with it.
const markedFiles = new Set();
// Files whose last read held bytes that are not UTF-8 (see shell.js).
const notUtf8 = new Set();
// The SHA-256 digest (a promise of its hex) of the text last written into
// each file, by file: `{ text, digest }`.
const digests = new Map();

/** The file was read, or written, holding `text`. */
export function noteFileHolds(path, text) {
  fileHolds.set(path, text);
  bases.set(path, text);
}

export const fileHoldsText = (path, text) => fileHolds.get(path) === text;
export const baseText = (path) => bases.get(path);

// The base of the next write: the text the writes already on their way leave
// in the file, or else what it holds.
export const nextBase = (path) => sentTexts.get(path)?.at(-1) ?? bases.get(path);

// Whether `text` is what a write of this page, sent and not yet answered,
// puts into `path`.
export const isOwnWriteOnTheWay = (path, text) => sentTexts.get(path)?.includes(text) ?? false;

/**
 * A board write of `text` into `path` is on its way as `write`, a promise;
 * yields `write`'s outcome, and notes what the file holds once it is
 * answered.
 */
export async function trackWrite(path, text, write) {
  inFlight.add(write);
  const sent = sentTexts.get(path) ?? [];
  sent.push(text);
  sentTexts.set(path, sent);
  // Until the answer, and after a failed write, what the file holds is not
  // known.
  fileHolds.delete(path);
  try {
    await write;
  } finally {
    inFlight.delete(write);
    sent.splice(sent.indexOf(text), 1);
    if (sent.length === 0 && sentTexts.get(path) === sent) sentTexts.delete(path);
  }
  noteFileHolds(path, text);
}

export const writesInFlight = () => inFlight.size;
export const savesInProgress = () => savesUnderWay.size;

/** Runs `save` as a save under way until it has finished. */
export async function asSaveUnderWay(save) {
  let finished;
  const underWay = new Promise((resolve) => (finished = resolve));
  savesUnderWay.add(underWay);
  try {
    return await save();
  } finally {
    savesUnderWay.delete(underWay);
    finished();
  }
}

/** Settles once every write sent and every save under way now has finished. */
export const everyWriteAndSave = () => Promise.allSettled([...inFlight, ...savesUnderWay]);

export function noteBytesRead(path, { marked, clean }) {
  if (marked) markedFiles.add(path);
  else markedFiles.delete(path);
  if (clean) notUtf8.delete(path);
  else notUtf8.add(path);
}

export const holdsByteOrderMark = (path) => markedFiles.has(path);
export const isNotUtf8 = (path) => notUtf8.has(path);

/** `digest` will be the SHA-256 digest of `text`'s bytes, as written into `path`. */
export function noteDigest(path, text, digest) {
  // A digest that fails is taken again when it is needed.
  digest.catch(() => digests.get(path)?.digest === digest && digests.delete(path));
  digests.set(path, { text, digest });
}

// The digest noted for `text` in `path`, or undefined.
export function knownDigest(path, text) {
  const known = digests.get(path);
  return known !== undefined && known.text === text ? known.digest : undefined;
}
