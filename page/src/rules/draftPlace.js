// Where a draft of the editor's fields belongs on a board read again from
// its file, at the next start: the item the fields were typed into is found
// by what the file last held of it, nearest to where it stood; a card no
// save had carried yet goes back where it was added. No DOM here.

const lines = (text) => (text ?? "").replace(/\r\n/g, "\n");
const holds = (item, fields) => item.title === fields.title && lines(item.description) === lines(fields.description);

// Every item of the draft's kind with its place: lists for a list title's
// draft (`card` -1), cards otherwise.
function candidates(board, place) {
  if (place.card < 0) return board.lists.map((list, index) => ({ item: list, list: index, card: -1 }));
  return board.lists.flatMap((list, index) => list.cards.map((card, at) => ({ item: card, list: index, card: at })));
}

// Steps from one place to another: within the same list the cards between,
// across lists more than any list holds.
const distance = (a, b) => (a.list === b.list ? Math.abs(a.card - b.card) : 1e9 + Math.abs(a.list - b.list));

/**
 * What to do with a fields draft `{ place, was, title, description }` on
 * `board` (as model.js holds it):
 *   { action: "edit", item }          the item to give the draft's fields
 *   { action: "add", list, index }    a new card to put into `list` at `index`
 *   { action: "done" }                the file holds the draft already
 *   { action: "lost" }                nothing to put it on: keep the draft
 * With `sameBoard`, `board` is the one the draft was typed on (a draft of
 * the whole board, put back first): the item at the draft's place is its
 * item, whatever the file held of it.
 */
export function placeFieldsDraft(board, draft, { sameBoard = false } = {}) {
  const { place, was } = draft;
  const all = candidates(board, place);
  const at = all.find((entry) => entry.list === place.list && entry.card === place.card);
  if (at && holds(at.item, draft)) return { action: "done" };
  if (at && sameBoard) return { action: "edit", item: at.item };
  if (was) {
    let nearest = null;
    for (const entry of all) {
      if (!holds(entry.item, was)) continue;
      if (nearest === null || distance(entry, place) < distance(nearest, place)) nearest = entry;
    }
    if (nearest) return { action: "edit", item: nearest.item };
  }
  if (all.some((entry) => holds(entry.item, draft))) return { action: "done" };
  if (!was && place.card >= 0) {
    const list = board.lists[place.list];
    if (list) return { action: "add", list, index: Math.min(place.card, list.cards.length) };
  }
  return { action: "lost" };
}
