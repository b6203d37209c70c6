// Entry module: wires the page's modules together. Nothing else reaches
// across modules.

import { getCardAsMarkdown, getSectionAsMarkdown, parseBoard, serializeBoard } from "./board.js";
import * as view from "./view.js";

// The automated window tests install this object before the page loads and
// reach the page's operations through it; a normal run never has it.
if (globalThis.corvelTestHooks) {
  Object.assign(globalThis.corvelTestHooks, {
    board: { parseBoard, serializeBoard, getCardAsMarkdown, getSectionAsMarkdown },
    view,
  });
}
