// What a tab says of its board besides its name: that the file does not
// hold what the board shows, and why (on hover, and to screen readers as
// the tab's description). The mark stays until a save carries the board.

let described = 0;
const reasons = new Map();

const tabOf = (path) => [...document.querySelectorAll("#tabs > button[data-opens]")].find((tab) => tab.getAttribute("data-opens") === path);

// The element that describes the tab: outside it, as WebKit hides what
// stands inside a button from screen readers.
function descriptionOf(tab) {
  const id = tab.getAttribute("aria-describedby");
  if (id) return document.getElementById(id);
  const note = document.createElement("span");
  note.id = `unsaved_reason_${++described}`;
  note.hidden = true;
  document.body.append(note);
  tab.setAttribute("aria-describedby", note.id);
  return note;
}

function show(tab, reason) {
  const path = tab.getAttribute("data-opens");
  tab.classList.toggle("unsaved", reason !== undefined);
  tab.title = reason === undefined ? path : `${path}\n${reason}`;
  if (reason !== undefined) descriptionOf(tab).textContent = reason;
  else if (tab.hasAttribute("aria-describedby")) {
    document.getElementById(tab.getAttribute("aria-describedby"))?.remove();
    tab.removeAttribute("aria-describedby");
  }
}

/** The file of `path` lacks what its board shows, for `reason`; undefined once it holds it. */
export function markUnsaved(path, reason) {
  if (reason === undefined) reasons.delete(path);
  else reasons.set(path, reason);
  const tab = tabOf(path);
  if (tab) show(tab, reason);
}

/** A tab just made for `path` takes the mark its board still has. */
export function markNewTab(tab) {
  const reason = reasons.get(tab.getAttribute("data-opens"));
  if (reason !== undefined) show(tab, reason);
}
