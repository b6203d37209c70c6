// Editing boards in tabs, in the real window with real keys and clicks: the
// card editor and its saves, new lists by double click, tabs and their
// restore, dropped files, and the rules that keep a save in its own file.

import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dragPointer, eventually, launch, startDesktop, startDragSource, withApp } from "./harness.mjs";
import { storedBelow } from "./files.mjs";

const BOARD = "# Plan\n\n## Todo\n\n### Buy milk\n\n### Call Bob\n\nAbout the trip\n\n## Done\n\n### Ship\n\n";

const read = (path) => readFileSync(path, "utf8");
const open = (app, ...paths) => app.eval(`await corvelTestHooks.act.openListOfFiles(${JSON.stringify(paths)});`);
const fileChanges = (path, from) => eventually(() => read(path) !== from && read(path), { what: `a change of ${path}` });
const dialogOpen = (app) => app.eval('return document.getElementById("editorModalWindow").open;');
const boardTitles = (app) =>
  app.eval(`return [...document.querySelectorAll("#board section")].map((s) =>
    [...s.querySelectorAll(".list-title, .card")].map((b) => b.getAttribute("data-title")));`);
// Each tab's name (what it shows may be shorter: look.test.mjs, tabs_look).
const tabs = (app) =>
  app.eval(`return [...document.querySelectorAll("#tabs > button[data-opens]")].map((t) =>
    (t.classList.contains("active") ? "*" : "") + t.getAttribute("data-name"));`);

