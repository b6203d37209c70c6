// Another program saving the board the way editors do (a new file renamed
// over it) at random moments while the board saves again and again: neither
// side's save is lost. The board's saves only replace the text they were
// based on; a refused one merges the other program's text and saves again,
// and one refused round after round is tried again once the other program
// is quiet, without anything else happening on the board.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir, eventually, launch, startDesktop } from "./harness.mjs";

const SAVES = 400;
// Every outside save adds a card, which each merge and redraw then carries:
// a page starved of the processor falls further behind with every save.
// Past this it is failed, saying how far it got, rather than left to run on.
const SAVING_LIMIT_MS = 180000;

// The other program: reads the board, adds a card of its own at the end,
// writes the whole text to a new file and renames it over the board, at a
// random moment 20 to 200 ms after its last save (seeded), until told to
// stop. Right before the rename it checks that the board is still the file
// it read, and reads again otherwise, as careful editors do: one that
// renamed over a save it never read would take that save back itself, and
// nobody could tell that from a change it meant. Each read is checked for
// every card it saved before: a board that lacks one was written over it by
// someone who never merged it, and no later merge can bring it back. Prints
// how many saves it made and those reads, as JSON.
const OTHER = `
const fs = require("node:fs");
const [board, seed] = process.argv.slice(1);
let state = Number(seed);
const random = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
let written = 0;
const lacking = [];
let stopping = false;
process.stdin.on("data", () => (stopping = true));
const same = (a, b) => a.ino === b.ino && a.size === b.size && a.mtimeNs === b.mtimeNs;
const next = () => {
  if (stopping) {
    process.stdout.write(JSON.stringify({ written, lacking }));
    process.exit(0);
  }
  const fd = fs.openSync(board, "r");
  const read = fs.fstatSync(fd, { bigint: true });
  const text = fs.readFileSync(fd, "utf8");
  fs.closeSync(fd);
  const missing = [];
  for (let k = 0; k < written; k++) if (!text.includes("### Other " + k + "\\n")) missing.push(k);
  if (missing.length > 0) {
    lacking.push({ before: written, missing });
    process.stderr.write("the board read before save " + written + " lacks saves " + missing.join(", ") + "\\n");
  }
  const own = board + ".other-" + written + ".tmp";
  fs.writeFileSync(own, text + (text.endsWith("\\n") ? "" : "\\n") + "\\n### Other " + written + "\\n");
  if (!same(fs.statSync(board, { bigint: true }), read)) {
    fs.unlinkSync(own);
    setImmediate(next);
    return;
  }
  fs.renameSync(own, board);
  written++;
  setTimeout(next, 20 + random() * 180);
};
setTimeout(next, 50);
`;

// Another program that changes its own card as fast as it can, renaming a
// new file over the board each time (as carefully as the one above), until
// told to stop; then prints how many saves it made.
const BUSY = `
const fs = require("node:fs");
const [board] = process.argv.slice(1);
let written = 0;
let stopping = false;
process.stdin.on("data", () => (stopping = true));
const same = (a, b) => a.ino === b.ino && a.size === b.size && a.mtimeNs === b.mtimeNs;
const next = () => {
  if (stopping) {
    process.stdout.write(String(written));
    process.exit(0);
  }
  const fd = fs.openSync(board, "r");
  const read = fs.fstatSync(fd, { bigint: true });
  const text = fs.readFileSync(fd, "utf8");
  fs.closeSync(fd);
  fs.writeFileSync(board + ".busy.tmp", text.replace(/### Busy \\d+/, "### Busy " + (written + 1)));
  if (same(fs.statSync(board, { bigint: true }), read)) {
    fs.renameSync(board + ".busy.tmp", board);
    written++;
  }
  setImmediate(next);
};
next();
`;

const count = (text, line) => text.split("\n").filter((l) => l === line).length;

// The program's kept drafts, by kind, of every board.
function drafts(home) {
  const folder = join(home, ".local", "state", "app.corvel.Corvel", "drafts");
  let names = [];
  try {
    names = readdirSync(folder);
  } catch {}
  return names.flatMap((name) => {
    try {
      return [JSON.parse(readFileSync(join(folder, name), "utf8"))];
    } catch {
      return [];
    }
  });
}

function startOther(t, script, args) {
  const other = spawn(process.execPath, ["-e", script, ...args], { stdio: ["pipe", "pipe", "inherit"] });
  let printed = "";
  other.stdout.setEncoding("utf8").on("data", (chunk) => (printed += chunk));
  const ended = new Promise((resolve) => other.on("exit", resolve));
  t.after(() => other.kill("SIGKILL"));
  return {
    async stop() {
      other.stdin.write("stop\n");
      await ended;
      return printed;
    },
  };
}

