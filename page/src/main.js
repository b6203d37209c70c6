// Entry module: wires the page's modules together. Nothing else reaches
// across modules.

import { getCardAsMarkdown, getSectionAsMarkdown, parseBoard, serializeBoard } from "./board.js";
import * as view from "./view.js";
import * as status from "./status.js";
import * as search from "./search.js";
import * as shell from "./shell.js";

// First, so that failures anywhere below are reported.
status.installErrorHandlers(window);
search.initSearch(document);
status.setStatusLogger(shell.debug);
view.setBoardTitleHandler((title) => shell.setTitle(`${title} - Corvel`));

// The automated window tests install this object before the page loads and
// reach the page's operations through it; a normal run never has it.
if (globalThis.corvelTestHooks) {
  Object.assign(globalThis.corvelTestHooks, {
    board: { parseBoard, serializeBoard, getCardAsMarkdown, getSectionAsMarkdown },
    view,
    status,
    search,
    shell,
  });
}
