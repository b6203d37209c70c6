// The page's client of the shell: commands by name, events, channels, and
// the few commands the page calls, each as a small function. Every call is
// asynchronous; a failed command rejects with the shell's error string,
// except the refusals the page acts on, which it knows by their code.

import {
  holdsByteOrderMark,
  isNotUtf8,
  knownDigest,
  noteBytesRead,
  noteDigest,
} from "../rules/fileKnowledge.js";

const ipc = () => window.__CORVEL_IPC__;

// With `options.refusal`, a refused call rejects with the bridge's Refusal
// (`message`, `code`, `data`) rather than the text alone.
export function invoke(command, args = {}, options = {}) {
  return ipc().invoke(command, args, options);
}

function windowLabel() {
  return ipc().label;
}

// Messages of one channel reach `onMessage` strictly in index order; early
// ones wait for those before them.
export function makeOrderedDelivery(onMessage, forget = () => {}) {
  const early = new Map();
  let next = 0;
  let end = -1;
  return (raw) => {
    if (raw.end) end = raw.index;
    else early.set(raw.index, raw.message);
    while (early.has(next)) {
      const message = early.get(next);
      early.delete(next);
      next++;
      onMessage(message);
    }
    if (end >= 0 && next >= end) forget();
  };
}

function makeChannel(onMessage) {
  let id = 0;
  id = ipc().transformCallback(makeOrderedDelivery(onMessage, () => ipc().unregisterCallback(id)));
  return { id, toJSON: () => `__CHANNEL__:${id}` };
}

