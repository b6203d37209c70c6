// Nothing happens that the user did not ask for, in the real window with
// real keys and pointer: keys typed into a field stay in it while the
// pointer crosses the board, undo puts the focus back without pressing
// anything, the file named at start-up is the one shown, a refused file says
// why, and the small dead ends (an opened file without lists, the caret in
// the editor, a paste that cannot be saved).

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dragPointer, eventually, launch, settledToplevel, startDesktop, startDragSource } from "./harness.mjs";
import { makeReadOnly, makeWritable, storedBelow } from "./files.mjs";

const GREEN = "\u{1F7E9}";

const read = (path) => readFileSync(path, "utf8");
const statusLine = (app) =>
  app.eval('const bar = document.getElementById("status_bar"); return { text: bar.textContent, type: bar.className };');
const tabPaths = (app) =>
  app.eval('return [...document.querySelectorAll("#tabs > button[data-opens]")].map((t) => t.getAttribute("data-opens"));');
const activeElement = (app) =>
  app.eval(`const e = document.activeElement;
    return e.id || e.getAttribute("data-title") || e.getAttribute("data-opens") || e.className || e.tagName;`);
const editorOpen = (app) => app.eval('return document.getElementById("editorModalWindow").open;');
const cardTitles = (app) =>
  app.eval('return [...document.querySelectorAll("#board .card")].map((c) => c.getAttribute("data-title"));');
// A frame and a shell round trip after the input before: by then whatever
// it started (a click's dialog request, a tab's read) has reached the shell.
const settle = (app, file) =>
  app.eval(`await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await corvelTestHooks.shell.readTextFile(${JSON.stringify(file)}); return true;`);

describe("typing goes where the user types", () => {
  const BOARD = "## Todo\n\n### Fix bug\n\n### Write docs\n\n## Done\n\n### Ship\n\n";
  let desktop;
  let app;
  let file;
  let locked = null;
  before(async () => {
    desktop = await startDesktop();
    file = join(desktop.home, "keys.md");
    writeFileSync(file, BOARD);
    app = await launch(desktop);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.fileOpened(file);
  });
  after(async () => {
    if (locked) makeWritable(locked);
    await desktop?.close();
  });

  const xclipIn = (text) =>
    // xclip stays behind to serve the text: it must not hold our pipes.
    spawnSync("xclip", ["-selection", "clipboard", "-i"], { env: desktop.env, input: text, stdio: ["pipe", "ignore", "ignore"] });

  test("card keys typed into Search while the pointer sweeps across the cards stay in the field", async () => {
    const cards = [];
    for (const title of ["Fix bug", "Write docs", "Ship"]) cards.push(await app.center(`#board .card[data-title="${title}"]`));
    await app.followPointer();
    await app.click("#search");
    await app.waitFor('return document.activeElement.id === "search";');
    const keys = [
      ["1", () => app.key("1")],
      ["8", () => app.key("8")],
      ["Delete", () => app.key("Delete")],
      ["BackSpace", () => app.key("BackSpace")],
      ["d", () => app.chord("ctrl", "d")],
      ["c", () => app.chord("ctrl", "c")],
      ["x", () => app.chord("ctrl", "x")],
      ["3", () => app.key("3")],
    ];
    for (const [i, [key, press]] of keys.entries()) {
      // Across the board and onto a card, the way a hand moves on its way
      // elsewhere; the key follows at once, while the pointer is fresh.
      const [from, to] = i % 2 ? [cards[2], cards[0]] : [cards[0], cards[2]];
      await desktop.glide({ x: from.x - 120, y: from.y }, to);
      // The page has had the pointer over the card before the key comes.
      await app.pointerSeenAt(to);
      await app.handled("keyup", press, { key });
      assert.equal(await activeElement(app), "search", `after ${key}`);
    }
    await app.savesSettled();
    await settle(app, file);
    assert.equal(read(file), BOARD, "a key reached a card");
    assert.deepEqual(await app.toplevels(), [], "a delete asked");
    assert.equal(await app.eval('return document.getElementById("search").value;'), "13");
    // A click still takes the focus: on a card it opens the editor there,
    // and the card has the focus once it closes.
    await app.click('#board .card[data-title="Ship"]');
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.key("Escape");
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    assert.equal(await activeElement(app), "Ship");
    await app.eval("corvelTestHooks.act.clearSearch();");
  });

  test("Ctrl+V in Search pastes into the field and says nothing about the board", async () => {
    xclipIn("milk");
    await app.click("#search");
    await app.waitFor('return document.activeElement.id === "search";');
    await app.eval('document.getElementById("status_bar").textContent = "";');
    await app.handled("keyup", () => app.chord("ctrl", "v"), { key: "v" });
    await app.waitFor('return document.getElementById("search").value === "milk";');
    await app.savesSettled();
    await settle(app, file);
    assert.notEqual((await statusLine(app)).text, "Nothing to paste");
    assert.equal(read(file), BOARD);
    await app.eval("corvelTestHooks.act.clearSearch();");
  });

  test("a card opened by a click takes typing after its title", async () => {
    await app.click('#board .card[data-title="Write docs"]');
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type(" today");
    await app.key("Return");
    await eventually(() => read(file).includes("### Write docs today\n"), { what: "the title typed at its end" });
    await app.savesSettled();
  });

  test("a paste whose save fails says it was not saved, and the next save writes it", async () => {
    const before = read(file);
    xclipIn("### Pasted card\n");
    makeReadOnly(file);
    locked = file;
    await app.eval(`document.querySelector('#board .card[data-title="Ship"]').focus();`);
    await app.chord("ctrl", "v");
    const status = await app.waitFor(`const bar = document.getElementById("status_bar");
      return bar.textContent.startsWith("Not saved: ") && { text: bar.textContent, type: bar.className };`);
    assert.ok(status.text.startsWith(`Not saved: ${file}: `), status.text);
    assert.equal(status.type, "error");
    assert.ok((await cardTitles(app)).includes("Pasted card"), "the board lost the paste");
    assert.equal(read(file), before);
    makeWritable(file);
    locked = null;
    await app.chord("ctrl", "s");
    await eventually(() => read(file).includes("### Ship\n\n### Pasted card\n"), { what: "the paste saved" });
  });
});

