// The window tests' way into the page, and their only one: a few named
// queries and actions, and the page's client of the shell. Tests (and the
// benchmarks) use these names and nothing else of the page, so the modules
// behind them can change without touching a test. main.js installs it only
// when the test driver has put `corvelTestHooks` in place before the page
// loaded; a normal run never has it.
//
//   query.opened()              the opened file, "" when none
//   query.boardPath()           the file whose text the board shows
//   query.source()              the current text (`source`)
//   query.boardText()           the text a save would write now
//   query.boardOf(text)         the Board a text reads as
//   query.historyOf(path)       { versions: [text...], index } or null
//   query.editingCard()         the element the editor is open on (null once
//                               it has closed)
//   query.autosavePending()     whether an autosave waits for its timer
//   query.writesInFlight()      board writes sent and not yet answered
//   query.savesInProgress()     saves started and not finished (a merge's
//                               rounds included)
//   query.savesSettled()        none of the three above
//   query.watching()            the file whose watch runs, "" when none
//   query.changesHandled()      changes of the watched file (its content, or the
//                               file replaced) whose
//                               handling has finished
//   query.changesWaitingForDrop()  outside changes held until a drag ends
//   query.tabs()                the files of the tabs, in the strip's order
//   query.filesToOpen()         every `files-to-open` payload received
//   query.restored()            whether the stored tabs are back and the
//                               files handed over so far are open
//   query.focused()             what has the focus: { card: title } for a
//                               card, { list: title } for a list title,
//                               { id } or { tag } for anything else
//
//   act.openListOfFiles(paths), act.openFile(path), act.addFile(path),
//   act.closeFile(path)         as the tab strip does them
//   act.setSource(text)         draws a text as the board
//   act.openEditCardModal(el)   opens the editor on a card or list title
//   act.saveDomStateAsSource()  saves the board into its file
//   act.saveCopy(path)          Ctrl+Shift+S, the chooser answering `path`
//   act.logStatusEvent(text, type), act.clearSearch()
//
//   shell.*                     the page's client of the shell's commands
//                               (invoke, readTextFile, writeTextFile, watch,
//                               listen, ...), and shell.dialog.*

import { parseBoard } from "./rules/board.js";
import * as dialog from "./host/dialog.js";
import { openEditCardModal } from "./view/editorSession.js";
import { savesInProgress, writesInFlight } from "./rules/fileKnowledge.js";
import { undoStacks, versionText } from "./rules/history.js";
import { changesWaitingForDrop } from "./files/outsideChange.js";
import { boardText } from "./rules/model.js";
import { changesHandled } from "./files/watch.js";
import { saveDomStateAsSource } from "./files/save.js";
import { clearSearch } from "./view/searchField.js";
import {
  DRAG_DROP_EVENT,
  exit,
  invoke,
  listen,
  readText,
  readTextFile,
  revealItemInDir,
  setTitle,
  watch,
  writeText,
  writeTextFile,
} from "./host/shell.js";
import { autoStaveTimeout, boardPath, editingCard, opened, source, watchedPath } from "./rules/state.js";
import { logStatusEvent } from "./view/status.js";
import { addFile, closeFile, openFile, openListOfFiles, saveShortcut, tabPaths } from "./actions/openClose.js";
import { setSource, titleOf } from "./view/boardView.js";

// Fills `hooks` in; returns what main.js tells it.
export function installTestInterface(hooks) {
  const filesToOpen = [];
  // The latest of the restore and the openings of handed-over files, each
  // of which waits for those before it; and whether it is over.
  let latest = null;
  let restored = false;
  const autosavePending = () => autoStaveTimeout() !== null;
  hooks.query = {
    opened,
    boardPath,
    source,
    boardText,
    boardOf: (text) => parseBoard(text).board,
    historyOf(path) {
      const history = undoStacks.get(path);
      return history ? { versions: history.versions.map(versionText), index: history.index } : null;
    },
    editingCard,
    autosavePending,
    writesInFlight,
    savesInProgress,
    savesSettled: () => !autosavePending() && writesInFlight() === 0 && savesInProgress() === 0,
    watching: watchedPath,
    changesHandled,
    changesWaitingForDrop,
    tabs: tabPaths,
    filesToOpen: () => filesToOpen,
    restored: () => restored,
    focused() {
      const element = document.activeElement ?? document.body;
      if (element.classList.contains("card")) return { card: titleOf(element) };
      if (element.classList.contains("list-title")) return { list: titleOf(element) };
      return element.id ? { id: element.id } : { tag: element.tagName.toLowerCase() };
    },
  };
  hooks.act = {
    openListOfFiles,
    openFile,
    addFile,
    closeFile,
    setSource,
    openEditCardModal,
    saveDomStateAsSource,
    saveCopy: (path) => saveShortcut(true, async () => path),
    logStatusEvent,
    clearSearch,
  };
  hooks.shell = {
    invoke,
    readTextFile,
    writeTextFile,
    watch,
    listen,
    DRAG_DROP_EVENT,
    readText,
    writeText,
    setTitle,
    revealItemInDir,
    exit,
    dialog: { open: dialog.open, save: dialog.save, confirm: dialog.confirm, message: dialog.message },
  };
  return {
    heardFilesToOpen(paths) {
      filesToOpen.push(paths);
    },
    opening(done) {
      latest = done;
      restored = false;
      done.finally(() => {
        if (latest === done) restored = true;
      });
    },
  };
}
