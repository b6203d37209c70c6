// A day's use of the board with real keys and pointer through XTest, each
// case a way work used to go missing or a control could not be reached:
// undo and redo written to the file (after a restart and a tab switch too),
// Escape on a new card that has a description, Ctrl+Y, "Add list" from the
// keyboard and on a board without lists, the notices of a file that is not
// UTF-8 or was deleted, the window title after a restore, titles that read
// right to left, and a list title too long for its list.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, launch, startDesktop } from "./harness.mjs";
import { storedBelow } from "./files.mjs";

const RED = "\u{1F7E5}";

const read = (file) => (existsSync(file) ? readFileSync(file, "utf8") : null);
const statusText = (app) => app.eval('return document.getElementById("status_bar").textContent;');
const focused = (app) => app.eval("return corvelTestHooks.query.focused();");
// Waits until `file` holds `text`; says what it holds when it never does.
async function fileBecomes(file, text, what) {
  try {
    await eventually(() => read(file) === text, { what });
  } catch {
    assert.equal(read(file), text, what);
  }
}
const cardTitles = (app) => app.eval('return [...document.querySelectorAll("#board .card")].map((c) => c.getAttribute("data-title"));');

describe("undo and redo keep the file with the board", () => {
  let desktop;
  let app;
  let file;
  let other;
  before(async () => {
    desktop = await startDesktop();
    file = join(desktop.home, "undo.md");
    other = join(desktop.home, "other.md");
    writeFileSync(file, "## Todo\n\n### Fix bug\n\n### Write docs\n\n");
    writeFileSync(other, "## Other\n\n### Elsewhere\n\n");
    app = await launch(desktop);
    await app.eval(`await corvelTestHooks.act.openListOfFiles(${JSON.stringify([other, file])});
      await corvelTestHooks.act.openFile(${JSON.stringify(file)});`);
    await app.fileOpened(file);
  });
  after(() => desktop?.close());

  test("a tag undone is gone from the file, after a tab switch and after a restart; Ctrl+Y brings it back", async () => {
    await app.eval('document.querySelector(\'#board .card[data-title="Fix bug"]\').focus();');
    await app.key("4");
    await eventually(() => read(file).includes(`### Fix bug ${RED}\n`), { what: "the tag in the file" });
    await app.chord("ctrl", "z");
    await fileBecomes(file, "## Todo\n\n### Fix bug\n\n### Write docs\n\n", "the undone tag out of the file");
    assert.deepEqual(await cardTitles(app), ["Fix bug", "Write docs"]);
    // The focus is on the card the step changed, not on nothing.
    assert.deepEqual(await focused(app), { card: "Fix bug" });

    // Ctrl+Y redoes where no text field has the focus, and is written too.
    await app.chord("ctrl", "y");
    await eventually(() => read(file).includes(`### Fix bug ${RED}\n`), { what: "the redone tag in the file" });
    assert.deepEqual(await focused(app), { card: `Fix bug ${RED}` });
    // In the search field Ctrl+Y is the field's: nothing is redone or undone.
    await app.chord("ctrl", "z");
    await eventually(() => !read(file).includes(RED), { what: "the tag undone again" });
    await app.eval('document.getElementById("search").focus();');
    await app.handled("keyup", () => app.chord("ctrl", "y"), { key: "y" });
    await app.savesSettled();
    assert.ok(!read(file).includes(RED));

    // Away and back: the file is read again, and holds the undone board.
    await app.chord(["ctrl", "shift"], "Tab");
    await app.fileOpened(other);
    await app.chord("ctrl", "Tab");
    await app.fileOpened(file);
    assert.deepEqual(await cardTitles(app), ["Fix bug", "Write docs"]);

    // A restart reads the file: the undone state is what comes back.
    const mark = `stored-${Date.now()}`;
    await app.eval(`localStorage.setItem("test-mark", ${JSON.stringify(mark)});`);
    await eventually(() => storedBelow(join(desktop.home, ".local", "share"), mark), { what: "the stored tabs on disk" });
    await app.requestClose();
    await app.exited;
    assert.equal(read(file), "## Todo\n\n### Fix bug\n\n### Write docs\n\n");
    app = await launch(desktop);
    await app.fileOpened(file);
    assert.deepEqual(await cardTitles(app), ["Fix bug", "Write docs"]);
  });

  test("undo of a delete brings the card back with the focus on it, in the file too", async () => {
    await app.eval('document.querySelector(\'#board .card[data-title="Write docs"]\').focus();');
    await app.chord("ctrl", "Delete");
    await eventually(() => !read(file).includes("Write docs"), { what: "the card deleted" });
    await app.chord("ctrl", "z");
    await eventually(() => read(file).includes("### Write docs"), { what: "the card back in the file" });
    await app.waitFor('return corvelTestHooks.query.focused().card === "Write docs";');
  });
});

