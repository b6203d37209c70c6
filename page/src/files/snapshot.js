// Recording versions in a file's history (history.js keeps them), with
// where the editor and the focus were, so that undo can put them back.
// Opening a file, a save and another program's change each record here.

import { recordVersion } from "../rules/history.js";
import { screen } from "./screen.js";

// Records `text` as the newest version of `path`'s history. `settled`
// versions stay reachable: nothing merges into them.
export function snapshotForUndoStack(path, text, settled = false) {
  const { history, merged, removed } = recordVersion(path, text, { ...screen().whereNow(), settled });
  console.debug(merged ? "Combined edits" : "New history item");
  if (removed) console.debug("Removed version n-100");
  console.debug("We are at " + history.index + "/" + (history.versions.length - 1));
}