// Opens the editor on the card titled `title`; resolves once it is open.
const openEditor = (app, title) =>
  app.eval(`
    const card = [...document.querySelectorAll("#board .card")].find((c) => c.getAttribute("data-title") === ${JSON.stringify(title)});
    corvelTestHooks.act.openEditCardModal(card);`);

test("another program's saves and the board's meet at random moments, and none of either is lost", async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.close());
  const file = join(desktop.home, "race.md");
  writeFileSync(file, "# Race\n\n## Todo\n\n### Ours\n\n## Done\n\n### Shipped\n");
  const app = await launch(desktop, { args: [file] });
  await app.fileOpened(file, { timeout: 30000 });

  await t.test("saves renamed over the board 20 to 200 ms apart", async (t) => {
    const other = startOther(t, OTHER, [file, "20261216"]);
    // The board's saves: a line more in one card's description each time,
    // typed into the editor's field as typing does, and saved at once. The
    // editor stays open on its card through every merge and redraw. A save
    // may be refused after its rounds of merging (the other program kept
    // changing the file); its line stays on the board.
    await openEditor(app, "Ours");
    const refused = [];
    const started = Date.now();
    for (let from = 1; from <= SAVES; from += 10) {
      refused.push(
        ...(await app.eval(`
          const field = document.getElementById("editorModalWindow_desc");
          const refused = [];
          for (let i = ${from}; i < ${Math.min(from + 10, SAVES + 1)}; i++) {
            field.value += (field.value ? "\\n" : "") + "ours " + i;
            field.dispatchEvent(new Event("input"));
            try {
              await corvelTestHooks.act.saveDomStateAsSource();
            } catch (error) {
              refused.push(String(error?.message ?? error));
            }
          }
          return refused;`)),
      );
      const made = Math.min(from + 9, SAVES);
      assert.ok(
        Date.now() - started < SAVING_LIMIT_MS || made === SAVES,
        `only ${made} of ${SAVES} saves (${refused.length} refused) in ${Date.now() - started} ms`,
      );
    }
    await app.eval('document.getElementById("editorModalWindow").close();');
    const { written, lacking } = JSON.parse(await other.stop());
    assert.ok(written >= 20, `the other program saved ${written} times`);
    assert.deepEqual(lacking, [], "the other program never read a board without one of its saves");
    for (const reason of refused) assert.match(reason, /another program keeps changing the file/);

    // Nothing more is asked of the board: its last change, or its refused
    // save tried again, reaches the file on its own.
    await eventually(
      async () => {
        const text = readFileSync(file, "utf8");
        if (count(text, `### Other ${written - 1}`) !== 1 || count(text, `ours ${SAVES}`) !== 1) return false;
        return app.eval("return corvelTestHooks.query.savesSettled();");
      },
      { what: "both sides' last saves in the file", timeout: 30000, interval: 200 },
    );
    const text = readFileSync(file, "utf8");
    const theirs = [];
    for (let k = 0; k < written; k++) if (count(text, `### Other ${k}`) !== 1) theirs.push(k);
    const ours = [];
    for (let i = 1; i <= SAVES; i++) if (count(text, `ours ${i}`) !== 1) ours.push(i);
    assert.deepEqual(theirs, [], "each of the other program's saves is in the file once");
    assert.deepEqual(ours, [], "each of the board's saves is in the file once");
    assert.equal(count(text, "### Ours"), 1, "one card of the board's");
    const undone = app.stdout.split("came in during ours").length - 1;
    console.log(
      `# ${SAVES} board saves (${refused.length} refused and tried again, ${undone} swaps undone), ${written} of the other program`,
    );
  });

  // A program that never pauses: the board's save is refused round after
  // round. Its change waits on the board and in a draft, and lands by itself
  // once that program stops, the draft gone then.
  await t.test("a save refused round after round lands once the other program stops", async (t) => {
    const { file: busyFile } = await app.freshBoard("## Todo\n\n### Mine\n\n### Busy 0\n", { name: "busy" });
    const other = startOther(t, BUSY, [busyFile]);
    await eventually(() => !readFileSync(busyFile, "utf8").includes("### Busy 0\n"), { what: "the other program saving" });
    await openEditor(app, "Mine");
    const { typed, reason } = await app.eval(`
      const field = document.getElementById("editorModalWindow_desc");
      for (let i = 1; i <= 10; i++) {
        field.value += (field.value ? "\\n" : "") + "typed " + i;
        field.dispatchEvent(new Event("input"));
        try {
          await corvelTestHooks.act.saveDomStateAsSource();
        } catch (error) {
          return { typed: i, reason: String(error?.message ?? error) };
        }
      }
      return { typed: 10, reason: null };`);
    assert.match(reason ?? "every save landed", /another program keeps changing the file/);
    await eventually(
      () => drafts(desktop.home).some((d) => d.path === busyFile && d.kind === "board" && d.draft.text.includes(`typed ${typed}\n`)),
      { what: "the refused board in a draft", timeout: 10000 },
    );
    const written = Number(await other.stop());
    await eventually(
      async () => {
        const text = readFileSync(busyFile, "utf8");
        if (count(text, `### Busy ${written}`) !== 1 || count(text, `typed ${typed}`) !== 1) return false;
        return app.eval("return corvelTestHooks.query.savesSettled();");
      },
      { what: "the refused save in the file", timeout: 20000, interval: 200 },
    );
    await app.eval('document.getElementById("editorModalWindow").close();');
    await app.savesSettled();
    await eventually(() => !drafts(desktop.home).some((d) => d.path === busyFile), { what: "the drafts gone once in the file" });
    const text = readFileSync(busyFile, "utf8");
    for (let i = 1; i <= typed; i++) assert.equal(count(text, `typed ${i}`), 1, `typed ${i}`);
  });
});

