// The shell and page in a real window: the document, drawing and writing a
// board, the colour schemes, and what the process itself shows.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { artifactsDir, contrastRatio, eventually, launch, pixelAt, startDesktop, withApp } from "./harness.mjs";

const LIGHT = {
  "--active-bg": "white",
  "--active-color": "black",
  "--alt-bg": "#e3e3e3",
  "--alt-color": "#333",
  "--alt-bg-hover": "#ccc",
  "--focus": "#0b57d0",
  "--edge": "#6e6e6e",
};
// Chosen for contrast (look.test.mjs measures it on the screen).
const DARK = {
  "--active-bg": "#0d1b24",
  "--active-color": "#e0ecf5",
  "--alt-bg": "#1a2c38",
  "--alt-color": "#c5d8e6",
  "--alt-bg-hover": "#2a4152",
  "--focus": "#ffc857",
  "--edge": "#7a98ae",
};

const BOARD = [
  "# Plan",
  "",
  "Notes for the week",
  "## Todo",
  "Things to do",
  "### Buy milk",
  "",
  "### Fix bug 🟥",
  "   The build fails",
  "",
  "",
  "",
  "  on Fridays  ",
  "### Call Bob",
  "## Done",
  "### Ship",
  "",
].join("\n");

// Reads back what a drawn board shows: lists with their titles and cards.
const READ_BOARD = `
  return [...document.querySelectorAll("#board > section")].map((section) => ({
    tag: section.tagName, className: section.className, draggable: section.draggable,
    // The faces beside the buttons are drawn as they come into sight; the
    // list's own is drawn with it.
    listFace: section.querySelector(":scope > .list-title + .list-face")?.textContent ?? null,
    children: [...section.querySelectorAll(":scope > button")].map((b) => ({
      className: b.className, text: b.textContent, draggable: b.draggable,
      title: b.getAttribute("data-title"), description: b.getAttribute("data-description"),
      editable: b.getAttribute("data-is-text-and-title-editable"),
    })),
  }));`;

async function schemeValues(app) {
  return app.eval(`
    const style = getComputedStyle(document.body);
    const names = ${JSON.stringify(Object.keys(LIGHT))};
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));`);
}

