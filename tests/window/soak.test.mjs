// A long random walk of real input in the real window: keys, clicks and
// drags through XTest, with another program editing the opened file now and
// then and the file locked against writing for a few steps at times. After
// every step the file must read as the board shows it or as a version that
// undo and redo reach, no page error may reach the status line (a save
// refused while the file is locked must say so there), and the program must
// still run.
//
// CORVEL_SOAK_SECONDS sets the length (150 by default), CORVEL_SOAK_SEED the
// walk; a failure names the seed and the steps before it.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dragPointer, eventually, launch, startDesktop } from "./harness.mjs";
import { parseBoard, serializeBoard } from "../../page/src/rules/board.js";
import { seededRandom } from "../seeded_random.mjs";

const SECONDS = Number(process.env.CORVEL_SOAK_SECONDS ?? 150);
const SEED = Number(process.env.CORVEL_SOAK_SEED ?? 20261215);


const BOARD = `# Soak

A header line that stays.

## Todo

### Buy milk

from the shop

### Call Bob

## Doing

### Write report

- [ ] intro
- [ ] figures

## Done

### Plant tree

`;

const WORDS = ["milk", "Bob", "plan", "x", "ünï", "🟩", "a b", "#tag", "- item", "42"];

const locked = (file) => {
  chmodSync(file, 0o444);
  if (process.getuid?.() === 0) execFileSync("chattr", ["+i", file]);
};
const unlocked = (file) => {
  if (process.getuid?.() === 0) execFileSync("chattr", ["-i", file]);
  chmodSync(file, 0o644);
};

