// The question before closing a board whose last save did not land
// (closing.js decides when to ask): save a copy, close anyway, or stay.

import { boardText } from "../rules/model.js";
import { boardPath } from "../rules/state.js";
import * as dialog from "../host/dialog.js";
import { writeCopy } from "../files/boardWrite.js";
import { boardSavedElsewhere } from "../files/save.js";
import { byId } from "./dom.js";

/**
 * Names each of `unsaved` (`{ path, said }`) and yields true when the user
 * chose to close (after saving a copy or not). A copy is offered only of
 * the board on the screen.
 */
export function askToClose(unsaved) {
  const modal = byId("closeUnsavedDialog");
  const said = byId("closeUnsavedReason");
  const plain = unsaved.map((board) => board.said).join("\n");
  said.textContent = plain;
  byId("closeUnsavedCopy").hidden = !unsaved.some((board) => board.path === boardPath());
  return new Promise((resolve) => {
    const buttons = {
      closeUnsavedCopy: async () => {
        const target = await dialog.save({ filters: [{ name: "Save a copy", extensions: ["md", "mkd", "markdown"] }] });
        if (!target) return;
        try {
          const shown = boardPath();
          await writeCopy(target, boardText());
          boardSavedElsewhere(shown);
          finish(true);
        } catch (error) {
          said.textContent = `${plain}. The copy could not be saved either: ${error?.message ?? error}`;
        }
      },
      closeUnsavedDiscard: () => finish(true),
      closeUnsavedCancel: () => finish(false),
    };
    const listeners = Object.entries(buttons).map(([id, run]) => {
      const listener = () => run();
      byId(id).addEventListener("click", listener);
      return () => byId(id).removeEventListener("click", listener);
    });
    // Escape, as the dialog's own cancel, stays.
    const onCancel = (event) => {
      event.preventDefault();
      finish(false);
    };
    modal.addEventListener("cancel", onCancel);
    function finish(close) {
      for (const remove of listeners) remove();
      modal.removeEventListener("cancel", onCancel);
      modal.close();
      resolve(close);
    }
    modal.showModal();
    (byId("closeUnsavedCopy").hidden ? byId("closeUnsavedDiscard") : byId("closeUnsavedCopy")).focus();
  });
}