describe("the card editor", () => {
  let desktop;
  let app;
  let file;
  withApp((d, a) => ([desktop, app] = [d, a]));
  beforeEach(async () => {
    ({ file } = await app.freshBoard(BOARD));
  });

  test("typing shows on the board at once and reaches the file 2 s after the last key", async () => {
    await app.click('#board .card[data-title="Buy milk"]');
    assert.equal(await dialogOpen(app), true);
    await app.key("End");
    await app.type(" and eggs");
    await app.waitFor('return document.querySelectorAll("#board .card")[0].textContent === "Buy milk and eggs";');
    // The autosave is pending, not done.
    assert.equal(await app.eval("return corvelTestHooks.query.autosavePending();"), true);
    assert.equal(read(file), BOARD);
    const saved = await fileChanges(file, BOARD);
    assert.equal(saved, BOARD.replace("### Buy milk", "### Buy milk and eggs"));
  });

  test("leaving a field saves at once; the description is kept as typed", async () => {
    await app.click('#board .card[data-title="Ship"]');
    await app.key("Tab");
    await app.type("#### Steps");
    await app.key("shift+Tab");
    const saved = await fileChanges(file, BOARD);
    assert.equal(saved, BOARD.replace("### Ship\n\n", "### Ship\n\n#### Steps\n\n"));
    assert.equal(await app.eval("return corvelTestHooks.query.autosavePending();"), false);
  });

  test("corvelFinishSaves, for the shell at exit, writes pending typing at once and waits for writes in flight", async () => {
    const finishSaves = `globalThis.finished = null;
      globalThis.corvelFinishSaves().then((value) => (globalThis.finished = { value }));`;
    const finished = () => app.eval("return globalThis.finished;");

    // Typing waiting for its autosave is in the file when the promise
    // resolves, long before the two seconds are up.
    await app.click('#board .card[data-title="Buy milk"]');
    await app.key("End");
    // Every key has reached the page once the title shows it.
    const titleIs = (title) => app.waitFor(`return corvelTestHooks.query.editingCard().getAttribute("data-title") === ${JSON.stringify(title)};`);
    await app.type(" before exit");
    await titleIs("Buy milk before exit");
    assert.equal(await app.eval("return corvelTestHooks.query.autosavePending();"), true);
    assert.equal(await app.eval("return await globalThis.corvelFinishSaves();"), true);
    const typed = BOARD.replace("### Buy milk", "### Buy milk before exit");
    assert.equal(read(file), typed);
    assert.equal(await app.eval("return corvelTestHooks.query.autosavePending();"), false);

    // A write in flight is waited for; one that fails still lets it resolve.
    await app.type("!");
    await titleIs("Buy milk before exit!");
    await app.eval("globalThis.writesHeld = new Promise((resolve) => (globalThis.releaseWrites = resolve));");
    await app.interceptCommand("plugin:fs|write_text_file", "await globalThis.writesHeld; return send();");
    try {
      await app.eval(finishSaves);
      assert.equal(await app.eval("return corvelTestHooks.query.writesInFlight();"), 1);
      assert.equal(await finished(), null, "resolved with a write in flight");
      await app.eval("globalThis.releaseWrites();");
      assert.deepEqual(await app.waitFor("return globalThis.finished;"), { value: true });
      assert.equal(read(file), typed.replace("before exit", "before exit!"));

      await app.type("?");
      await titleIs("Buy milk before exit!?");
      await app.interceptCommand(
        "plugin:fs|write_text_file",
        'return new Response(JSON.stringify("failed to write: No space left on device (os error 28)"), { status: 500, headers: { "Content-Type": "application/json" } });',
      );
      await app.eval(finishSaves);
      assert.deepEqual(await app.waitFor("return globalThis.finished;"), { value: true });
      assert.equal(read(file), typed.replace("before exit", "before exit!"));
    } finally {
      await app.eval("globalThis.releaseWrites?.();");
      await app.interceptCommand("plugin:fs|write_text_file", null);
    }
    // Nothing pending: it resolves at once.
    await app.key("Escape");
    await app.savesSettled();
    assert.equal(await app.eval("return await globalThis.corvelFinishSaves();"), true);
  });

  test("Add card then Escape leaves nothing behind", async () => {
    await app.click('#board section:nth-of-type(2) .addCard');
    assert.equal(await dialogOpen(app), true);
    assert.equal(await app.eval('return document.querySelectorAll("#board .card").length;'), 4);
    await app.key("Escape");
    await app.waitFor('return document.querySelectorAll("#board .card").length === 3;');
    await app.savesSettled();
    assert.equal(read(file), BOARD);
    assert.deepEqual(await boardTitles(app), [["Todo", "Buy milk", "Call Bob"], ["Done", "Ship"]]);
  });

  test("a card whose title is emptied goes unless it has a description; a list whose title is emptied stays", async () => {
    await app.click('#board .card[data-title="Buy milk"]');
    await app.key("ctrl+a", "BackSpace", "Return");
    await app.waitFor("return !document.getElementById('editorModalWindow').open;");
    // The title emptied while the editor was open may be saved on its way
    // (a card with no title); the close then deletes the card.
    const withoutCard = "# Plan\n\n## Todo\n\n### Call Bob\n\nAbout the trip\n\n## Done\n\n### Ship\n\n";
    await eventually(() => read(file) === withoutCard, { what: "the card deleted on disk" });
    // A card with a description is never lost on close: it takes the
    // description's first line as its title.
    await app.click('#board .card[data-title="Call Bob"]');
    await app.key("ctrl+a", "BackSpace", "Return");
    const retitled = "# Plan\n\n## Todo\n\n### About the trip\n\nAbout the trip\n\n## Done\n\n### Ship\n\n";
    await eventually(() => read(file) === retitled, { what: "the card kept under its description's first line" });

    await app.click('#board section:nth-of-type(2) .list-title');
    await app.key("ctrl+a", "BackSpace", "Return");
    const withEmptyList = "# Plan\n\n## Todo\n\n### About the trip\n\nAbout the trip\n\n##\n\n### Ship\n\n";
    await eventually(() => read(file) === withEmptyList, { what: "the list's empty title on disk" });
    assert.deepEqual(await boardTitles(app), [["Todo", "About the trip"], ["", "Ship"]]);
  });

  test("Enter closes from the title; in the description it adds a line and Ctrl+Enter closes", async () => {
    await app.click('#board .card[data-title="Ship"]');
    await app.key("Tab");
    await app.type("one");
    await app.key("Return");
    await app.type("two");
    assert.equal(await dialogOpen(app), true);
    await app.chord("ctrl", "Return");
    await app.waitFor("return !document.getElementById('editorModalWindow').open;");
    assert.equal(
      await app.eval('return document.querySelector("#board .card[data-title=Ship]").getAttribute("data-description");'),
      "one\ntwo",
    );
  });

  test("a click outside closes the dialog unless the press started inside", async () => {
    const cases = [
      ["press inside, release outside", "#editorModalWindow_desc", { x: 5, y: 580 }, true],
      ["press outside, release outside", null, { x: 5, y: 580 }, false],
      ["press outside, release inside", null, "#editorModalWindow_desc", true],
    ];
    for (const [name, from, to, staysOpen] of cases) {
      await app.click('#board .card[data-title="Ship"]');
      assert.equal(await dialogOpen(app), true, name);
      const start = from ? await app.center(from) : await app.screenPoint(5, 580);
      const end = typeof to === "string" ? await app.center(to) : await app.screenPoint(to.x, to.y);
      await desktop.pointerTo(start.x, start.y);
      await desktop.xdotool("mousedown", 1);
      await desktop.pointerTo(end.x, end.y);
      await app.handled("mouseup", () => desktop.xdotool("mouseup", 1));
      assert.equal(await dialogOpen(app), staysOpen, name);
      await app.eval('document.getElementById("editorModalWindow").close();');
    }
  });

  test("Ctrl+S while the dialog is open saves the fields without closing it", async () => {
    await app.click('#board .card[data-title="Buy milk"]');
    await app.key("End");
    await app.type("!");
    await app.key("ctrl+s");
    const saved = await fileChanges(file, BOARD);
    assert.equal(saved, BOARD.replace("### Buy milk", "### Buy milk!"));
    assert.equal(await dialogOpen(app), true);
    assert.equal(await app.eval("return corvelTestHooks.query.autosavePending();"), false);
  });

  test("a double click on the empty board adds 'Nouvelle liste' by the nearest list", async () => {
    const listsAt = () => app.eval(`return [...document.querySelectorAll("#board section")].map((s) => {
      const r = s.getBoundingClientRect(); return { left: r.left, right: r.right, centre: r.left + r.width / 2 }; });`);
    const [first, second] = await listsAt();
    const y = 500;
    const cases = [
      ["left of the first list's centre", first.left - 4, ["Nouvelle liste", "Todo", "Done"]],
      ["right of the last list's centre", second.right + 40, ["Todo", "Done", "Nouvelle liste"]],
    ];
    for (const [name, x, expected] of cases) {
      await open(app, file);
      await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});`);
      const point = await app.screenPoint(x, y);
      await app.clickAt(point, { repeat: 2 });
      await app.waitFor('return document.getElementById("editorModalWindow").open;');
      const titles = (await boardTitles(app)).map((list) => list[0]);
      assert.deepEqual(titles, expected, name);
      assert.equal(await app.eval('return [document.getElementById("editorModalWindow_title").selectionStart, document.getElementById("editorModalWindow_title").selectionEnd];').then(String), "0,14");
      await eventually(() => read(file).includes("## Nouvelle liste"), { what: name });
      await app.type("Later");
      await app.key("Return");
      await eventually(() => read(file).includes("## Later") && !read(file).includes("Nouvelle"), { what: name });
      writeFileSync(file, BOARD);
    }
    // A double click on a card opens it, and adds nothing.
    await open(app, file);
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});`);
    await app.eval('document.getElementById("editorModalWindow").close();');
    const ship = await app.center('#board .card[data-title="Ship"]');
    await app.handled("dblclick", () => app.clickAt(ship, { repeat: 2 }));
    await app.savesSettled();
    assert.equal((await boardTitles(app)).length, 2);
  });
});

