// The status line: the page's single way of reporting progress and errors.
// Every message goes to the line, to the console and to the shell's log.

import { debug } from "../host/shell.js";
import { hideStatusTimeout, setHideStatusTimeout } from "../rules/state.js";

const HIDE_AFTER_MS = 5000;

const statusBar = () => document.getElementById("status_bar");

// `spoken`, when given, follows the text for screen readers alone: the line
// is a live region, and what it holds is read out.
function showOnStatusBar(text, type, spoken) {
  const element = statusBar();
  element.textContent = text;
  if (spoken) {
    const rest = document.createElement("span");
    rest.className = "spoken";
    rest.textContent = ", " + spoken;
    element.append(rest);
  }
  element.className = type;
}

function hideStatusBar() {
  statusBar().className = "hidden";
}

// The log call is not awaited, and its failure is left to the unhandled-
// rejection handler, which puts only values with a message on the line. A
// shell failure is a plain string and stays in the console; a failure of the
// bridge itself or a logger that throws would be an error object, shown on
// the line, logged again and failing again, so it is handed on as its text.
export function settleLog(sent) {
  return Promise.resolve(sent).catch((reason) => {
    throw typeof reason?.message === "string" ? `${reason.name ?? "Error"}: ${reason.message}` : reason;
  });
}

// A notice (type "notice") stays on the line for its time: progress lines
// that follow at once (the other opens of a start) go to the log only.
let noticeTimer = null;

export function logStatusEvent(text, type = "info", spoken = "") {
  const quiet = type === "info" && noticeTimer !== null;
  if (type === "notice" || !quiet) {
    clearTimeout(noticeTimer);
    noticeTimer = type === "notice" ? setTimeout(() => (noticeTimer = null), HIDE_AFTER_MS) : null;
  }
  if (quiet) {
    console.info(text);
    settleLog(debug(String(text)));
    return;
  }
  clearTimeout(hideStatusTimeout());
  setHideStatusTimeout(
    setTimeout(() => {
      setHideStatusTimeout(null);
      hideStatusBar();
    }, HIDE_AFTER_MS),
  );
  if (typeof console[type] === "function") console[type](text);
  showOnStatusBar(text, type, spoken);
  // Called from here directly: the log names the calling function, and that
  // is this one.
  let sent;
  try {
    sent = debug(String(text));
  } catch (error) {
    sent = Promise.reject(error);
  }
  settleLog(sent);
}

// Shell failures arrive as plain strings and stay in the console; only real
// error objects, which carry a message, are worth showing in red.
export function showError(e) {
  console.error(e);
  const message = e?.message;
  if (typeof message === "string" && message !== "") logStatusEvent(message, "error");
}

const FALLBACK_REASON = "An error happened";

export function installErrorHandlers(win) {
  win.document.onerror = showError;
  // A window's onerror handler receives the message text first; the error
  // object, when the engine has one, comes last.
  win.onerror = (message, sourceUrl, line, column, error) => {
    showError(error ?? message);
  };
  win.addEventListener("unhandledrejection", (event) => {
    const reason = event.reason;
    showError(reason === undefined || reason === null || reason === "" ? FALLBACK_REASON : reason);
  });
}
