// The page's client of the shell: commands by name, events, channels, and
// the few commands the page calls, each as a small function. Every call is
// asynchronous; a failed command rejects with the shell's error string.

const ipc = () => window.__CORVEL_IPC__;

export function invoke(command, args = {}, options = {}) {
  return ipc().invoke(command, args, options);
}

export function windowLabel() {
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

export function makeChannel(onMessage) {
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

function queued(path, request) {
  const previous = pathQueues.get(path) ?? Promise.resolve();
  const current = previous.then(request, request);
  const settled = current.then(
    () => {},
    () => {},
  );
  pathQueues.set(path, settled);
  settled.then(() => {
    if (pathQueues.get(path) === settled) pathQueues.delete(path);
  });
  return current;
}

export async function readTextFile(path) {
  const answer = await queued(path, () => invoke("plugin:fs|read_text_file", { path }));
  const bytes = answer instanceof ArrayBuffer ? new Uint8Array(answer) : Uint8Array.from(answer);
  // The decoder drops a leading byte-order mark and replaces malformed
  // sequences with U+FFFD.
  return new TextDecoder("utf-8").decode(bytes);
}

export async function writeTextFile(path, data) {
  const bytes = new TextEncoder().encode(data);
  await queued(path, () =>
    invoke("plugin:fs|write_text_file", bytes, { headers: { path: encodeURIComponent(path) } }),
  );
}

export async function setTitle(value) {
  await invoke("plugin:window|set_title", { label: windowLabel(), value });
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
