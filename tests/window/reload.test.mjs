// Changes other programs make to the opened file, in the real window: the
// board reloads, the text before is one undo away, the editor follows its
// card, the page's own saves cause nothing, and an outside change meeting
// the board's own is merged with it.

import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { eventually, withApp } from "./harness.mjs";

// Each test's board differs, so opening it always draws it anew.
let BOARD = "";

describe("outside changes to the opened file", () => {
  let desktop;
  let app;
  let file;
  withApp((d, a) => ([desktop, app] = [d, a]));
  beforeEach(async () => {
    ({ file, text: BOARD } = await app.freshBoard(
      (n) => `# Round ${n}\n\n## Todo\n\n### Buy milk\n\nfrom the shop\n\n### Call Bob\n\n`,
    ));
  });

  const titles = () => app.eval('return [...document.querySelectorAll("#board .card")].map((c) => c.getAttribute("data-title"));');
  const statusLine = () => app.eval('return document.getElementById("status_bar").textContent;');

  test("another program's write reloads the board; one undo brings the old board back", async () => {
    writeFileSync(file, BOARD.replace("Call Bob", "Call Alice"));
    await app.waitFor('return [...document.querySelectorAll("#board .card")].some((c) => c.getAttribute("data-title") === "Call Alice");');
    assert.equal(await statusLine(), "External changes detected");
    await app.key("ctrl+z");
    await app.waitFor('return [...document.querySelectorAll("#board .card")].some((c) => c.getAttribute("data-title") === "Call Bob");');
    // The undo is written like any change.
    await eventually(() => readFileSync(file, "utf8") === BOARD, { what: "the old board in the file" });
  });

  test("the page's own save causes no reload", async () => {
    const handled = await app.eval("return corvelTestHooks.query.changesHandled();");
    await app.click('#board .card[data-title="Call Bob"]');
    await app.key("End");
    await app.type("!");
    await app.key("Return");
    await eventually(() => readFileSync(file, "utf8").includes("Call Bob!"));
    // The save's own watch event has been read and judged.
    await app.waitFor(`return corvelTestHooks.query.changesHandled() > ${handled};`);
    assert.notEqual(await statusLine(), "External changes detected");
    const versions = await app.eval(`return corvelTestHooks.query.historyOf(${JSON.stringify(file)}).versions;`);
    assert.deepEqual(versions, [BOARD, BOARD.replace("Call Bob", "Call Bob!")]);
  });

  test("the editor follows its card to the new text, or closes with a message", async () => {
    await app.click('#board .card[data-title="Buy milk"]');
    writeFileSync(file, BOARD.replace("from the shop", "from the market"));
    await app.waitFor('return document.getElementById("editorModalWindow_desc").value.trim() === "from the market";');
    assert.equal(await app.eval('return document.getElementById("editorModalWindow").open;'), true);
    assert.equal(await statusLine(), "External changes detected");

    // Retitled in place, it is still the card the editor is on.
    writeFileSync(file, BOARD.replace("Buy milk", "Buy bread"));
    await app.waitFor('return document.getElementById("editorModalWindow_title").value === "Buy bread";');
    assert.equal(await app.eval('return document.getElementById("editorModalWindow").open;'), true);

    writeFileSync(file, BOARD.replace("### Buy milk\n\nfrom the shop\n\n", ""));
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    await app.waitFor(`return document.getElementById("status_bar").textContent === "Your editor had to be closed to apply external file changes.";`);
    // Closing for the reload wrote nothing over the outside text.
    await app.savesSettled();
    assert.equal(readFileSync(file, "utf8"), BOARD.replace("### Buy milk\n\nfrom the shop\n\n", ""));
  });

  test("an outside change during a pending autosave is merged with the typing", async () => {
    await app.click('#board .card[data-title="Call Bob"]');
    await app.key("End");
    await app.type(" soon");
    const outside = BOARD.replace("from the shop", "from the shop on the corner");
    writeFileSync(file, outside);
    await eventually(() => readFileSync(file, "utf8").includes("Call Bob soon"), { timeout: 15000 });
    await app.key("Escape");
    await app.savesSettled();
    assert.equal(readFileSync(file, "utf8"), outside.replace("Call Bob", "Call Bob soon"));
    assert.equal(await app.eval('return document.getElementById("status_bar").textContent;'), "Merged changes made by another program");
  });

  test("a save by renaming onto the name, and a delete then re-create, keep reloading", async () => {
    const temp = file + ".tmp";
    writeFileSync(temp, BOARD.replace("Call Bob", "Renamed in"));
    renameSync(temp, file);
    await app.waitFor('return [...document.querySelectorAll("#board .card")].some((c) => c.getAttribute("data-title") === "Renamed in");', { timeout: 15000 });
    // The new file is watched: a further change reloads too.
    writeFileSync(file, BOARD.replace("Call Bob", "After rename"));
    await app.waitFor('return [...document.querySelectorAll("#board .card")].some((c) => c.getAttribute("data-title") === "After rename");', { timeout: 15000 });

    rmSync(file);
    // The page has seen its watch end with the file.
    await app.waitFor(`return corvelTestHooks.query.watching() === "";`, { timeout: 15000 });
    writeFileSync(file, BOARD.replace("Call Bob", "Recreated"));
    await app.waitFor('return [...document.querySelectorAll("#board .card")].some((c) => c.getAttribute("data-title") === "Recreated");', { timeout: 15000 });
    writeFileSync(file, BOARD.replace("Call Bob", "Still watched"));
    await app.waitFor('return [...document.querySelectorAll("#board .card")].some((c) => c.getAttribute("data-title") === "Still watched");', { timeout: 15000 });
    assert.deepEqual(await titles(), ["Buy milk", "Still watched"]);
  });
});
