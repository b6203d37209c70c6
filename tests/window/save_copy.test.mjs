// Ctrl+Shift+S with the real GTK save chooser: the board is saved, a copy
// is written under the typed name, and the copy becomes the opened tab.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, startDesktop, settledToplevel } from "./harness.mjs";

const settled = settledToplevel;

describe("saving a copy", () => {
  let desktop;
  let app;
  before(async () => {
    // Tall enough for GTK's file chooser, whose buttons sit at its bottom.
    desktop = await startDesktop({ width: 1600, height: 1200 });
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  test("Ctrl+Shift+S saves, writes the copy under the chosen name and opens it in its own tab", async () => {
    const original = join(desktop.home, "plan.md");
    writeFileSync(original, "## Plan\n\n### Draft\n\n");
    for (const name of ["older.mkd", "notes.markdown", "todo.txt"]) writeFileSync(join(desktop.home, name), "## Other\n");
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(original)}]);`);
    await app.eval(`corvelTestHooks.act.openEditCardModal(document.querySelector('#board .card[data-title="Draft"]'));`);
    await app.key("End");
    await app.type(" edited");
    // With the editor open: its fields go into the board first.
    await app.chord(["ctrl", "shift"], "s");
    let chooser = await settled(app, (w) => w.title === "Save File", "the save chooser");
    assert.equal(chooser.chooser.filter, "Save a copy");
    // Every name of the Markdown type, and nothing else.
    assert.deepEqual(chooser.rows.map((r) => r.cells[0]).sort(), ["notes.markdown", "older.mkd", "plan.md"]);
    assert.equal(readFileSync(original, "utf8"), "## Plan\n\n### Draft edited\n\n");

    await app.typeTo(chooser.xid, "copy.md");
    chooser = await settled(
      app,
      (w) => w.title === "Save File" && w.entries[0]?.text === "copy.md" && w.buttons.find((b) => b.label === "_Save")?.sensitive,
      "the typed name",
    );
    await app.clickScreen(chooser.buttons.find((b) => b.label === "_Save"));
    const copy = join(desktop.home, "copy.md");
    await app.fileOpened(copy, { timeout: 15000 });
    assert.equal(readFileSync(copy, "utf8"), "## Plan\n\n### Draft edited\n\n");
    assert.deepEqual(
      await app.eval('return [...document.querySelectorAll("#tabs > button[data-opens]")].map((t) => t.getAttribute("data-opens") + (t.classList.contains("active") ? "*" : ""));'),
      [original, copy + "*"],
    );
    // The copy's text equals the board's: nothing drawn anew, no version yet.
    assert.equal(await app.eval(`return corvelTestHooks.query.historyOf(${JSON.stringify(copy)});`), null);
  });
});