describe("the editor, Escape and Add list", () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await startDesktop();
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  test("Escape on a new card with a description keeps it, titled by its first line", async () => {
    const { file } = await app.freshBoard("## Todo\n\n### Old\n\n");
    await app.eval('document.querySelector("#board .addCard").focus();');
    await app.key("Return");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.key("Tab");
    await app.type("Buy bread");
    await app.key("Return");
    await app.type("and butter");
    // The autosave writes the untitled card with its text.
    await eventually(() => read(file).includes("and butter"), { what: "the autosave" });
    await app.key("Escape");
    await fileBecomes(file, "## Todo\n\n### Old\n\n### Buy bread\n\nBuy bread\nand butter\n\n", "the card kept in the file");
    assert.deepEqual(await cardTitles(app), ["Old", "Buy bread"]);
  });

  test("emptying the title of a card with a description keeps it; without one it goes", async () => {
    const { file } = await app.freshBoard("## Todo\n\n### Keep\n\nsome notes\n\n### Drop\n\n");
    for (const title of ["Keep", "Drop"]) {
      await app.click(`#board .card[data-title="${title}"]`);
      await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
      await app.chord("ctrl", "a");
      await app.key("BackSpace", "Escape");
      await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    }
    await fileBecomes(file, "## Todo\n\n### some notes\n\nsome notes\n\n", "the kept card alone");
  });

  test("a board without lists shows Add list and says what to do; Tab reaches it, Enter adds a list", async () => {
    const { file } = await app.freshBoard("# Plans\n\nNothing here yet.\n");
    const hint = await app.eval(`const p = document.getElementById("no_lists");
      return p && getComputedStyle(p).display !== "none" ? p.textContent : null;`);
    assert.match(hint, /no lists yet.*Add list/);
    assert.equal(await app.eval('return !!document.getElementById("welcome");'), false);
    // From the search field, Tab goes on through the strip to the board.
    await app.eval('document.getElementById("search").focus();');
    for (let i = 0; i < 5; i++) {
      if ((await focused(app)).id === "add_list") break;
      await app.key("Tab");
    }
    assert.deepEqual(await focused(app), { id: "add_list" });
    await app.key("Return");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type("Ideas");
    await app.key("Return");
    await fileBecomes(file, "# Plans\n\nNothing here yet.\n## Ideas\n\n", "the list in the file");
    assert.equal(await app.eval('return getComputedStyle(document.getElementById("no_lists")).display;'), "none");
  });

  test("Ctrl+L adds a list after the focused one; Add list adds one at the end", async () => {
    const { file } = await app.freshBoard("## A\n\n### a1\n\n## B\n\n");
    await app.eval('document.querySelector(\'#board .card[data-title="a1"]\').focus();');
    await app.chord("ctrl", "l");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type("Middle");
    await app.key("Return");
    await fileBecomes(file, "## A\n\n### a1\n\n## Middle\n\n## B\n\n", "the list after A");
    // Past the window's edge by now: scrolled into sight as a hand would.
    await app.eval('document.getElementById("add_list").scrollIntoView();');
    await app.click("#add_list");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    await app.type("Last");
    await app.key("Return");
    await fileBecomes(file, "## A\n\n### a1\n\n## Middle\n\n## B\n\n## Last\n\n", "the list at the end");
  });

  test("right-to-left titles take their direction from their own text", async () => {
    const hebrew = "מה השעה?";
    await app.freshBoard(`# לוח\n\n## (2) לקנות חלב.\n\n### ${hebrew}\n\n### Latin card\n\n`);
    const look = await app.eval(`
      const dir = (e) => getComputedStyle(e).direction;
      // The question mark of "מה השעה?" ends the title, so in a right-to-left
      // line it stands to the left of the first letter.
      const ends = (element) => {
        const text = element.firstChild;
        const range = document.createRange();
        range.setStart(text, 0); range.setEnd(text, 1);
        const first = range.getBoundingClientRect().left;
        range.setStart(text, text.length - 1); range.setEnd(text, text.length);
        return range.getBoundingClientRect().left < first;
      };
      const card = document.querySelector("#board .card");
      return {
        card: dir(card), cardMarkLeft: ends(card),
        latin: dir(document.querySelectorAll("#board .card")[1]),
        list: dir(document.querySelector("#board .list-title")),
        tab: dir(document.querySelector("#tabs > button.active .tabName")),
      };`);
    assert.deepEqual(look, { card: "rtl", cardMarkLeft: true, latin: "ltr", list: "rtl", tab: "rtl" });
    await app.click("#board .card");
    await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
    assert.equal(
      await app.eval(`return [document.getElementById("editorModalWindow_title").value, getComputedStyle(document.getElementById("editorModalWindow_title")).direction];`)
        .then(([value, direction]) => `${value} ${direction}`),
      `${hebrew} rtl`,
    );
    await app.key("Escape");
  });

  test("a 200-character title without spaces wraps inside its list, whose cards stay in sight", async () => {
    const long = "x".repeat(200);
    await app.freshBoard(`## ${long}\n\n### First card\n\n`);
    const shape = await app.eval(`const s = document.querySelector("#board section");
      const card = s.querySelector(".card").getBoundingClientRect();
      const r = s.getBoundingClientRect();
      return { overflow: s.scrollWidth - s.clientWidth, cardInside: card.left >= r.left && card.right <= r.right && card.bottom <= innerHeight };`);
    assert.deepEqual(shape, { overflow: 0, cardInside: true });
  });
});