describe("undo presses nothing, and its focus lands on the card it restored", () => {
  // The first list holds one card, so that the third button of a first
  // list is its "Add card" on both boards.
  const boardOf = (name) => `## ${name} list\n\n### ${name} card\n\n## ${name} more\n\n### ${name} other\n\n`;
  let desktop;
  let app;
  before(async () => {
    // Tall enough for GTK's file chooser, whose buttons sit at its bottom.
    desktop = await startDesktop({ width: 1600, height: 1200 });
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  // Each case leaves the focus somewhere and opens a fresh file `to` from
  // `from`: the opening is that file's first version, which records the
  // focus as it was. Whatever element that recorded place names on the
  // restored board, undo clicks none of it, and the focus goes to the card
  // the step changed.
  const cases = [
    {
      name: "a file opened with Add files",
      async open(from, to) {
        await app.click("#open_file_picker");
        const chooser = await settledToplevel(app, (w) => w.title === "Open File", "the file chooser");
        // A path typed into GTK's chooser goes to its location field.
        await app.typeTo(chooser.xid, to);
        // The location field completes names as they are typed; Return goes
        // once it holds the whole path, not a completion of part of it.
        await settledToplevel(app, (w) => w.title === "Open File" && w.entries.some((e) => e.text === to), "the typed path");
        await app.keyTo(chooser.xid, "Return");
        await eventually(async () => (await app.toplevels()).length === 0, { what: "the chooser to close" });
      },
    },
    {
      name: 'Ctrl+Tab while "Add card" had the focus',
      async open() {
        await hover("#board section .addCard");
        await app.key("ctrl+Tab");
      },
    },
    {
      name: "Ctrl+Tab while a tab had the focus",
      async open() {
        // By its name's left end: the close square sits at its right.
        await hover("#tabs > button.active", { leftEnd: true });
        await app.key("ctrl+Tab");
      },
    },
  ];

  // Focus follows the pointer: it moves onto the element and the focus
  // goes there. The page gives the focus only to a pointer that moved in
  // the last 100 ms as its clock sees it; a web process stalled by a busy
  // machine can hand the moves over further apart, so the pointer comes in
  // again, as a hand would.
  async function hover(selector, { leftEnd = false } = {}) {
    let point = await app.center(selector);
    if (leftEnd) {
      const left = await app.eval(`return document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect().left;`);
      const geometry = await app.window();
      point = { x: Math.round(geometry.x + left + 6), y: point.y };
    }
    for (let attempt = 1; ; attempt++) {
      await desktop.glide({ x: point.x + 30, y: point.y + 60 }, point);
      try {
        await app.waitFor(`return document.activeElement === document.querySelector(${JSON.stringify(selector)});`, { timeout: 3000 });
        return;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  }

  for (const [i, c] of cases.entries()) {
    test(`after ${c.name}`, async () => {
      const from = join(desktop.home, `from-${i}.md`);
      const to = join(desktop.home, `to-${i}.md`);
      writeFileSync(from, boardOf("From"));
      writeFileSync(to, boardOf("To"));
      const tabs = c.name.includes("Add files") ? [from] : [from, to];
      await app.eval(`for (const path of [...document.querySelectorAll("#tabs > button[data-opens]")].map((t) => t.getAttribute("data-opens")))
          corvelTestHooks.act.closeFile(path);
        await corvelTestHooks.act.openListOfFiles(${JSON.stringify(tabs)});`);
      await app.fileOpened(from);
      await c.open(from, to);
      await app.fileOpened(to);

      // An edit by hand: a colour tag on the card under the pointer.
      await hover('#board .card[data-title="To card"]');
      await app.key("1");
      await eventually(() => read(to).includes(`### To card ${GREEN}\n`), { what: "the tag saved" });
      await app.savesSettled();

      await app.key("ctrl+z");
      await app.waitFor(`return corvelTestHooks.query.historyOf(${JSON.stringify(to)})?.index === 0;`);
      await settle(app, to);
      assert.deepEqual(await app.toplevels(), [], "a dialog or chooser came up");
      assert.equal(await editorOpen(app), false, "the editor came up");
      assert.deepEqual(await cardTitles(app), ["To card", "To other"], "a card was added");
      assert.equal(await app.eval("return corvelTestHooks.query.opened();"), to, "another tab was opened");
      assert.equal(await activeElement(app), "To card", "the focus is not on the restored card");
      await eventually(() => read(to) === boardOf("To"), { what: "the undone board in the file" });
    });
  }
});

// The tests of this suite run in order on one desktop, each starting from
// the tabs the one before left stored.
describe("the file named is the file shown", () => {
  let desktop;
  let app;
  let dir;
  const path = (name) => join(dir, name);
  before(async () => {
    desktop = await startDesktop();
    dir = join(desktop.home, "notes");
    execFileSync("mkdir", ["-p", dir]);
    dir = realpathSync(dir);
    writeFileSync(path("a.md"), "## A\n\n### A card\n\n");
    // Opened at every close: the file the stored tabs bring back on the
    // board. It has no lists yet.
    writeFileSync(path("plain.md"), "# Plain\n\nNo lists yet.\n");
    for (const name of ["b.md", "c.md", "d.md", "e.md", "notes.markdown", "notes.mkd"]) {
      writeFileSync(path(name), `## List of ${name}\n\n### Card of ${name}\n\n`);
    }
    writeFileSync(path("notes.txt"), "Just text.\n");
  });
  after(() => desktop?.close());

  // Ends the running program once the tabs it keeps, with plain.md opened,
  // have reached the disk: a mark stored after them is there.
  let closes = 0;
  async function closeWithPlainOpened() {
    await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(path("plain.md"))});`);
    await app.fileOpened(path("plain.md"));
    const mark = `stored-after-close-${++closes}-${Date.now()}`;
    await app.eval(`localStorage.setItem("test-mark", ${JSON.stringify(mark)});`);
    await eventually(() => storedBelow(join(desktop.home, ".local", "share"), mark), { what: "the stored tabs on disk" });
    await app.requestClose();
    await app.exited;
  }

  // Until the stored tabs are back and the files named on the command line
  // are open: from then on nothing more is on its way to the board.
  const settledAfterStart = () =>
    app.waitFor(`const { query } = corvelTestHooks;
      return query.filesToOpen().length > 0 && query.restored() && query.savesSettled();`);

  test("a file named at start-up is shown over the stored tabs, launch after launch", async () => {
    app = await launch(desktop);
    await app.eval(`await corvelTestHooks.act.openListOfFiles(${JSON.stringify([path("a.md"), path("plain.md")])});`);
    await closeWithPlainOpened();
    const launches = [["b.md"], ["notes.markdown"], ["notes.mkd"], ["c.md"]];
    for (const args of launches) {
      app = await launch(desktop, { args, cwd: dir });
      await settledAfterStart();
      assert.equal(await app.eval("return corvelTestHooks.query.opened();"), path(args[0]), args[0]);
      await app.fileOpened(path(args[0]));
      assert.ok((await cardTitles(app)).includes(`Card of ${args[0]}`), `${args[0]} is not drawn as a board`);
      assert.ok((await tabPaths(app)).includes(path("plain.md")), "the stored tabs came back");
      assert.equal((await app.window()).title, `${args[0]} - Corvel`);
      await closeWithPlainOpened();
    }
  });

  test("a refused file says why and leaves no tab or title; an opened file without lists is no welcome screen", async () => {
    app = await launch(desktop, { args: ["notes.txt"], cwd: dir });
    await settledAfterStart();
    const refusal = `Cannot open ${path("notes.txt")}: Corvel opens only Markdown files (.md, .mkd, .markdown)`;
    await app.waitFor(`return document.getElementById("status_bar").textContent === ${JSON.stringify(refusal)};`);
    assert.ok(!(await tabPaths(app)).includes(path("notes.txt")), "the refused file got a tab");
    assert.equal(await app.eval("return corvelTestHooks.query.opened();"), path("plain.md"));
    assert.notEqual((await app.window()).title, "notes.txt - Corvel");
    assert.equal((await statusLine(app)).type, "error");
    assert.ok(app.stdout.includes(refusal), "the refusal is not in the log");

    // The stored file has no lists: an empty board, not the welcome screen
    // whose click opens the chooser; a double click there adds the list.
    assert.equal(await app.eval('return !!document.getElementById("welcome");'), false, "the welcome screen over an opened file");
    const board = await app.eval('const r = document.getElementById("board").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };');
    await app.clickAt(await app.screenPoint(board.x, board.y), { repeat: 2 });
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type("First");
    await app.key("Return");
    const written = await eventually(() => read(path("plain.md")).includes("## First\n") && read(path("plain.md")), {
      what: "the first list in the file",
    });
    assert.ok(written.startsWith("# Plain\n\nNo lists yet.\n"), written);
    assert.deepEqual(await app.toplevels(), [], "the chooser came up");
  });

  test("files from a later launch and a drop are shown, a refused one among them named", async () => {
    await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(path("a.md"))});`);
    const later = await launch(desktop, { control: false, args: ["d.md"], cwd: dir });
    assert.equal((await later.exited).code, 0);
    await app.fileOpened(path("d.md"));

    const source = await startDragSource(desktop, [`file://${path("notes.txt")}`, `file://${path("e.md")}`]);
    const { x, y } = await app.window();
    await dragPointer(desktop, source.center, { x: x + 400, y: y + 300 }, { app });
    await app.fileOpened(path("e.md"));
    const refusal = `Cannot open ${path("notes.txt")}: Corvel opens only Markdown files (.md, .mkd, .markdown)`;
    await app.waitFor(`return document.getElementById("status_bar").textContent === ${JSON.stringify(refusal)};`);
    assert.ok(!(await tabPaths(app)).includes(path("notes.txt")));
    assert.equal((await app.window()).title, "e.md - Corvel");
    source.close();
  });
});
