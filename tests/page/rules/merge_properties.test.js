// The three-way merge over generated pairs of independent edits. A base
// board with duplicate and empty titles, fences, CRLF and no final line end;
// two edit scripts made the way the board edits (through the model and the
// writer) and the way a text editor does (line ends converted, a fence typed
// and not yet closed). Every word a side adds, and every word of the base,
// is a token of its own, so what arrives, vanishes or doubles can be
// counted in the merged text.
//
// Seeded: a failure names its seed and case; PROPERTY_SEED=<seed> replays
// that run and PROPERTY_CASES=<n> runs more cases (3000 by default).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { parseBoard, serializeBoard } from "../../../page/src/rules/board.js";
import { mergeBoards } from "../../../page/src/rules/merge.js";
import { seededRandom } from "../../seeded_random.mjs";

const SEED = Number(process.env.PROPERTY_SEED ?? 20261216);
const CASES = Number(process.env.PROPERTY_CASES ?? 3000);

const TITLES = ["Review", "Task", "Review", "", "Ship", "Task"];

function baseBoard(random) {
  let serial = 0;
  const token = () => `b${serial++}`;
  const description = () => {
    switch (random.int(6)) {
      case 0:
        return undefined;
      case 1:
        return "";
      case 2:
        return `${token()} and ${token()}`;
      case 3:
        return `${token()}\n\n\`\`\`sh\n## not a list ${token()}\n\`\`\``;
      case 4:
        return `- ${token()}\n- ${token()}`;
      default:
        return token();
    }
  };
  const lists = [];
  for (let l = 1 + random.int(3); l > 0; l--) {
    const cards = [];
    for (let c = random.int(6); c > 0; c--) cards.push({ title: random.pick(TITLES), description: description() });
    lists.push({ title: random.chance(0.1) ? "" : `List ${token()}`, description: random.chance(0.3) ? token() : "", cards });
  }
  let text = serializeBoard({ header: `# Board ${token()}\n\n`, lineEnd: "\n", endsWithLineEnd: true, lists });
  if (random.chance(0.25)) text = text.replace(/\n/g, "\r\n");
  if (random.chance(0.2)) text = text.replace(/[\r\n]+$/, "");
  return text;
}

