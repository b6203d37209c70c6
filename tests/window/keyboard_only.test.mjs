// A session without the pointer, from a fresh start: open a file through
// the chooser, add lists and a card, edit, tag, move and delete it, undo,
// switch tabs, search and close a tab, all with real keys through XTest.
// After every step something has the focus, and the screen shows the focus
// colour at its edge.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { artifactsDir, eventually, launch, pixelAt, settledToplevel, startDesktop } from "./harness.mjs";

const FOCUS = [0x0b, 0x57, 0xd0];
const GREEN = "\u{1F7E9}";

describe("the keyboard alone", () => {
  let desktop;
  let app;
  let plan;
  let other;
  before(async () => {
    desktop = await startDesktop();
    plan = join(desktop.home, "plan.md");
    other = join(desktop.home, "other.md");
    writeFileSync(plan, "# Plan\n");
    writeFileSync(other, "# Other\n\n## Later\n\n### Someday\n\n");
    app = await launch(desktop);
    mkdirSync(artifactsDir, { recursive: true });
  });
  after(() => desktop?.close());

  const read = () => readFileSync(plan, "utf8");
  let shots = 0;
  // The focused element shows the focus colour at its right edge (the ring
  // drawn inside it, or a card's border).
  async function focusShows(step) {
    const at = await app.eval(`await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const r = e.getBoundingClientRect();
      return { x: r.right - 2, y: (r.top + r.bottom) / 2, what: e.id || e.className || e.tagName };`);
    assert.ok(at, `${step}: nothing has the focus`);
    const image = await desktop.screenshot(join(artifactsDir, `keyboard-only-${++shots}.png`));
    const point = await app.screenPoint(at.x, at.y);
    const pixel = pixelAt(image, point.x, point.y);
    const near = pixel.every((c, i) => Math.abs(c - FOCUS[i]) <= 12);
    assert.ok(near, `${step}: ${at.what} shows ${pixel} at its edge, not the focus colour`);
  }

  async function openWithChooser(path) {
    await app.chord("ctrl", "o");
    const chooser = await settledToplevel(app, (w) => w.title === "Open File", "the file chooser");
    await app.keyTo(chooser.xid, "ctrl+l");
    await settledToplevel(app, (w) => w.title === "Open File" && w.entries.some((e) => e.focused), "the location field");
    await app.typeTo(chooser.xid, path);
    await settledToplevel(app, (w) => w.title === "Open File" && w.entries.some((e) => e.text === path), "the path typed");
    // The first Return may only take the completion the field offers, as it
    // does for a hand: Return again until the chooser has gone.
    await eventually(
      async () => {
        if ((await app.toplevels()).length === 0) return true;
        await app.keyTo(chooser.xid, "Return");
        return false;
      },
      { interval: 1000, what: "the chooser to open the file" },
    );
    await app.fileOpened(path);
  }

  test("open, add, edit, tag, move, delete, undo, switch, search and close", async () => {
    await app.waitFor("return corvelTestHooks.query.restored();");
    await openWithChooser(plan);
    await focusShows("a file opened");

    // A board without lists: Ctrl+L adds one, and its title keeps the focus.
    await app.chord("ctrl", "l");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await focusShows("the new list's title field");
    await app.type("Todo");
    await app.key("Return");
    await app.waitFor('return corvelTestHooks.query.focused().list === "Todo";');
    await focusShows("the list added");
    await app.chord("ctrl", "l");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type("Done");
    await app.key("Return");
    await app.waitFor('return corvelTestHooks.query.focused().list === "Done";');

    // A card in Todo: its "Add card" is below the title.
    await app.key("Left");
    await app.waitFor('return corvelTestHooks.query.focused().list === "Todo";');
    await app.key("Down");
    await app.waitFor('return document.activeElement.className === "addCard";');
    await focusShows("Add card");
    await app.key("Return");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type("Buy milk");
    await app.key("Return");
    await app.waitFor('return corvelTestHooks.query.focused().card === "Buy milk";');
    await focusShows("the card added");

    // Edit it, tag it, move it.
    await app.key("Return");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type(" today");
    await app.key("Return");
    await app.waitFor('return corvelTestHooks.query.focused().card === "Buy milk today";');
    await app.key("1");
    await app.waitFor(`return corvelTestHooks.query.focused().card === ${JSON.stringify(`Buy milk today ${GREEN}`)};`);
    await focusShows("the card tagged");
    await app.chord("alt", "Right");
    await eventually(() => read() === `# Plan\n## Todo\n\n## Done\n\n### Buy milk today ${GREEN}\n\n`, { what: "the card moved in the file" });
    await focusShows("the card moved");

    // Delete it and take the delete back. Changes less than two seconds
    // apart are one step of undo; the delete waits as a hand would, to be a
    // step of its own.
    await sleep(2100);
    await app.chord("ctrl", "Delete");
    await eventually(() => !read().includes("Buy milk"), { what: "the card deleted" });
    await focusShows("after the delete");
    await app.chord("ctrl", "z");
    await eventually(() => read().includes("### Buy milk today"), { what: "the card back in the file" }).catch(async (error) => {
      const h = await app.eval(`return corvelTestHooks.query.historyOf(${JSON.stringify(plan)});`);
      throw new Error(`${error.message}: the file holds ${JSON.stringify(read())}; history ${JSON.stringify(h)}; focused ${JSON.stringify(await app.eval("return corvelTestHooks.query.focused();"))}`);
    });
    await app.waitFor(`return corvelTestHooks.query.focused().card === ${JSON.stringify(`Buy milk today ${GREEN}`)};`);
    await focusShows("the card undone back");

    // Another file, and back with Ctrl+Shift+Tab.
    await openWithChooser(other);
    await focusShows("the second file opened");
    await app.chord(["ctrl", "shift"], "Tab");
    await app.fileOpened(plan);
    await focusShows("back on the first tab");

    // Search, and clear it.
    await app.chord("ctrl", "f");
    await app.waitFor('return document.activeElement.id === "search";');
    await app.type("milk");
    await focusShows("the search field");
    await app.key("Escape");
    await app.waitFor('return document.getElementById("search").value === "";');

    // Close the tab: the other board is shown, and its tab has the focus.
    await app.chord("ctrl", "w");
    await app.fileOpened(other);
    await focusShows("a tab closed");
  });
});