export async function listen(event, handler) {
  const handlerId = ipc().transformCallback(handler);
  const eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  return async () => {
    ipc().unregisterCallback(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

// The shell reports files dropped on the window under this name.
export const DRAG_DROP_EVENT = "corvel://drag-drop";

// Requests on one path go out one after another, each once the one before it
// has been answered: the engine may deliver requests sent together in any
// order, and a save must land after the saves started before it (and a read
// must not see a write half done).
const pathQueues = new Map();

// Runs `task` once the task queued before it under `key` in `queues` has
// settled, whatever its outcome; yields the task's own outcome.
function inTurn(queues, key, task) {
  const previous = queues.get(key) ?? Promise.resolve();
  const current = previous.then(task, task);
  const settled = current.then(
    () => {},
    () => {},
  );
  queues.set(key, settled);
  settled.then(() => {
    if (queues.get(key) === settled) queues.delete(key);
  });
  return current;
}

/**
 * As `inTurn`, for tasks that each serve whoever asked for them until they
 * start (a read of what a file holds now): asked for while another task of
 * `key` still waits for its turn, the task is that one, and yields its
 * outcome. `waiting` holds the tasks waiting, by key. However often it is
 * asked for, at most one task per key runs and one waits.
 */
export function inTurnOnce(queues, waiting, key, task) {
  const already = waiting.get(key);
  if (already) return already;
  const current = inTurn(queues, key, () => {
    if (waiting.get(key) === current) waiting.delete(key);
    return task();
  });
  waiting.set(key, current);
  return current;
}

const queued = (path, request) => inTurn(pathQueues, path, request);

// A file whose last read held bytes that are not UTF-8 shows U+FFFD in place
// of those bytes, and writing it back would replace the original bytes
// everywhere in the file, not only where the user edited: such a file is not
// written until a read finds it clean again. A copy under another name can
// still be saved.

function notUtf8Message(path) {
  return (
    "Not saved: " + path + " holds bytes that are not UTF-8 text, and saving would replace them. " +
    "Save a copy with Ctrl+Shift+S to keep your changes."
  );
}

export function notUtf8OpenMessage(path) {
  return (
    path + " holds bytes that are not UTF-8 text: Corvel cannot save changes into it. " +
    "Save a copy with Ctrl+Shift+S to keep your changes."
  );
}

// Decodes a file's bytes: a leading byte-order mark is dropped and malformed
// sequences become U+FFFD. `clean` tells whether there were none.
export function decodeText(bytes) {
  try {
    return { text: new TextDecoder("utf-8", { fatal: true }).decode(bytes), clean: true };
  } catch {
    return { text: new TextDecoder("utf-8").decode(bytes), clean: false };
  }
}

export async function readTextFile(path) {
  const answer = await queued(path, () => invoke("plugin:fs|read_text_file", { path }));
  const bytes = answer instanceof ArrayBuffer ? new Uint8Array(answer) : Uint8Array.from(answer);
  const { text, clean } = decodeText(bytes);
  noteBytesRead(path, { marked: bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, clean });
  return text;
}

// The shell's refusal of a write whose base is not what the file holds, by
// its code: its text names the file, and a file may be named anything.
const CHANGED_ON_DISK = "changed-on-disk";

export const isChangedOnDisk = (error) => typeof error === "object" && error?.code === CHANGED_ON_DISK;

/**
 * Where that refusal says another program's save is kept (one that ours
 * displaced and could not put back, kept in the program's state folder), or
 * undefined.
 */
export function keptAsideIn(error) {
  const kept = isChangedOnDisk(error) ? error.data?.kept : undefined;
  return typeof kept === "string" && kept !== "" ? kept : undefined;
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}

/**
 * Writes `data` into the file at `path`. With `base`, the text the caller
 * last knew the file to hold, the shell writes only while the file still
 * holds exactly that, and otherwise rejects with the refusal that
 * `isChangedOnDisk` recognises (and `keptAsideIn` reads); it compares right
 * before writing, after the requests on the path sent before this one. Any
 * other failure rejects with the shell's text, as every command does.
 */
export async function writeTextFile(path, data, { base } = {}) {
  // An error object, not a shell string, so that the status line shows it.
  if (isNotUtf8(path)) throw new Error(notUtf8Message(path));
  const headers = { path: encodeURIComponent(path) };
  // Hashed in the path's queue, so that the request keeps its place in it.
  await queued(path, async () => {
    // A file that began with a byte-order mark keeps it: reading dropped it
    // from the text, so every write puts it back (and a base names it).
    const mark = holdsByteOrderMark(path) ? "\ufeff" : "";
    const bytes = new TextEncoder().encode(mark + data);
    if (typeof base === "string") {
      headers["base-sha256"] = await (knownDigest(path, mark + base) ?? sha256Hex(new TextEncoder().encode(mark + base)));
    }
    try {
      await invoke("plugin:fs|write_text_file", bytes, { headers, refusal: true });
    } catch (error) {
      if (error instanceof ipc().Refusal && !isChangedOnDisk(error)) throw error.message;
      throw error;
    }
    // The text written is the next write's base: its digest is taken now,
    // while nothing waits for it, rather than when the next save does.
    noteDigest(path, mark + data, sha256Hex(bytes));
  });
}

// The title the window shows, so that redrawing the same board (a reload,
// an undo) costs no round trip to the shell.
let shownTitle = null;

export async function setTitle(value) {
  if (value === shownTitle) return;
  await invoke("plugin:window|set_title", { label: windowLabel(), value });
  shownTitle = value;
}

// "name@address:line:column" of the function that called `debug`'s caller,
// as the engine's stack reports it.
function callerLocation() {
  const frames = (new Error().stack || "").split("\n");
  // 0: callerLocation, 1: debug, 2: its caller.
  return frames[2] || undefined;
}

export function debug(message) {
  const location = callerLocation();
  return invoke("plugin:log|log", location ? { level: 2, message, location } : { level: 2, message });
}

// Watches paths for changes made by any program; `callback` gets every
// event, in order. Resolves with a function that stops the watch without
// waiting for the shell.
export async function watch(paths, callback, options = {}) {
  const channel = makeChannel(callback);
  let rid;
  try {
    rid = await invoke("plugin:fs|watch", {
      paths: Array.isArray(paths) ? paths : [paths],
      options: { delayMs: 2000, ...options },
      onEvent: channel,
    });
  } catch (error) {
    ipc().unregisterCallback(channel.id);
    throw error;
  }
  return () => {
    void invoke("plugin:resources|close", { rid });
  };
}

// Shows the file in the desktop's file manager, selected in its folder.
export async function revealItemInDir(path) {
  await invoke("plugin:opener|reveal_item_in_dir", { path });
}

// Hands a web or mail address (http, https, mailto) to the user's default
// browser or mail program; the page never loads it.
export async function openUrl(url) {
  await invoke("plugin:opener|open_url", { url });
}

// Ends the program; the shell answers before its window closes.
export async function exit(code = 0) {
  await invoke("plugin:process|exit", { code });
}

// The desktop clipboard's text. A read fails (with the shell's error text)
// when the clipboard holds no text.
export async function writeText(text) {
  await invoke("plugin:clipboard-manager|write_text", { text });
}

export async function readText() {
  return invoke("plugin:clipboard-manager|read_text");
}