// The one moment a save cannot close, taken on purpose: another program's
// save lands between the board's last look at the file and its swap, and a
// second one, made over the board's text while it stood under the name,
// before the swap back (slip_in.cpp renames them in at those calls). The
// first goes back under the name and is merged like any outside change; the
// second is kept in the state folder, and the status line says where. With
// only the first, nothing is kept, and the status line says nothing of the
// kind, also of a board whose name reads like the shell's words for it.
const slipIn = join(buildDir, "tests", "libslip-in.so");
const SLIP_BASE = "# Twice\n\n## Todo\n\n### First\n";
test("another program saving inside one save of the board: merged, and a second save kept and named", {
  skip: !existsSync(slipIn) && "built only in the unsanitized tree",
}, async () => {
  const cases = [
    { name: "twice.md", slips: [SLIP_BASE + "\n### Theirs one\n", SLIP_BASE + "\n### Ours\n\n### Theirs two\n"] },
    { name: "once; another program's save of it is kept in here.md", slips: [SLIP_BASE + "\n### Theirs one\n"] },
  ];
  for (const c of cases) {
    const desktop = await startDesktop();
    try {
      await slipInDuringOneSave(desktop, c);
    } finally {
      await desktop.close();
    }
  }
});

async function slipInDuringOneSave(desktop, c) {
  const folder = join(desktop.home, "boards");
  mkdirSync(folder);
  const file = join(folder, c.name);
  writeFileSync(file, SLIP_BASE);
  const slips = join(desktop.dir, "slips");
  mkdirSync(slips);
  const app = await launch(desktop, {
    args: [file],
    env: { LD_PRELOAD: slipIn, CORVEL_SLIP_IN: slips, CORVEL_SLIP_IN_BOARD: file },
  });
  await app.fileOpened(file, { timeout: 30000 });
  await app.eval(`
    const bar = document.getElementById("status_bar");
    globalThis.statusSeen = [];
    new MutationObserver(() => statusSeen.push(bar.textContent)).observe(bar, { childList: true, characterData: true, subtree: true });`);
  c.slips.forEach((text, i) => writeFileSync(join(slips, String(i + 1)), text));

  await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(SLIP_BASE + "\n### Ours\n")});
    await corvelTestHooks.act.saveDomStateAsSource();`);
  await app.savesSettled();

  const keptFolder = join(desktop.home, ".local", "state", "app.corvel.Corvel", "displaced");
  const kept = existsSync(keptFolder) ? readdirSync(keptFolder) : [];
  const seen = await app.eval("return statusSeen;");
  if (c.slips.length === 2) {
    assert.equal(kept.length, 1, "one save kept aside");
    assert.equal(readFileSync(join(keptFolder, kept[0]), "utf8"), c.slips[1]);
    assert.ok(
      seen.includes(`Another program saved ${file} twice during a save; one of its saves is kept in ${join(keptFolder, kept[0])}`),
      JSON.stringify(seen),
    );
  } else {
    assert.deepEqual(kept, [], c.name);
    assert.ok(!seen.some((line) => line.includes("twice during a save")), JSON.stringify(seen));
  }
  const text = readFileSync(file, "utf8");
  assert.ok(text.includes("### Ours\n") && text.includes("### Theirs one\n"), text);
  assert.deepEqual(readdirSync(folder), [c.name], "nothing left beside the board");
  assert.deepEqual(readdirSync(slips), [], "every save of the other program slipped in");
}