describe("notices", () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await startDesktop();
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  test("a file that is not UTF-8 says so as it opens", async () => {
    const file = join(desktop.home, "latin1.md");
    writeFileSync(file, Buffer.concat([Buffer.from("## Caf"), Buffer.from([0xe9]), Buffer.from("\n\n### Card\n\n")]));
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.fileOpened(file);
    await app.waitFor(`return document.getElementById("status_bar").textContent.startsWith(${JSON.stringify(`${file} holds bytes that are not UTF-8 text`)});`);
  });

  test("an opened file deleted by another program is said on the status line, and the next change brings it back", async () => {
    const { file } = await app.freshBoard("## Todo\n\n### Stay\n\n");
    rmSync(file);
    await app.waitFor(`return document.getElementById("status_bar").textContent === ${JSON.stringify(`${file} was deleted; your next change will create it again`)};`);
    await app.eval('document.querySelector("#board .card").focus();');
    await app.key("1");
    await eventually(() => read(file)?.includes("### Stay \u{1F7E9}"), { what: "the file made again" });
  });

  test("after a restore the window title names the board shown", async () => {
    const file = join(desktop.home, "sample.md");
    writeFileSync(file, "# Corvel sample board\n\n## Todo\n\n");
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.fileOpened(file);
    // The only tab, so that the restore opens it twice: as the first of the
    // list, and as the opened file, whose text the board shows already.
    await app.eval(`for (const tab of document.querySelectorAll("#tabs > button[data-opens]"))
      if (tab.getAttribute("data-opens") !== ${JSON.stringify(file)}) corvelTestHooks.act.closeFile(tab.getAttribute("data-opens"));`);
    assert.equal((await app.window()).title, "Corvel sample board - Corvel");
    const mark = `stored-${Date.now()}`;
    await app.eval(`localStorage.setItem("test-mark", ${JSON.stringify(mark)});`);
    await eventually(() => storedBelow(join(desktop.home, ".local", "share"), mark), { what: "the stored tabs on disk" });
    await app.requestClose();
    await app.exited;
    app = await launch(desktop);
    await app.fileOpened(file);
    await app.waitFor("return corvelTestHooks.query.restored();");
    assert.equal((await app.window()).title, "Corvel sample board - Corvel");
    assert.equal(await app.eval('return document.querySelector("#tabs > button.active .tabName").textContent;'), "Corvel sample board");
  });
});