describe("a random walk in the real window", () => {
  let desktop;
  let app;
  let file;
  let lockedNow = false;
  before(async () => {
    desktop = await startDesktop();
    file = join(desktop.home, "soak.md");
    writeFileSync(file, BOARD);
    app = await launch(desktop);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.waitFor(`return corvelTestHooks.query.watching() === ${JSON.stringify(file)};`);
    // Every time the status line turns red, remembered.
    await app.eval(`
      globalThis.statusErrors = [];
      const bar = document.getElementById("status_bar");
      new MutationObserver(() => {
        if (bar.className === "error") globalThis.statusErrors.push(bar.textContent);
      }).observe(bar, { attributes: true, childList: true, characterData: true, subtree: true });`);
  });
  after(async () => {
    if (lockedNow) unlocked(file);
    await desktop?.close();
  });

  test(`keys, clicks and drags for ${SECONDS} s (seed ${SEED}) never lose the file`, { timeout: (SECONDS + 240) * 1000 }, async () => {
    const random = seededRandom(SEED);
    const figures = { steps: 0, outsideEdits: 0, faults: 0, checks: 0, refusedSaves: 0, byAction: {} };
    // The last step at which the file was locked: a save refused then is
    // expected, and the status line must say so.
    let lastLockedStep = -Infinity;
    const trail = [];
    let lockSteps = 0;

    // Centres (screen points) of the visible elements that match `selector`,
    // taken two frames on, once a freshly drawn list takes pointer input.
    const visible = async (selector) => {
      const points = await app.eval(`
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const width = innerWidth, height = innerHeight;
        return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.getBoundingClientRect())
          .filter((r) => r.width > 0 && r.height > 0)
          .map((r) => ({ x: r.left + r.width / 2, y: r.top + Math.min(r.height / 2, 12) }))
          .filter((p) => p.x > 0 && p.x < width && p.y > 0 && p.y < height);`);
      return Promise.all(points.map((p) => app.screenPoint(p.x, p.y)));
    };
    const editorOpen = () => app.eval('return document.getElementById("editorModalWindow").open;');
    const text = () => {
      const words = [];
      for (let i = random.int(3) + 1; i > 0; i--) words.push(random.pick(WORDS));
      // xdotool would take a leading "-" for an option.
      return words.join(" ").replace(/^-/, "x -");
    };

    const actions = {
      async editTitle() {
        const cards = await visible("#board .card, #board .list-title");
        if (!cards.length) return;
        await app.clickAt(random.pick(cards));
        if (!(await editorOpen())) return;
        await app.key(random.pick(["End", "Home", "ctrl+a"]));
        await app.type(text());
        const finish = random.pick(["Return", "Escape", "leave", "ctrl+s"]);
        if (finish !== "leave") await app.key(finish);
      },
      async editDescription() {
        const cards = await visible("#board .card");
        if (!cards.length) return;
        await app.clickAt(random.pick(cards));
        if (!(await editorOpen())) return;
        await app.key("Tab", "End");
        await app.type(text());
        await app.key("Return");
        await app.type(text());
        if (random.chance(0.5)) await app.chord("ctrl", "Return");
      },
      async addCard() {
        const buttons = await visible("#board .addCard");
        if (!buttons.length) return;
        await app.clickAt(random.pick(buttons));
        if (!(await editorOpen())) return;
        if (random.chance(0.8)) await app.type(text());
        await app.key(random.pick(["Return", "Escape"]));
      },
      async addList() {
        const point = await app.eval(`
          const board = document.getElementById("board").getBoundingClientRect();
          const lists = [...document.querySelectorAll("#board > section")].map((s) => s.getBoundingClientRect());
          const right = lists.length ? Math.max(...lists.map((r) => r.right)) : board.left;
          const bottom = lists.length ? Math.max(...lists.map((r) => r.bottom)) : board.top;
          if (right + 40 < Math.min(board.right, innerWidth)) return { x: right + 30, y: board.top + 40 };
          if (bottom + 40 < Math.min(board.bottom, innerHeight)) return { x: board.left + 20, y: bottom + 30 };
          return null;`);
        if (!point) return;
        await app.clickAt(await app.screenPoint(point.x, point.y), { repeat: 2 });
        if (!(await editorOpen())) return;
        await app.type(text());
        await app.key("Return");
      },
      async undoRedo() {
        await app.key(random.pick(["ctrl+z", "ctrl+z", "ctrl+shift+z"]));
      },
      async moveFocus() {
        if (random.chance(0.3)) {
          const cards = await visible("#board .card, #board .list-title");
          if (cards.length) {
            await app.clickAt(random.pick(cards));
            await app.key("Escape");
          }
          return;
        }
        await app.key(random.pick(["Tab", "shift+Tab", "Up", "Down", "Left", "Right"]));
      },
      async cardKeys() {
        if (await editorOpen()) await app.key("Escape");
        const focused = await app.eval('return document.activeElement?.className ?? "";');
        if (!/^(card|list-title)/.test(focused)) return;
        const key = random.pick(["ctrl+d", "ctrl+Delete", "1", "3", "5", "ctrl+c", "ctrl+x", "ctrl+v", "ctrl+v"]);
        if (focused.startsWith("list-title") && key === "ctrl+Delete") return; // asks first
        await app.key(key);
      },
      async dragCard() {
        const cards = await visible("#board .card");
        const targets = await visible("#board .card, #board .addCard, #board .list-title");
        if (!cards.length || !targets.length) return;
        await dragPointer(desktop, random.pick(cards), random.pick(targets), { app, steps: 12, pause: 25, mustLand: false });
      },
      async dragList() {
        const titles = await visible("#board .list-title");
        if (titles.length < 2) return;
        await dragPointer(desktop, random.pick(titles), random.pick(titles), { app, steps: 12, pause: 25, mustLand: false });
      },
      async clickAnywhere() {
        const area = await app.eval(`
          const r = document.getElementById("board").getBoundingClientRect();
          return { left: r.left, top: r.top, width: Math.min(r.width, innerWidth - r.left), height: Math.min(r.height, innerHeight - r.top) };`);
        const point = await app.screenPoint(area.left + random.next() * area.width, area.top + random.next() * area.height);
        await app.clickAt(point);
      },
      async escape() {
        await app.key("Escape");
      },
      async wait() {
        // Lets a pending autosave fire on its own.
        await app.savesSettled({ timeout: 10000 });
      },
    };
    const weighted = Object.entries({
      editTitle: 16, editDescription: 8, addCard: 8, addList: 2, undoRedo: 10, moveFocus: 10, cardKeys: 14,
      dragCard: 8, dragList: 3, clickAnywhere: 6, escape: 4, wait: 3,
    }).flatMap(([name, weight]) => Array(weight).fill(name));

    // Another program rewrites the file: a card renamed, added or removed.
    function editOutside() {
      const current = readFileSync(file, "utf8");
      const { board } = parseBoard(current);
      const lists = board.lists.length ? board.lists : (board.lists = [{ title: "Outside", description: "", cards: [] }]);
      const list = random.pick(lists);
      const kind = random.int(3);
      if (kind === 0 && list.cards.length) random.pick(list.cards).title += " (outside)";
      else if (kind === 1 && list.cards.length) list.cards.splice(random.int(list.cards.length), 1);
      else list.cards.splice(random.int(list.cards.length + 1), 0, { title: `Outside ${figures.outsideEdits}`, description: "added" });
      writeFileSync(file, serializeBoard(board));
      figures.outsideEdits++;
    }

    // The file on disk is the board's text or a version in the history: the
    // page writes back what it read but for the edits, so an outside edit
    // the board took in reads back as exactly the file.
    const consistent = () =>
      app.eval(`
        const { query, shell } = corvelTestHooks;
        const path = ${JSON.stringify(file)};
        const onDisk = await shell.readTextFile(path);
        const shown = query.boardText();
        const versions = query.historyOf(path)?.versions ?? [];
        return onDisk === shown || versions.includes(onDisk)
          ? "ok"
          : JSON.stringify({ onDisk, shown, versions: versions.length });`);

    const deadline = Date.now() + SECONDS * 1000;
    while (Date.now() < deadline) {
      const step = figures.steps + 1;
      let name;
      if (lockSteps === 0 && !lockedNow && random.chance(0.03)) {
        name = "lock";
        locked(file);
        lockedNow = true;
        lockSteps = 2 + random.int(3);
        figures.faults++;
      } else if (!lockedNow && random.chance(0.1)) {
        name = "editOutside";
        editOutside();
      } else {
        name = random.pick(weighted);
        await actions[name]();
      }
      figures.byAction[name] = (figures.byAction[name] ?? 0) + 1;
      trail.push(`${step}:${name}`);
      if (lockedNow) lastLockedStep = step;
      if (lockedNow && name !== "lock" && --lockSteps === 0) {
        unlocked(file);
        lockedNow = false;
        // Writing may go on: whatever the board holds reaches the file.
        await app.key("ctrl+s");
      }
      figures.steps = step;

      // A stray native dialog (a confirmation) would swallow the next keys.
      for (const window of await app.toplevels()) {
        if (window.xid !== undefined) await app.keyTo(window.xid, "Escape");
      }
      const where = `after step ${step} (seed ${SEED}): ${trail.slice(-8).join(" ")}`;
      assert.equal(app.proc.exitCode, null, `the program ended ${where}`);
      let last = "";
      try {
        await eventually(async () => (last = await consistent()) === "ok", { timeout: 15000, interval: 200, what: "a consistent file" });
      } catch {
        assert.fail(`the file is neither the board nor a version ${where}: ${last}`);
      }
      figures.checks++;
      const shown = await app.eval("const shown = globalThis.statusErrors; globalThis.statusErrors = []; return shown;");
      // An autosave started under the lock may fail a step or two later.
      const refused = (text) => text.startsWith(`Not saved: ${file}: `) && step - lastLockedStep <= 3;
      figures.refusedSaves += shown.filter(refused).length;
      assert.deepEqual(shown.filter((text) => !refused(text)), [], `a page error reached the status line ${where}`);
    }
    console.log(`soak figures: ${JSON.stringify(figures)}`);
    assert.ok(figures.steps > 0);
  });
});
