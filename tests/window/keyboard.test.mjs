// The board from the keyboard and the pointer, with real keys and pointer
// moves through XTest: colour tags, duplicates, deletes that need no
// confirmation, arrow focus, the search shortcut, focus following the mouse
// and dragging the board to scroll it.

import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, launch, settledToplevel, startDesktop } from "./harness.mjs";

const BOARD = "## Todo\n\n### Fix bug\n\n### Write docs\n\n## Empty\n\n## Done\n\n### Ship\n\n";
const GREEN = "\u{1F7E9}";
const YELLOW = "\u{1F7E8}";
const ORANGE = "\u{1F7E7}";
const RED = "\u{1F7E5}";

describe("the keyboard on the board", () => {
  let desktop;
  let app;
  let file;
  before(async () => {
    desktop = await startDesktop();
    file = join(desktop.home, "keys.md");
    app = await launch(desktop);
  });
  after(() => desktop?.close());
  beforeEach(async () => {
    writeFileSync(file, BOARD);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);
      await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});`);
  });

  const focus = (selector) => app.eval(`document.querySelector(${JSON.stringify(selector)}).focus();`);
  const focused = () =>
    app.eval("const e = document.activeElement; return e.getAttribute('data-title') ?? e.id ?? e.className ?? e.tagName;");
  const read = () => readFileSync(file, "utf8");

  test("digit keys, keypad digits and F-keys toggle colour squares; 9, 0 and F10 do nothing", async () => {
    await focus('#board .card[data-title="Fix bug"]');
    const steps = [
      ["4", `Fix bug ${RED}`],
      ["F2", `Fix bug ${RED} ${YELLOW}`],
      ["KP_3", `Fix bug ${RED} ${YELLOW} ${ORANGE}`],
      ["shift+4", `Fix bug ${YELLOW} ${ORANGE}`],
      ["9", `Fix bug ${YELLOW} ${ORANGE}`],
      ["0", `Fix bug ${YELLOW} ${ORANGE}`],
      ["F10", `Fix bug ${YELLOW} ${ORANGE}`],
      ["1", `Fix bug ${YELLOW} ${ORANGE} ${GREEN}`],
    ];
    for (const [key, title] of steps) {
      await app.key(key);
      await app.waitFor(`return document.activeElement.getAttribute("data-title") === ${JSON.stringify(title)};`);
    }
    await eventually(() => read().includes(`### Fix bug ${YELLOW} ${ORANGE} ${GREEN}\n`));
  });

  test("Ctrl+D duplicates the card before itself and the list before itself; Meta+D on a list does nothing", async () => {
    await focus('#board .card[data-title="Write docs"]');
    await app.chord("ctrl", "d");
    await eventually(() => read().includes("### Write docs\n\n### Write docs\n\n"));
    assert.equal(await app.eval("return [...document.querySelectorAll('#board .card')].indexOf(document.activeElement);"), 2);

    await focus("#board section:nth-of-type(3) .list-title");
    await app.handled("keyup", () => app.chord("super", "d"), { key: "d" });
    await app.savesSettled();
    assert.equal((read().match(/## Done/g) ?? []).length, 1);
    await app.chord("ctrl", "d");
    await eventually(() => (read().match(/## Done/g) ?? []).length === 2);
    assert.equal(read(), "## Todo\n\n### Fix bug\n\n### Write docs\n\n### Write docs\n\n## Empty\n\n## Done\n\n### Ship\n\n## Done\n\n### Ship\n\n");
  });

  test("Ctrl+Delete deletes a card at once and the focus moves on; an empty list goes without asking", async () => {
    await focus('#board .card[data-title="Write docs"]');
    await app.chord("ctrl", "Delete");
    await eventually(() => !read().includes("Write docs"));
    assert.equal(await app.eval("return document.activeElement.className;"), "addCard");

    await focus("#board section:nth-of-type(2) .list-title");
    await app.key("BackSpace");
    await eventually(() => !read().includes("## Empty"));
    assert.equal(await focused(), "Done");
  });

  test("arrows move the focus between siblings and lists", async () => {
    await focus('#board .card[data-title="Fix bug"]');
    const steps = [
      ["Down", "Write docs"],
      ["Down", "addCard"],
      ["Up", "Write docs"],
      ["Right", "Empty"],
      ["Right", "Done"],
      // Past the last list: "Add list", and nothing further.
      ["Right", "add_list"],
      ["Right", "add_list"],
      ["Left", "Done"],
      ["Left", "Empty"],
      ["Up", "Empty"],
    ];
    for (const [key, expected] of steps) {
      await app.key(key);
      await app.waitFor(`const e = document.activeElement; return (e.getAttribute("data-title") ?? (e.id || e.className)) === ${JSON.stringify(expected)};`);
    }
  });

  test("Ctrl+F focuses the search field; Ctrl+Shift+F does not", async () => {
    await focus('#board .card[data-title="Ship"]');
    await app.handled("keyup", () => app.chord(["ctrl", "shift"], "f"), { key: "f" });
    assert.equal(await focused(), "Ship");
    await app.chord("ctrl", "f");
    await app.waitFor('return document.activeElement.id === "search";');
  });

  test("a shortcut read on release needs its modifier still held", async () => {
    await focus('#board .card[data-title="Fix bug"]');
    // xdotool's own chord lets go of Ctrl before the key: not a duplicate.
    await app.handled("keyup", () => app.key("ctrl+d"), { key: "d" });
    await app.savesSettled();
    assert.equal(read(), BOARD);
  });

  test("with the editor open, keys reach only its fields", async () => {
    await app.click('#board .card[data-title="Ship"]');
    await app.key("End", "4", "Delete");
    await app.chord("ctrl", "d");
    await app.key("Escape");
    await eventually(() => read().includes("### Ship4\n"));
    assert.ok(!read().includes(RED));
    assert.equal((read().match(/### Ship/g) ?? []).length, 1);
  });

  test("tab keys: Ctrl+Tab steps without wrapping, Ctrl+Shift+W, Ctrl+Shift+O and Ctrl+T do nothing, Ctrl+O opens the picker", async () => {
    const other = join(desktop.home, "other.md");
    writeFileSync(other, "## Other\n\n");
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(other)}]);`);
    const opened = () => app.eval("return corvelTestHooks.query.opened();");
    const tabs = () => app.eval('return [...document.querySelectorAll("#tabs > button[data-opens]")].map((t) => t.getAttribute("data-opens"));');
    assert.deepEqual(await tabs(), [file, other]);
    // Nothing after the last tab, nothing before the first. A switch would
    // have set the opened file while the key was pressed.
    await app.handled("keyup", () => app.key("ctrl+Tab"), { key: "Tab" });
    assert.equal(await opened(), other);
    await app.key("ctrl+shift+Tab");
    await app.fileOpened(file);
    await app.handled("keyup", () => app.key("ctrl+shift+Tab"), { key: "Tab" });
    assert.equal(await opened(), file);

    await app.chord(["ctrl", "shift"], "w");
    await app.chord(["ctrl", "shift"], "o");
    await app.handled("keyup", () => app.chord("ctrl", "t"), { key: "t" });
    // A shell call sent after the keys: by its answer the shell has taken
    // whatever they asked of it (a picker would be showing).
    await app.eval(`await corvelTestHooks.shell.readTextFile(${JSON.stringify(file)}); return true;`);
    assert.deepEqual(await tabs(), [file, other]);
    assert.equal(await opened(), file);
    assert.deepEqual(await app.toplevels(), []);

    await app.chord("ctrl", "o");
    const chooser = await settledToplevel(app, (w) => w.title === "Open File", "the file picker");
    await app.keyTo(chooser.xid, "Escape");
    await eventually(async () => (await app.toplevels()).length === 0, { what: "the picker to close" });
    assert.deepEqual(await tabs(), [file, other]);
    await app.eval(`await corvelTestHooks.act.closeFile(${JSON.stringify(other)});`);
  });

  test("focus follows the mouse only after it moved", async () => {
    // From a button: out of a text field the pointer takes no focus at all
    // (calm_keys.test.mjs).
    await focus("#open_file_picker");
    const ship = await app.center('#board .card[data-title="Ship"]');
    await app.followPointer();
    await desktop.xdotool("windowfocus", "--sync", String(await app.xid()));
    // The card takes the focus when the pointer enters it within 100 ms of
    // the move before, as the page's clock sees them; a web process stalled
    // by a busy machine can hand two moves over further apart than that, so
    // the pointer comes in again, as a hand would.
    for (let attempt = 1; ; attempt++) {
      await desktop.pointerTo(ship.x, ship.y + 80);
      await desktop.glide({ x: ship.x, y: ship.y + 80 }, ship);
      try {
        await app.waitFor('return document.activeElement.getAttribute("data-title") === "Ship";', { timeout: 3000 });
        break;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
    // The keyboard moves the focus; a board redrawn under the still pointer
    // does not take it back.
    await focus("#open_file_picker");
    // Still for longer than focus follows a movement, as the page measures it.
    await app.waitFor("return performance.now() - globalThis.__testPointer.time > 100;");
    // Redrawn, laid out and painted under the pointer.
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`);
    assert.equal(await focused(), "open_file_picker");
  });

  test("dragging the empty board scrolls it sideways", async () => {
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(BOARD + "## More\n\n## Lists\n\n## Than\n\n## Fit\n\n")});`);
    const start = await app.screenPoint(700, 500);
    await desktop.pointerTo(start.x, start.y);
    await desktop.xdotool("mousedown", 1);
    for (let i = 1; i <= 10; i++) await desktop.xdotool("mousemove", start.x - i * 30, start.y);
    await desktop.xdotool("mouseup", 1);
    const scrolled = await app.eval('return document.getElementById("board").scrollLeft;');
    assert.ok(scrolled > 100, `scrollLeft ${scrolled}`);
  });

  test("the wheel over a list taller than the window scrolls that list alone", async () => {
    const cards = Array.from({ length: 60 }, (_, i) => `### Card ${i}\n\n`).join("");
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(`## Long\n\n${cards}## Short\n\n### Alone\n\n`)});`);
    const scrollTops = () => app.eval('return [...document.querySelectorAll("#board section")].map((s) => s.scrollTop);');
    const middle = await app.center('#board .card[data-title="Card 5"]');
    await desktop.pointerTo(middle.x, middle.y);
    for (let i = 0; i < 5; i++) await desktop.xdotool("click", 5);
    await eventually(async () => (await scrollTops())[0] > 100, { what: "the long list scrolled" });
    assert.equal((await scrollTops())[1], 0);
    assert.equal(await app.eval('return document.getElementById("board").scrollTop;'), 0);
  });
});