describe("the page in the real window", () => {
  let desktop;
  let app;
  withApp((d, a) => ([desktop, app] = [d, a]));

  test("the document holds every fixed element in order", async () => {
    const dom = await app.eval(`
      const attrs = (e) => Object.fromEntries([...e.attributes].map((a) => [a.name, a.value]));
      return {
        lang: document.documentElement.lang,
        head: [...document.head.children].map((e) => ({ tag: e.tagName.toLowerCase(), ...attrs(e), text: e.textContent })),
        body: [...document.body.children].map((e) => ({ tag: e.tagName.toLowerCase(), id: e.id })),
        tabs: [...document.getElementById("tabs").children].map((e) => ({ tag: e.tagName.toLowerCase(), ...attrs(e), text: e.textContent })),
        dialog: [...document.getElementById("editorModalWindow").children].map((e) => ({ tag: e.tagName.toLowerCase(), ...attrs(e) })),
        dialogAttrs: attrs(document.getElementById("editorModalWindow")),
        welcome: [...document.getElementById("board").children].map((e) => e.id + ":" + e.textContent),
        stylesLoaded: document.styleSheets.length,
        clearShown: getComputedStyle(document.getElementById("clear_search")).display,
      };`);
    assert.equal(dom.lang, "en");
    const head = dom.head;
    assert.deepEqual(head.map((e) => e.tag), ["meta", "title", "meta", "meta", "link", "link", "style"]);
    assert.equal(head[0].charset, "UTF-8");
    assert.equal(head[1].text, "Corvel");
    assert.deepEqual([head[2].name, head[2].content], ["viewport", "width=device-width,initial-scale=1"]);
    assert.deepEqual([head[3].name, head[3].content], ["description", "Edit markdown file as kanban boards"]);
    assert.equal(head[4].rel, "icon");
    assert.match(head[4].href, /^\/icon\.[0-9a-f]{8}\.svg$/);
    assert.equal(head[5].rel, "stylesheet");
    assert.match(head[5].href, /^\/corvel\.[0-9a-f]{8}\.css$/);
    assert.deepEqual([head[6].id, head[6].text], ["searchStyleTag", ""]);

    assert.deepEqual(dom.body.slice(0, 5), [
      { tag: "nav", id: "tabs" },
      { tag: "div", id: "board" },
      { tag: "div", id: "status_bar" },
      { tag: "button", id: "compact_toggle" },
      { tag: "dialog", id: "editorModalWindow" },
    ]);
    assert.deepEqual(dom.body[5], { tag: "dialog", id: "closeUnsavedDialog" });
    assert.equal(dom.body[6].tag, "script");
    assert.deepEqual(
      dom.tabs.map((e) => [e.tag, e.id]),
      [["button", "open_file_picker"], ["span", "empty-space"], ["input", "search"], ["button", "clear_search"]],
    );
    assert.equal(dom.tabs[0].text, "Add files");
    assert.equal(dom.tabs[0].title, "Select markdown files to edit as Kanban boards [Ctrl]+[o]");
    assert.equal(dom.tabs[2].placeholder, "Search");
    assert.deepEqual([dom.tabs[3].text, dom.tabs[3].title], ["\u2715", "Clear search"]);
    assert.equal(dom.dialogAttrs.closedby, "any");
    assert.deepEqual(dom.dialog.map((e) => [e.tag, e.id, e.placeholder]), [
      ["input", "editorModalWindow_title", "Title"],
      ["textarea", "editorModalWindow_desc", "Markdown description."],
    ]);
    assert.ok("autofocus" in dom.dialog[0]);
    assert.deepEqual(dom.welcome, ["welcome:Welcome to CorvelDrop a markdown file here to start."], "no tabs: the welcome screen");
    assert.equal(dom.stylesLoaded >= 2, true);
    assert.equal(dom.clearShown, "none", "the clear button hides while the search is empty");
    assert.equal((await app.window()).title, "Corvel");
  });

  test("a drawn board shows its lists and cards and writes back what it read, but for what was edited", async () => {
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});`);
    const drawn = await app.eval(READ_BOARD);
    assert.equal(drawn.length, 2);
    for (const section of drawn) {
      assert.deepEqual([section.tag, section.className, section.draggable], ["SECTION", "section", true]);
      assert.equal(section.children[0].className, "list-title");
      assert.equal(section.children[0].editable, "true");
      assert.equal(section.children[0].draggable, false);
      assert.deepEqual(section.children.at(-1), {
        className: "addCard", text: "Add card", draggable: false, title: null, description: null, editable: null,
      });
    }
    assert.deepEqual(drawn[0].children.slice(0, 3).map((b) => [b.className, b.text, b.title, b.description]), [
      ["list-title", "Todo", "Todo", "Things to do"],
      ["card", "Buy milk", "Buy milk", ""],
      ["card", "Fix bug 🟥", "Fix bug 🟥", "   The build fails\n\n\n\n  on Fridays  "],
    ]);
    assert.ok(drawn[0].children[1].draggable && drawn[0].children[1].editable === "true");
    assert.deepEqual(drawn[0].children[3].description, null, "a card directly followed by a heading");
    assert.deepEqual(drawn.map((section) => section.listFace), ["Things to do", null]);
    assert.deepEqual(drawn[1].children.slice(0, 2).map((b) => [b.text, b.description]), [
      ["Done", ""],
      ["Ship", ""],
    ]);

    // Unedited, the board writes back the text it was drawn from, byte for
    // byte, blank lines, indentation and trailing spaces included.
    assert.equal(await app.eval("return corvelTestHooks.query.boardText();"), BOARD);
    // An edited card alone is written by the rules: a blank line after its
    // heading, its description trimmed and collapsed, a blank line after it.
    const edited = await app.eval(`
      const card = [...document.querySelectorAll("#board .card")].find((c) => c.getAttribute("data-title") === "Fix bug 🟥");
      corvelTestHooks.act.openEditCardModal(card);
      const title = document.getElementById("editorModalWindow_title");
      title.value = "Fix bug 🟧";
      title.dispatchEvent(new Event("input"));
      const text = corvelTestHooks.query.boardText();
      document.getElementById("editorModalWindow").close();
      return text;`);
    assert.equal(
      edited,
      "# Plan\n\nNotes for the week\n## Todo\nThings to do\n### Buy milk\n\n### Fix bug 🟧\n\n" +
        "   The build fails\n\n  on Fridays\n\n### Call Bob\n## Done\n### Ship\n",
    );
    // What the rules write reads back to the same text: drawing it again
    // writes it again unchanged.
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(edited)});`);
    assert.equal(await app.eval("return corvelTestHooks.query.boardText();"), edited);
    assert.equal(await app.eval("return corvelTestHooks.query.source();"), edited);
  });

  test("the light scheme takes the light values, and a screenshot shows the board", async () => {
    assert.deepEqual(await schemeValues(app), LIGHT);
    mkdirSync(artifactsDir, { recursive: true });
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});`);
    const look = await app.eval(`
      const rect = (s) => document.querySelector(s).getBoundingClientRect();
      const style = (s) => getComputedStyle(document.querySelector(s));
      return {
        tabsHeight: rect("#tabs").height, listWidth: rect("section").width,
        boardTop: rect("#board").top, notes: [rect("#board_notes").top, rect("#board_notes").height],
        listBg: style("section").backgroundColor,
        cardBg: style("button.card").backgroundColor, font: style("button.card").fontFamily,
      };`);
    assert.deepEqual(look, {
      // The board's notes, folded to one line, between the tabs and the lists.
      tabsHeight: 40, listWidth: 270, boardTop: 68, notes: [40, 28], listBg: "rgb(227, 227, 227)",
      cardBg: "rgb(255, 255, 255)", font: "monospace",
    });
    await app.snapshot(join(artifactsDir, "board-light.png"));
    assert.ok(statSync(join(artifactsDir, "board-light.png")).size > 1000);

    // The focused list's outline, on the screen: the focus colour on the
    // white board.
    await app.eval('document.querySelector("#board section .list-title").focus();');
    const list = await app.eval(`await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const r = document.querySelector("#board section").getBoundingClientRect(); return { left: r.left, top: r.top };`);
    const shot = await desktop.screenshot(join(artifactsDir, "focused-list-light.png"));
    const at = async (x, y) => {
      const p = await app.screenPoint(x, y);
      return pixelAt(shot, p.x, p.y);
    };
    assert.deepEqual(await at(list.left - 1, list.top + 20), [0x0b, 0x57, 0xd0]);
    assert.ok(contrastRatio(await at(list.left - 1, list.top + 20), await at(list.left - 6, list.top + 20)) >= 6);
  });
});

describe("the dark scheme", () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(() => desktop?.close());

  test("a dark desktop theme gives the dark values", async () => {
    const app = await launch(desktop, { env: { GTK_THEME: "Adwaita:dark" } });
    assert.deepEqual(await schemeValues(app), DARK);
    await app.eval(`await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});`);
    const look = await app.eval(`
      const style = (s) => getComputedStyle(document.querySelector(s));
      return [style("#board").backgroundColor, style("section").backgroundColor, style("#status_bar").color];`);
    assert.deepEqual(look, ["rgb(13, 27, 36)", "rgb(26, 44, 56)", "rgb(197, 216, 230)"]);
    mkdirSync(artifactsDir, { recursive: true });
    await app.snapshot(join(artifactsDir, "board-dark.png"));
    await app.kill();
  });
});

describe("the process", () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(() => desktop?.close());

  test("closing the window ends the process with 0 and the log holds its records", async () => {
    const app = await launch(desktop);
    await app.requestClose();
    const { code } = await app.exited;
    assert.equal(code, 0);
    const logFile = join(desktop.env.XDG_DATA_HOME, "app.corvel.Corvel", "logs", "corvel.log");
    const line = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(TRACE|DEBUG|INFO|WARN|ERROR)\] /;
    const fileLines = readFileSync(logFile, "utf8").split("\n").filter(Boolean);
    assert.ok(fileLines.some((l) => l.includes("[corvel::app][DEBUG] window created")));
    assert.ok(fileLines.every((l) => line.test(l) || !l.startsWith("[")), "every record is one formatted line");
    // Standard output carries the same records.
    assert.ok(app.stdout.includes("[corvel::app][DEBUG] window created"));
  });

  test("the shipped binary opens its window titled Corvel", async () => {
    const app = await launch(desktop, { control: false });
    const xid = await eventually(
      async () => {
        try {
          return await desktop.xdotool("search", "--name", "^Corvel$");
        } catch {
          return "";
        }
      },
      { timeout: 20000, what: "the window" },
    );
    assert.ok(xid);
    await app.kill();
  });

  test("a log directory that cannot be made stops start-up with 101", async () => {
    const blocked = join(desktop.dir, "not-a-dir");
    writeFileSync(blocked, "");
    const app = await launch(desktop, { control: false, env: { XDG_DATA_HOME: blocked } });
    const { code } = await app.exited;
    assert.equal(code, 101);
    const lines = app.stderr.split("\n").filter(Boolean);
    assert.equal(lines.length, 1, app.stderr);
    assert.match(lines[0], /^Running the application failed: service `log` failed to start: .*Not a directory \(os error 20\)$/);
    assert.equal(existsSync(join(blocked, "app.corvel.Corvel")), false);
  });

  test("a log that is not a regular file stops start-up with 101 at once; a new log is its owner's alone", async () => {
    const dataHome = (name) => join(desktop.dir, name);
    const logIn = (data) => join(data, "app.corvel.Corvel", "logs", "corvel.log");
    const cases = [
      ["a FIFO", (file) => execFileSync("mkfifo", [file])],
      ["a folder", (file) => mkdirSync(file)],
    ];
    for (const [what, make] of cases) {
      const data = dataHome(`data-${what.replace(/\W/g, "")}`);
      mkdirSync(join(data, "app.corvel.Corvel", "logs"), { recursive: true });
      make(logIn(data));
      const app = await launch(desktop, { control: false, env: { XDG_DATA_HOME: data } });
      // Opening a FIFO for writing waits for a reader that never comes.
      const ended = await Promise.race([app.exited, new Promise((resolve) => setTimeout(resolve, 20000, "still starting"))]);
      assert.deepEqual(ended, { code: 101, signal: null }, what);
      const lines = app.stderr.split("\n").filter(Boolean);
      assert.deepEqual(lines, [
        `Running the application failed: service \`log\` failed to start: cannot open ${logIn(data)}: it is not a regular file`,
      ], what);
    }

    const data = dataHome("data-new");
    const app = await launch(desktop, { env: { XDG_DATA_HOME: data } });
    await app.requestClose();
    assert.equal((await app.exited).code, 0);
    assert.equal(statSync(logIn(data)).mode & 0o777, 0o600);
  });

  test("a log file above 40000 bytes is started afresh at start, one at the limit by its first record", async () => {
    const logs = join(desktop.env.XDG_DATA_HOME, "app.corvel.Corvel", "logs");
    mkdirSync(logs, { recursive: true });
    const file = join(logs, "corvel.log");
    for (const [size, atStart] of [[40001, true], [40000, false]]) {
      writeFileSync(file, "x".repeat(size - 1) + "\n");
      const app = await launch(desktop);
      await app.requestClose();
      await app.exited;
      const text = readFileSync(file, "utf8");
      assert.ok(!text.startsWith("x"), `size ${size}: the old text is gone`);
      assert.ok(statSync(file).size <= 40000, `size ${size}: the log keeps to its size`);
      // Kept at start, a log at the limit is begun afresh while the program
      // runs, before the record that would pass it.
      assert.equal(text.includes("the log passed 40000 bytes and began afresh"), !atStart, `size ${size}`);
      assert.ok(text.includes("window created"));
    }
  });
});
