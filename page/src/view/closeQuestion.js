// The question before closing a board whose last save did not land
// (closing.js decides when to ask): save a copy, close anyway, or stay.

import { boardText } from "../rules/model.js";
import * as dialog from "../host/dialog.js";
import { writeCopy } from "../files/boardWrite.js";
import { byId } from "./dom.js";

/** Yields true when the user chose to close (after saving a copy or not). */
export function askToClose(path, reason) {
  const modal = byId("closeUnsavedDialog");
  const said = byId("closeUnsavedReason");
  const plain = `${path} could not be saved: ${reason}`;
  said.textContent = plain;
  return new Promise((resolve) => {
    const buttons = {
      closeUnsavedCopy: async () => {
        const target = await dialog.save({ filters: [{ name: "Save a copy", extensions: ["md", "mkd", "markdown"] }] });
        if (!target) return;
        try {
          await writeCopy(target, boardText());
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
    byId("closeUnsavedCopy").focus();
  });
}
