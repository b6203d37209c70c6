// Undo and redo in the real window, with real keys: the board goes back and
// forth between saved versions, the editor comes back on the element it was
// on, and the file follows each step like any other change.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, launch, startDesktop } from "./harness.mjs";

const BOARD = "## Todo\n\n### Buy milk\n\n### Call Bob\n\n";

describe("undo and redo", () => {
  let desktop;
  let app;
  let file;
  before(async () => {
    desktop = await startDesktop();
    file = join(desktop.home, "todo.md");
    writeFileSync(file, BOARD);
    app = await launch(desktop);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
  });
  after(() => desktop?.close());

  const cards = () => app.eval('return [...document.querySelectorAll("#board .card")].map((c) => c.getAttribute("data-title"));');
  const editor = () =>
    app.eval(`const d = document.getElementById("editorModalWindow");
      return d.open ? [document.getElementById("editorModalWindow_title").value, corvelTestHooks.query.editingCard().getAttribute("data-title")] : null;`);

  test("right after opening there is one version and undo does nothing", async () => {
    assert.deepEqual(
      await app.eval(`const h = corvelTestHooks.query.historyOf(${JSON.stringify(file)}); return [h.versions.length, h.index];`),
      [1, 0],
    );
    await app.key("ctrl+z");
    assert.deepEqual(await cards(app), ["Buy milk", "Call Bob"]);
  });

  test("undo goes back, redo reopens the editor on the card that was edited, and the file follows both", async () => {
    await app.click('#board .card[data-title="Call Bob"]');
    await app.key("End");
    await app.type(" now");
    await app.key("ctrl+s");
    await eventually(() => readFileSync(file, "utf8").includes("Call Bob now"));
    const saved = readFileSync(file, "utf8");

    // Undo with the dialog open: it closes, the board goes back, and the
    // version at opening had no element in the editor.
    await app.key("ctrl+z");
    await app.waitFor('return document.querySelectorAll("#board .card")[1]?.getAttribute("data-title") === "Call Bob";');
    assert.equal(await editor(), null);
    await eventually(() => readFileSync(file, "utf8") === BOARD, { what: "the undone board in the file" });
    assert.equal(await app.eval("return corvelTestHooks.query.source();"), BOARD);

    // At the oldest version a further undo changes nothing.
    await app.key("ctrl+z");
    assert.deepEqual(await cards(), ["Buy milk", "Call Bob"]);

    await app.key("ctrl+shift+z");
    await app.waitFor('return document.getElementById("editorModalWindow").open;');
    assert.deepEqual(await editor(), ["Call Bob now", "Call Bob now"]);
    assert.deepEqual(await cards(), ["Buy milk", "Call Bob now"]);
    await eventually(() => readFileSync(file, "utf8") === saved, { what: "the redone board in the file" });
    // Redo at the newest version leaves the open editor as it is.
    await app.key("ctrl+shift+z");
    assert.deepEqual(await editor(), ["Call Bob now", "Call Bob now"]);
    await app.key("Escape");
  });

  test("a save after undo drops what redo could reach", async () => {
    await app.key("ctrl+z");
    await app.waitFor('return document.querySelectorAll("#board .card")[1]?.getAttribute("data-title") === "Call Bob";');
    await app.click('#board .card[data-title="Buy milk"]');
    await app.key("End");
    await app.type(" 2");
    await app.key("Return");
    await eventually(() => readFileSync(file, "utf8").includes("Buy milk 2"));
    assert.equal(readFileSync(file, "utf8"), "## Todo\n\n### Buy milk 2\n\n### Call Bob\n\n");
    await app.key("ctrl+shift+z");
    assert.deepEqual(await cards(), ["Buy milk 2", "Call Bob"]);
    const texts = await app.eval(`return corvelTestHooks.query.historyOf(${JSON.stringify(file)}).versions;`);
    assert.ok(texts.every((text) => !text.includes("Call Bob now")), JSON.stringify(texts));
  });
});
