// What a face does when used: a task's checkbox ticks that task in the
// description (one edit, saved and undone like any other), a link opens in
// the user's browser or as a tab, and nothing else on a face acts. Also the
// compact view, which hides every face, and the fold of the board's notes.

import { byId } from "../view/dom.js";
import { linkKind, linkedFilePath, markdownLinkPath, toggleNoteTask, toggleTask } from "../rules/face.js";
import { faceOf, ownerOfFace, setNotesUnfolded } from "../view/faceView.js";
import { saveDomStateAsSource } from "../files/save.js";
import { openUrl } from "../host/shell.js";
import { autoStaveTimeout, boardPath } from "../rules/state.js";
import { logStatusEvent } from "../view/status.js";
import { openListOfFiles } from "./openClose.js";
import { currentBoard } from "../rules/model.js";
import { contentOf, editElement, editHeader, itemOf, rememberNotesUnfolded } from "../view/boardView.js";

const COMPACT_KEY = "compact-view";

// Ticks the task a box shows, in the description of the card or list it
// stands under, or in the board's notes; false when there is no such task.
function tickInModel(box, owner, index) {
  if (owner.id === "board_notes") {
    const header = toggleNoteTask(currentBoard().header, index);
    if (header === null) return false;
    editHeader(header);
    return true;
  }
  if (!itemOf(owner)) return false;
  const ticked = toggleTask(contentOf(owner).description, index);
  if (ticked === null) return false;
  const hadFocus = document.activeElement === box;
  editElement(owner, { description: ticked });
  if (hadFocus) faceOf(owner)?.querySelector(`input[data-task="${index}"]`)?.focus({ preventScroll: true });
  return true;
}

async function tick(box) {
  const owner = ownerOfFace(box);
  const index = Number(box.getAttribute("data-task"));
  if (!owner || !Number.isInteger(index)) return;
  // Typing still waiting for its autosave is a step of its own first.
  if (autoStaveTimeout() !== null) await saveDomStateAsSource();
  const done = !box.hasAttribute("checked");
  if (!tickInModel(box, owner, index)) return;
  logStatusEvent(done ? "Task done" : "Task not done");
  await saveDomStateAsSource({ step: true });
}

async function follow(link) {
  const href = link.getAttribute("href");
  const kind = linkKind(href);
  if (kind === "external") {
    await openUrl(href);
    return;
  }
  if (kind !== "markdown") return;
  const path = linkedFilePath(boardPath(), markdownLinkPath(href));
  if (path) await openListOfFiles([path]);
}

function onClick(event) {
  const target = event.target;
  if (target?.nodeType !== 1 || !target.closest(".face")) return;
  const link = target.closest("a");
  if (link) {
    // The web view never goes anywhere from a face.
    event.preventDefault();
    if (event.button === 0) follow(link);
    return;
  }
  if (target.tagName === "INPUT" && target.type === "checkbox") {
    // The box shows what the file holds, once the file holds it.
    event.preventDefault();
    tick(target);
  }
}

function setCompact(compact) {
  document.body.classList.toggle("compact", compact);
  const toggle = byId("compact_toggle");
  toggle?.setAttribute("aria-pressed", String(compact));
  localStorage.setItem(COMPACT_KEY, compact ? "1" : "0");
}

const isCompact = () => document.body.classList.contains("compact");

function onNotesFold() {
  const region = byId("board_notes");
  if (!region) return;
  const unfolded = !region.classList.contains("unfolded");
  setNotesUnfolded(region, unfolded);
  rememberNotesUnfolded(boardPath(), unfolded);
}

export function initFaces(doc) {
  doc.addEventListener("click", onClick, { capture: true });
  // A middle click on a link opens nothing either.
  doc.addEventListener("auxclick", (event) => {
    if (event.target?.closest?.(".face a")) event.preventDefault();
  });
  doc.addEventListener("click", (event) => {
    if (event.target?.id === "notes_fold") onNotesFold();
    else if (event.target?.id === "compact_toggle") setCompact(!isCompact());
  });
  // Ctrl+Shift+C: titles only, or faces again.
  doc.addEventListener(
    "keydown",
    (event) => {
      if (event.ctrlKey && event.shiftKey && event.code === "KeyC") {
        event.preventDefault();
        setCompact(!isCompact());
      }
    },
    { capture: true },
  );
  setCompact(localStorage.getItem(COMPACT_KEY) === "1");
}
