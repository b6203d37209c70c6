// Native dialogs through the shell: file choosers and confirmations. Each
// call waits for the user; cancelling is an answer (null or false), not an
// error.

import { invoke } from "./shell.js";

// Resolves with the chosen path, the array of paths with `multiple`, or
// null when the user cancelled.
export async function open(options = {}) {
  if (typeof options === "object") Object.freeze(options);
  return invoke("plugin:dialog|open", { options });
}

// Resolves with the path to write to, or null when the user cancelled.
export async function save(options = {}) {
  if (typeof options === "object") Object.freeze(options);
  return invoke("plugin:dialog|save", { options });
}

// A string in place of the options is the title.
function messageOptions(options) {
  return (typeof options === "string" ? { title: options } : options) ?? {};
}

// Resolves with true when the user accepted.
export async function confirm(message, options = {}) {
  const { title, kind, okLabel, cancelLabel } = messageOptions(options);
  return invoke("plugin:dialog|confirm", {
    message: String(message),
    title,
    kind,
    okButtonLabel: okLabel,
    cancelButtonLabel: cancelLabel,
  });
}

export async function message(text, options = {}) {
  const { title, kind, okLabel } = messageOptions(options);
  await invoke("plugin:dialog|message", { message: String(text), title, kind, okButtonLabel: okLabel });
}
