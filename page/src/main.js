// Entry module and composition root. The page's modules import what they
// use from their own folder and the folders below it (rules/state.js holds
// the page's state); this one starts them: it hands saving the screen it
// reports to, installs the listeners, hands the shell the events it sends
// and the function it calls at exit, and starts the tab restore.

import { initA11y } from "./view/a11y.js";
import { confirmCloseWindow } from "./files/closing.js";
import { initDrag } from "./actions/drag.js";
import { initEditor } from "./actions/editor.js";
import { initFaces } from "./actions/faceActions.js";
import { initKeys } from "./actions/keys.js";
import { initPointer } from "./actions/pointer.js";
import { finishSaves } from "./files/save.js";
import { initSearch } from "./view/searchField.js";
import { DRAG_DROP_EVENT, exit, listen } from "./host/shell.js";
import { installErrorHandlers, logStatusEvent } from "./view/status.js";
import { initTabStrip } from "./view/tabStrip.js";
import { initTabs, openNamedFiles, restoreTabs } from "./actions/openClose.js";
import { installTestInterface } from "./testInterface.js";
import { setScreen } from "./files/screen.js";
import { boardScreen } from "./view/boardScreen.js";

// First, so that failures anywhere below are reported.
installErrorHandlers(window);
// Saving and following other programs' changes reach the screen through it.
setScreen(boardScreen);
initA11y(document);
initSearch(document);
initEditor(document);
initTabs();
initTabStrip(window);
initKeys(document);
initDrag(document);
initFaces(document);
initPointer(document, window);

// The shell calls this before the program ends, so that typing still
// waiting for its autosave reaches the file.
globalThis.corvelFinishSaves = finishSaves;

// The window tests' driver puts this object in place before the page loads;
// a normal run never has it.
const testInterface = globalThis.corvelTestHooks ? installTestInterface(globalThis.corvelTestHooks) : null;

// Once every listener below is in place (the timer fires after this
// script has run).
const restored = new Promise((resolve) => setTimeout(() => restoreTabs().finally(resolve), 0));
testInterface?.opening(restored);

// The files the user named come after the stored tabs: restored later, the
// stored opened file would take the board from them.
listen("files-to-open", (event) => {
  testInterface?.heardFilesToOpen(event.payload);
  const opening = openNamedFiles(event.payload, restored);
  testInterface?.opening(opening);
});
listen(DRAG_DROP_EVENT, (event) => {
  document.body.classList.remove("dragged-over");
  const opening = openNamedFiles(event.payload.paths, restored);
  testInterface?.opening(opening);
});

// The user closed the window: boards whose files lack what they show ask first.
listen("corvel://close-requested", async () => {
  if (await confirmCloseWindow()) await exit(0);
});

// The shell loaded the page again after the web view's process ended. Said
// once the tabs are back, so that their own messages do not cover it.
listen("corvel://view-restarted", () => restored.then(() => logStatusEvent("The view stopped and was restarted")));
