// Entry module: wires the page's modules together. Nothing else reaches
// across modules.

import { getCardAsMarkdown, getSectionAsMarkdown, parseBoard, serializeBoard } from "./board.js";
import * as dialog from "./dialog.js";
import * as drag from "./drag.js";
import * as editor from "./editor.js";
import * as edits from "./edits.js";
import * as history from "./history.js";
import * as keys from "./keys.js";
import * as pointer from "./pointer.js";
import * as reload from "./reload.js";
import * as search from "./search.js";
import * as shell from "./shell.js";
import * as status from "./status.js";
import * as tabs from "./tabs.js";
import * as undo from "./undo.js";
import * as view from "./view.js";

const hooks = globalThis.corvelTestHooks;

// First, so that failures anywhere below are reported.
status.installErrorHandlers(window);
status.setStatusLogger(shell.debug);
search.initSearch(document);

function recordVersion(path, text, settled = false) {
  const { history: stack, merged, removed } = history.recordVersion(path, text, {
    editing: history.cssPath(editor.editingCard),
    focused: history.cssPath(document.activeElement ?? document.body),
    settled,
  });
  console.debug(merged ? "Combined edits" : "New history item");
  if (removed) console.debug("Removed version n-100");
  console.debug("We are at " + stack.index + "/" + (stack.versions.length - 1));
}

view.setBoardTitleHandler(async (title) => {
  tabs.renameActiveTab(title);
  await shell.setTitle(`${title} - Corvel`);
});

editor.setSaveHandlers({ write: shell.writeTextFile, saved: recordVersion });
editor.initEditor(document);

tabs.setTabServices({
  readTextFile: shell.readTextFile,
  setTitle: shell.setTitle,
  pickFiles: () => dialog.open({ multiple: true, directory: false }),
  revealItemInDir: shell.revealItemInDir,
  recordVersion,
  watch:
    typeof shell.watch === "function"
      ? (path) => shell.watch(path, (event) => reload.onWatchEvent(path, event), { delayMs: 200 })
      : null,
});
reload.setReloadServices({
  readTextFile: shell.readTextFile,
  record: recordVersion,
  opened: () => tabs.opened,
  rewatch: tabs.rewatch,
});
tabs.initTabs();

function saveShortcut(copy) {
  return editor.saveShortcut({
    copy,
    askPath: () => dialog.save({ filters: [{ name: "Save a copy", extensions: ["md"] }] }),
    addFile: tabs.addFile,
    openFile: tabs.openFile,
  });
}

function switchTab(step) {
  const active = document.querySelector("#tabs > button.active");
  const sibling = step > 0 ? active?.nextElementSibling : active?.previousElementSibling;
  const path = sibling?.getAttribute("data-opens");
  if (path) tabs.openFile(path);
}

keys.setKeyActions({
  save: saveShortcut,
  openPicker: tabs.openFilePicker,
  reopenClosed: tabs.reopenLastClosed,
  closeOpened: () => {
    if (tabs.opened) tabs.closeFile(tabs.opened);
    else shell.exit(0);
  },
  nextTab: switchTab,
  undoRedo: (steps) => undo.undoRedo(tabs.opened, steps),
  editorOpen: editor.isEditorOpen,
  paste: edits.paste,
  deleteCard: edits.confirmAndDeleteCard,
  duplicateCard: edits.duplicateCard,
  toggleColour: edits.toggleColourTag,
  deleteList: edits.confirmAndDeleteSection,
  duplicateList: edits.duplicateList,
  copy: (target) => edits.copyOrCut(target, false),
  cut: (target) => edits.copyOrCut(target, true),
});
keys.initKeys(document);
drag.setDragServices({
  markdownOf: (element) => edits.fragmentOf(element.classList.contains("card") ? { card: element } : { list: element }),
  save: editor.saveDomStateAsSource,
  report: status.logStatusEvent,
});
drag.initDrag(document);
pointer.initPointer(document, window, { editorOpen: editor.isEditorOpen });
edits.setEditServices({
  confirm: dialog.confirm,
  readText: (...args) => shell.readText(...args),
  writeText: (...args) => shell.writeText(...args),
});

if (hooks) {
  // The automated window tests install this object before the page loads
  // and reach the page's operations through it; a normal run never has it.
  Object.assign(hooks, {
    board: { parseBoard, serializeBoard, getCardAsMarkdown, getSectionAsMarkdown },
    dialog,
    drag,
    editor,
    edits,
    history,
    search,
    shell,
    status,
    tabs,
    undo,
    view,
    filesToOpen: [],
  });
}

shell.listen("files-to-open", (event) => {
  hooks?.filesToOpen.push(event.payload);
  tabs.openListOfFiles(event.payload);
});
shell.listen(shell.DRAG_DROP_EVENT, (event) => {
  document.body.classList.remove("dragged-over");
  tabs.openListOfFiles(event.payload.paths);
});

// Once every listener above is in place.
const restored = new Promise((resolve) => setTimeout(() => tabs.restoreTabs().finally(resolve), 0));

// The shell loaded the page again after the web view's process ended. Said
// once the tabs are back, so that their own messages do not cover it.
shell.listen("corvel://view-restarted", () =>
  restored.then(() => status.logStatusEvent("The view stopped and was restarted")),
);
