// Helpers shared by the board format's tests and the corpus bench: a naive
// reader to check the fast one against, a line diff to count what a save
// changed, and the edits the page makes to a board model.

// The fenced lines of a text split at LF, found the plain way: for each
// opening line, look for its closing line further down.
export function naiveFencedLines(lines) {
  const fence = (line) => {
    const m = /^ {0,3}(`{3,}|~{3,})(.*)$/s.exec(line);
    if (!m) return null;
    return {
      ch: m[1][0],
      length: m[1].length,
      opens: m[1][0] === "~" || !m[2].includes("`"),
      closes: /^[ \t]*\r?$/.test(m[2]),
    };
  };
  const fenced = new Set();
  for (let i = 0; i < lines.length; i++) {
    const open = fence(lines[i]);
    if (!open?.opens) continue;
    for (let j = i + 1; j < lines.length; j++) {
      const close = fence(lines[j]);
      if (close?.closes && close.ch === open.ch && close.length >= open.length) {
        for (let k = i; k <= j; k++) fenced.add(k);
        i = j;
        break;
      }
    }
  }
  return fenced;
}

// A plain line-by-line reading of the grammar, kept deliberately naive, to
// check the index arithmetic of the fast reader against.
export function naiveRead(text) {
  const isBlank = (s) => s.trim() === "";
  const lines = text.split("\n");
  const fenced = naiveFencedLines(lines);
  const starts = [];
  let offset = 0;
  for (const line of lines) {
    starts.push(offset);
    offset += line.length + 1;
  }
  const last = lines.length - 1;
  // A line without its line end's CR; a title without any CR at its end.
  const content = (i) => (i < last && lines[i].endsWith("\r") ? lines[i].slice(0, -1) : lines[i]);
  const titleOf = (line, marker) =>
    (line.startsWith(marker + " ") ? line.slice(marker.length + 1) : "").replace(/\r+$/, "");
  let header = text;
  let title;
  const lists = [];
  let target = null;
  let targetStart = 0;
  const close = (end) => {
    if (!target) return;
    target.raw = text.slice(targetStart, end);
    target.rawDescription = target.description;
  };
  lines.forEach((line, i) => {
    const code = fenced.has(i);
    if (!code && (line.startsWith("## ") || (line.startsWith("##") && isBlank(line.slice(2))))) {
      if (lists.length === 0) header = text.slice(0, starts[i]);
      close(starts[i]);
      target = { title: titleOf(line, "##"), description: "", cards: [], raw: undefined, rawDescription: undefined };
      targetStart = starts[i];
      lists.push(target);
    } else if (lists.length === 0) {
      if (!code && line.startsWith("# ")) title = line.slice(2).replace(/\r+$/, "");
    } else if (!code && (line.startsWith("### ") || (line.startsWith("###") && isBlank(line.slice(3))))) {
      close(starts[i]);
      target = { title: titleOf(line, "###"), description: undefined, raw: undefined, rawDescription: undefined };
      targetStart = starts[i];
      lists.at(-1).cards.push(target);
    } else {
      // Lines keep their CRs; only the description's last line loses the CR
      // of its line end, so it is added back when another line follows.
      const d = target.description ?? "";
      if (d === "") target.description = content(i);
      else target.description = d + (lines[i - 1].endsWith("\r") && i - 1 < last ? "\r\n" : "\n") + content(i);
    }
  });
  close(text.length);
  const crlf = lines.slice(0, last).filter((l) => l.endsWith("\r")).length;
  return {
    board: {
      header,
      lists,
      lineEnd: crlf > last - crlf ? "\r\n" : "\n",
      endsWithLineEnd: text === "" || text.endsWith("\n"),
    },
    title,
  };
}

// The lines of a text, each with its line end: a last line without one is
// taken with the text's usual line end (CRLF when most lines end so), so a
// last line that only gains its line end, because something now follows
// it, does not count as changed. A change of any other line end does.
function lines(text) {
  if (text === "") return [];
  if (!text.endsWith("\n")) {
    const all = text.split("\n").length - 1;
    const crlf = text.split("\r\n").length - 1;
    text += crlf > all - crlf ? "\r\n" : "\n";
  }
  return text.slice(0, -1).split("\n");
}

/**
 * How many lines a minimal line diff removes from `before` and adds to get
 * `after` (Myers' O((N+M)D) walk, quick when few lines differ).
 */
export function lineDiff(before, after) {
  const a = lines(before);
  const b = lines(after);
  const n = a.length;
  const m = b.length;
  const max = n + m;
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  for (let d = 0; d <= max; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        const common = (n + m - d) / 2;
        return { removed: n - common, added: m - common };
      }
    }
  }
  throw new Error("unreachable");
}

/** The number of lines a slice of text spans: its LFs, plus a last line without one. */
export function linesOf(slice) {
  let count = 0;
  for (let at = slice.indexOf("\n"); at !== -1; at = slice.indexOf("\n", at + 1)) count++;
  return slice === "" || slice.endsWith("\n") ? count : count + 1;
}

// Every card of a board as [list index, card index].
export function cardPlaces(board) {
  return board.lists.flatMap((list, i) => list.cards.map((_, j) => [i, j]));
}

/** Moves a card, as a drag does: out of its place, into list `to` at `at`. */
export function moveCard(board, [i, j], to, at) {
  const [card] = board.lists[i].cards.splice(j, 1);
  board.lists[to].cards.splice(at, 0, card);
  return card;
}

/** Moves a list with its cards to position `at` among the others. */
export function moveList(board, i, at) {
  const [list] = board.lists.splice(i, 1);
  board.lists.splice(at, 0, list);
  return list;
}
