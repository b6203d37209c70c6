// What saving, following another program's change and the drafts ask of the
// screen. These modules sit below the view and never import it: the
// composition root hands the view's answers in at start (`setScreen`), the
// way a lower layer reaches a higher one only through a delegate. Until
// then each answer is a screen with nothing on it, which is also what the
// modules see when they run without a page.

const nothingShown = {
  // The status line (and the log): `type` is "info", "notice" or "error".
  say(text, type) {},
  // Draws the board from `text`; resolves once it is drawn.
  draw: async (text) => {},
  // A card or list is being dragged: the board is not where the drop will
  // leave it.
  dragging: () => false,
  // Where the editor's item and the focused item stand on the board, as
  // the model's `placeOf` says (`{ list, card }`, card -1 for a list's
  // title); null when nowhere.
  editorPlace: () => null,
  focusedPlace: () => null,
  // After a redraw: the editor goes on with the item at `place`; the focus
  // goes to the item at `place`.
  followEditorTo(place) {},
  focusPlace(place) {},
  isEditorOpen: () => false,
  // The open editor's item is still on the board.
  editorOnBoard: () => false,
  closeEditorWithoutSaving() {},
  applyEditorFields() {},
  // The editor's fields as a save about to be sent carries them, and the
  // notice that it landed; what a draft of the fields holds.
  editorFieldsNow: () => null,
  noteEditorSaved(fields) {},
  editorDraft: () => null,
  // A draft's fields put back where `placed` (draftPlace.js) says.
  putFieldsBack(placed, fields) {},
  // The file of `path` does not hold what its board shows, for `reason`
  // (a text for the user); undefined once it does.
  boardUnsaved(path, reason) {},
  // Where the editor and the focus are, as a history version keeps them.
  whereNow: () => ({ editing: "", focused: "" }),
  // The question before closing a board whose save did not land: yields
  // true to close.
  askToClose: async (path, reason) => true,
};

let current = nothingShown;

export const screen = () => current;

export function setScreen(delegate) {
  current = { ...nothingShown, ...delegate };
}
