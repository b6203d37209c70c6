// The native dialogs: file choosers and confirmations, answered by the user.

import { invoke } from "./shell.js";

export async function open(options = {}) {
  return invoke("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

export async function save(options = {}) {
  return invoke("plugin:dialog|save", { options: Object.freeze({ ...options }) });
}

function messageArgs(message, options) {
  const settings = typeof options === "string" ? { title: options } : options ?? {};
  return {
    message: String(message),
    title: settings.title,
    kind: settings.kind,
    okButtonLabel: settings.okLabel,
    cancelButtonLabel: settings.cancelLabel,
  };
}

export async function confirm(message, options) {
  return invoke("plugin:dialog|confirm", messageArgs(message, options));
}

export async function message(text, options) {
  const { cancelButtonLabel, ...args } = messageArgs(text, options);
  await invoke("plugin:dialog|message", args);
}