describe("tabs", () => {
  let desktop;
  let app;
  let dir;
  const names = ["a", "b", "c"];
  const pathOf = (name) => join(dir, `${name}.md`);
  before(async () => {
    desktop = await startDesktop();
    dir = join(desktop.home, "notes");
    mkdirSync(dir, { recursive: true });
    for (const name of names) writeFileSync(pathOf(name), `# Board ${name.toUpperCase()}\n\n## List ${name}\n\n### Card ${name}\n\n`);
    writeFileSync(join(dir, "plain.md"), "## Only a list\n");
    writeFileSync(join(dir, "spaced.md"), "#no title\n##   not one\n#   Spaced  \n# Second\n## L\n");
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  test("files open as tabs named after their first heading; clicks switch; closes open a neighbour", async () => {
    await open(app, ...names.map(pathOf), join(dir, "plain.md"), join(dir, "spaced.md"));
    assert.deepEqual(await tabs(app), ["*Board A", "Board B", "Board C", "plain.md", "Spaced"]);
    await app.eval(`corvelTestHooks.act.closeFile(${JSON.stringify(join(dir, "spaced.md"))});`);
    assert.equal((await app.window()).title, "Board A - Corvel");

    await app.click(`#tabs > button[data-opens="${pathOf("b")}"]`);
    await app.fileOpened(pathOf("b"));
    await app.waitFor('return document.querySelector("#board .list-title")?.textContent === "List b";');
    assert.deepEqual(await tabs(app), ["Board A", "*Board B", "Board C", "plain.md"]);

    // Closing the opened middle tab opens its right neighbour.
    await app.click(`#tabs > button[data-opens="${pathOf("b")}"] .close`);
    await app.fileOpened(pathOf("c"));
    assert.deepEqual(await tabs(app), ["Board A", "*Board C", "plain.md"]);
    // The rightmost: its left neighbour.
    await app.click(`#tabs > button[data-opens="${join(dir, "plain.md")}"]`);
    await app.fileOpened(join(dir, "plain.md"));
    await app.key("ctrl+w");
    await app.fileOpened(pathOf("c"));
    // A tab that is not opened leaves the board alone.
    await app.click(`#tabs > button[data-opens="${pathOf("a")}"] .close`);
    assert.deepEqual(await tabs(app), ["*Board C"]);
    // The only tab: the welcome screen.
    await app.key("ctrl+w");
    await app.waitFor('return !!document.getElementById("welcome");');
    assert.deepEqual(await tabs(app), []);
    assert.equal(await app.eval("return corvelTestHooks.query.opened();"), "");
    assert.deepEqual(
      await app.eval('return [localStorage.getItem("files-list"), localStorage.getItem("opened")];'),
      ["[]", '""'],
    );

    // Three reopens bring back the three last closed, newest first; a fourth
    // brings back what is left, and then nothing more happens.
    const reopened = [];
    for (let i = 0; i < 3; i++) {
      await app.key("ctrl+shift+t");
      const before = reopened.length;
      const path = await app.waitFor(`const p = corvelTestHooks.query.opened(); return p && p !== ${JSON.stringify(reopened.at(-1) ?? "")} && p;`);
      reopened.push(path);
      assert.equal(reopened.length, before + 1);
    }
    assert.deepEqual(reopened, [pathOf("c"), pathOf("a"), join(dir, "plain.md")]);
  });

  test("switching between two files of the same text names the window after their board title", async () => {
    const twins = ["twin-1.md", "twin-2.md"].map((name) => join(dir, name));
    for (const path of twins) writeFileSync(path, "# Same board\n\n## L\n\n### c\n\n");
    await open(app, ...twins);
    for (const path of [twins[1], twins[0], twins[1]]) {
      await app.click(`#tabs > button[data-opens="${path}"]`);
      await app.fileOpened(path);
      let title;
      for (let i = 0; i < 50 && (title = (await app.window()).title) !== "Same board - Corvel"; i++) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.equal(title, "Same board - Corvel", path);
    }
    for (const path of twins) await app.eval(`corvelTestHooks.act.closeFile(${JSON.stringify(path)});`);
  });

  test("tabs and the opened file come back after a restart; missing files and nulls are skipped", async () => {
    await open(app, pathOf("a"), pathOf("b"), pathOf("c"));
    await app.click(`#tabs > button[data-opens="${pathOf("b")}"]`);
    // The open is complete once the tab list is stored.
    await app.waitFor(`return localStorage.getItem("opened") === ${JSON.stringify(JSON.stringify(pathOf("b")))};`);
    await app.requestClose();
    await app.exited;

    app = await launch(desktop);
    await app.fileOpened(pathOf("b"));
    assert.deepEqual(await tabs(app), ["Board C", "Board A", "plain.md", "*Board B"]);
    // The restore is over once the opened file is done; it stores the list
    // once more then, which must not overwrite what is set below.
    await app.waitFor(`return localStorage.getItem("opened") === ${JSON.stringify(JSON.stringify(pathOf("b")))};`);

    // A stored list with a missing first file and null entries.
    const missing = join(dir, "gone.md");
    await app.eval(`localStorage.setItem("files-list", JSON.stringify([${JSON.stringify(missing)}, null, ${JSON.stringify(pathOf("c"))}, null]));
      localStorage.setItem("opened", JSON.stringify(${JSON.stringify(missing)}));`);
    // The web view stores local storage on disk a moment after it is set;
    // a test that writes it by hand waits for it there before closing.
    const stored = JSON.stringify([missing, null, pathOf("c"), null]);
    await eventually(() => storedBelow(join(desktop.home, ".local", "share"), stored), { what: "the stored list on disk" });
    await app.requestClose();
    await app.exited;
    app = await launch(desktop);
    await app.waitFor('return !!document.getElementById("welcome");');
    assert.deepEqual(await tabs(app), ["Board C"]);
    assert.equal(await app.eval("return corvelTestHooks.query.opened();"), "");
  });

  test("two files dropped from another program open as tabs, the first one shown", async () => {
    await app.eval('for (const t of [...document.querySelectorAll("#tabs > button[data-opens]")]) corvelTestHooks.act.closeFile(t.getAttribute("data-opens"));');
    const source = await startDragSource(desktop, [`file://${pathOf("c")}`, `file://${pathOf("a")}`, `file://${join(dir, "nope.txt")}`]);
    const { x, y } = await app.window();
    await dragPointer(desktop, source.center, { x: x + 400, y: y + 300 }, { app });
    await app.fileOpened(pathOf("c"));
    assert.deepEqual(await tabs(app), ["*Board C", "Board A"]);
    source.close();
  });
});

describe("a save stays in its own file", () => {
  let desktop;
  let app;
  let a;
  let b;
  before(async () => {
    desktop = await startDesktop();
    a = join(desktop.home, "a.md");
    b = join(desktop.home, "b.md");
    app = await launch(desktop);
  });
  after(() => desktop?.close());
  beforeEach(async () => {
    writeFileSync(a, "## A list\n\n### A card\n\n");
    writeFileSync(b, "## B list\n\n### B card\n\n");
    await open(app, a, b);
    await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(a)});`);
  });

  test("a pending autosave is carried out for its own file before another tab opens", async () => {
    await app.click('#board .card[data-title="A card"]');
    await app.key("End");
    await app.type(" typed");
    await app.waitFor('return document.querySelector("#board .card").getAttribute("data-title") === "A card typed";');
    assert.equal(await app.eval("return corvelTestHooks.query.autosavePending();"), true);
    // Ctrl+Tab works with the editor open: the next tab opens at once.
    await app.key("ctrl+Tab");
    await app.fileOpened(b);
    await eventually(() => read(a).includes("A card typed"));
    // Had the autosave stayed pending, this would wait for it to fire.
    await app.savesSettled();
    assert.equal(read(a), "## A list\n\n### A card typed\n\n");
    assert.equal(read(b), "## B list\n\n### B card\n\n");
  });

  test("a write still in flight when the tab changes lands in its own file and its own history", async () => {
    // File writes wait at the bridge until released, so the switch happens
    // while the save's write is in flight.
    await app.eval("globalThis.writesHeld = new Promise((resolve) => (globalThis.releaseWrites = resolve));");
    await app.interceptCommand("plugin:fs|write_text_file", "await globalThis.writesHeld; return send();");
    try {
      await app.click('#board .card[data-title="A card"]');
      await app.key("End");
      await app.type(" slow");
      await app.key("ctrl+s");
      await app.key("Escape");
      await app.click(`#tabs > button[data-opens="${b}"]`);
      await app.waitFor(`return corvelTestHooks.query.boardPath() === ${JSON.stringify(b)};`);
      assert.ok(await app.eval("return corvelTestHooks.query.writesInFlight() > 0;"), "the save's write is in flight");
    } finally {
      await app.eval("globalThis.releaseWrites();");
      await app.interceptCommand("plugin:fs|write_text_file", null);
    }
    await eventually(() => read(a).includes("A card slow"));
    await app.savesSettled();
    assert.equal(read(b), "## B list\n\n### B card\n\n");
    const bHistory = await app.eval(`return corvelTestHooks.query.historyOf(${JSON.stringify(b)}).versions;`);
    assert.ok(bHistory.every((text) => !text.includes("A card")), JSON.stringify(bHistory));
    assert.equal(await app.eval("return corvelTestHooks.query.source();"), "## B list\n\n### B card\n\n");
  });

  test("after a failed read the board is never written into the path that failed", async () => {
    rmSync(b);
    mkdirSync(b);
    try {
      await app.handled("click", () => app.click(`#tabs > button[data-opens="${b}"]`));
      // The failed open is over once the board's own file is watched again.
      await app.waitFor(`const { query } = corvelTestHooks;
        return query.opened() === ${JSON.stringify(a)} && query.watching() === ${JSON.stringify(a)};`);
      await app.click('#board .card[data-title="A card"]');
      await app.key("End");
      await app.type(" kept");
      await app.key("ctrl+s");
      await eventually(() => read(a).includes("A card kept"));
    } finally {
      rmSync(b, { recursive: true });
    }
  });

  test("overlapping adds of one path make one tab", async () => {
    const count = await app.eval(`
      const path = ${JSON.stringify(join(desktop.home, "twice.md"))};
      await corvelTestHooks.shell.writeTextFile(path, "## T\\n");
      await Promise.all([corvelTestHooks.act.addFile(path), corvelTestHooks.act.addFile(path), corvelTestHooks.act.addFile(path)]);
      return document.querySelectorAll('#tabs > button[data-opens="' + path + '"]').length;`);
    assert.equal(count, 1);
  });

  test("overlapping opens end on the latest, drawn once", async () => {
    const result = await app.eval(`
      const { act, query } = corvelTestHooks;
      await Promise.allSettled([act.openFile(${JSON.stringify(b)}), act.openFile(${JSON.stringify(a)}), act.openFile(${JSON.stringify(b)})]);
      return [query.opened(), query.boardPath(), document.querySelector("#board .list-title").textContent];`);
    assert.deepEqual(result, [b, b, "B list"]);
  });
});