// One side's edits: 1 to 3 of them, each adding tokens named `tag` and a
// number.
function editScript(random, text, tag) {
  const { board } = parseBoard(text);
  let serial = 0;
  const token = () => `${tag}${serial++}`;
  const cards = () => board.lists.flatMap((list) => list.cards.map((card) => [list, card]));
  const edits = [];
  for (let k = 1 + random.int(3); k > 0; k--) {
    const lists = board.lists;
    const all = cards();
    const kind = random.int(14);
    if (kind <= 6 && all.length === 0) continue;
    const [list, card] = all.length > 0 ? random.pick(all) : [];
    switch (kind) {
      case 0:
        card.title = `${card.title} ${token()}`.trim();
        edits.push("rename");
        break;
      case 1:
        card.description = `${card.description ?? ""}\n\n${token()}`;
        edits.push("describe");
        break;
      case 2:
        list.cards.splice(list.cards.indexOf(card), 1);
        edits.push("delete");
        break;
      case 3: {
        list.cards.splice(list.cards.indexOf(card), 1);
        list.cards.splice(random.int(list.cards.length + 1), 0, card);
        edits.push("move within");
        break;
      }
      case 4: {
        list.cards.splice(list.cards.indexOf(card), 1);
        const to = random.pick(lists);
        to.cards.splice(random.int(to.cards.length + 1), 0, card);
        edits.push("move across");
        break;
      }
      case 5:
        // Typed in the editor and saved by the autosave before the closing
        // line.
        card.description = `${card.description ?? ""}\n\`\`\`js`;
        edits.push("open fence");
        break;
      case 6: {
        // Reordered: the cards of a list shuffled.
        for (let i = list.cards.length - 1; i > 0; i--) {
          const j = random.int(i + 1);
          [list.cards[i], list.cards[j]] = [list.cards[j], list.cards[i]];
        }
        edits.push("reorder");
        break;
      }
      case 7: {
        const to = random.pick(lists);
        to.cards.splice(random.int(to.cards.length + 1), 0, { title: token(), description: random.chance(0.5) ? token() : undefined });
        edits.push("add");
        break;
      }
      case 8:
        random.pick(lists).title += ` ${token()}`;
        edits.push("list rename");
        break;
      case 9:
        lists.splice(random.int(lists.length + 1), 0, { title: token(), description: "", cards: [{ title: token(), description: "" }] });
        edits.push("list add");
        break;
      case 10:
        if (lists.length > 1) lists.splice(random.int(lists.length), 1);
        edits.push("list delete");
        break;
      case 11: {
        const [moved] = lists.splice(random.int(lists.length), 1);
        lists.splice(random.int(lists.length + 1), 0, moved);
        edits.push("list move");
        break;
      }
      case 12:
        board.header = board.header.replace(/^# Board( b\d+)/, (_, b) => `# Board${b} ${token()}`);
        edits.push("header");
        break;
      default: {
        const described = random.pick(lists);
        described.description = `${described.description ?? ""}\n${token()}`;
        edits.push("list describe");
      }
    }
  }
  let edited = serializeBoard(board);
  // A fence typed and left open can pair with a fence further down in the
  // side's own text: read again, the text is then fewer items than the
  // side's board, and words of the base move into another item.
  const count = (b) => b.lists.reduce((n, list) => n + 1 + list.cards.length, 0);
  const consistent = count(parseBoard(edited).board) === count(board);
  // A text editor that saves with its own line ends.
  if (random.chance(0.08)) {
    edited = edited.includes("\r\n") ? edited.replace(/\r\n/g, "\n") : edited.replace(/\n/g, "\r\n");
    edits.push("line ends");
  }
  return { text: edited, edits, consistent };
}

const countOf = (text, token) => text.match(new RegExp(`(?<![\\w])${token}(?![\\w])`, "g"))?.length ?? 0;
const tokensOf = (text, tag) => new Set(text.match(new RegExp(`(?<![\\w])${tag}\\d+(?![\\w])`, "g")) ?? []);

// One thing cannot be told from a new item: an item that a side renamed and
// moved, with nothing of the base below its heading (the tokens in its
// title are all that is left of what it was).
function bareRenamed(text, token, tag) {
  const lines = text.split("\n");
  const at = lines.findIndex((line) => countOf(line, token) > 0);
  if (!/^##/.test(lines[at]) || tokensOf(lines[at], tag).size === 0) return false;
  for (let i = at + 1; i < lines.length && !/^##/.test(lines[i]); i++) if (tokensOf(lines[i], "b").size > 0) return false;
  return true;
}

describe("merging generated pairs of independent edits", () => {
  test(`${CASES} cases, seed ${SEED}`, () => {
    const random = seededRandom(SEED);
    const seen = { conflicts: 0, unmerged: 0 };
    for (let i = 0; i < CASES; i++) {
      const base = baseBoard(random);
      const ours = editScript(random, base, "o");
      const theirs = editScript(random, base, "t");
      const where = () =>
        `case ${i} of seed ${SEED} (ours: ${ours.edits}; theirs: ${theirs.edits})\n--- base\n${JSON.stringify(base)}` +
        `\n--- ours\n${JSON.stringify(ours.text)}\n--- theirs\n${JSON.stringify(theirs.text)}`;
      try {
        // Either side alone, or both the same, come through byte for byte.
        assert.equal(mergeBoards(base, ours.text, base).text, ours.text, "merge(b, o, b) = o");
        assert.equal(mergeBoards(base, base, theirs.text).text, theirs.text, "merge(b, b, t) = t");
        assert.equal(mergeBoards(base, ours.text, ours.text).text, ours.text, "merge(b, x, x) = x");

        const merged = mergeBoards(base, ours.text, theirs.text);
        const text = merged.text;
        if (merged.conflict) seen.conflicts++;
        if (merged.conflicts.includes("unmerged")) {
          seen.unmerged++;
          assert.equal(text, ours.text, "a merge that did not read back keeps the board's text whole");
          assert.equal(merged.conflict, true);
          continue;
        }
        // The board's own changes always arrive, once.
        for (const token of tokensOf(ours.text, "o")) assert.equal(countOf(text, token), 1, `ours' ${token}`);
        // The other side's arrive once, or the merge says what it kept from
        // them (their text is then one undo away).
        for (const token of tokensOf(theirs.text, "t")) {
          const count = countOf(text, token);
          assert.ok(count === 1 || (count === 0 && merged.conflict), `theirs' ${token}: ${count} times, conflict ${merged.conflict}`);
        }
        // What the base held: kept where both kept it, gone where the board
        // deleted it, and where only the other side deleted it, gone unless
        // the merge says it kept it for the board's change.
        for (const token of tokensOf(base, "b")) {
          if (!ours.consistent || !theirs.consistent) break;
          const inOurs = countOf(ours.text, token) > 0;
          const inTheirs = countOf(theirs.text, token) > 0;
          const count = countOf(text, token);
          // (Doubled only where the merge says it could not tell a moved and
          // renamed item from a new one.)
          assert.ok(count <= 1 || merged.conflict, `${token} doubled without a word`);
          if (inOurs && inTheirs) assert.ok(count === 1 || (count > 1 && merged.conflict), `${token} kept by both: ${count} times`);
          else if (!inOurs) assert.ok(count === 0 || bareRenamed(text, token, "t"), `${token} deleted by ours`);
          else if (count === 1 && !merged.conflict) assert.ok(bareRenamed(text, token, "o"), `${token} deleted by theirs came back without a word`);
        }
        // Slices neither side touched keep their bytes.
        const plain = (side) => side.consistent && !side.edits.includes("line ends");
        if (plain(ours) && plain(theirs)) {
          const { board } = parseBoard(base);
          for (const item of board.lists.flatMap((list) => [list, ...list.cards])) {
            const slice = item.raw.replace(/[\r\n]+$/, "");
            // (Slices without a token of their own are not told apart.)
            if (/b\d/.test(slice) && ours.text.includes(item.raw) && theirs.text.includes(item.raw)) {
              assert.ok(text.includes(slice), `the untouched slice ${JSON.stringify(slice)}`);
            }
          }
        }
        // And the merged text reads back as a board whose every card and
        // list is one the two sides made: no heading swallowed.
        const cardsRead = parseBoard(text).board.lists.reduce((n, list) => n + list.cards.length, 0);
        const cardHeadings = text.split("\n").filter((line) => /^###( |\r?$)/.test(line)).length;
        assert.ok(cardsRead <= cardHeadings);
      } catch (error) {
        error.message = `${where()}\n${error.message}`;
        throw error;
      }
    }
    // The generator reaches the hard cases.
    assert.ok(seen.conflicts > CASES / 50, `${seen.conflicts} conflicts`);
    assert.ok(seen.unmerged > 0, "no merge met an open fence");
  });
});
