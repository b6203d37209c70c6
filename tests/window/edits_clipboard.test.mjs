// Copy, cut and paste as Markdown through the desktop clipboard (xclip is the
// other program), and deleting with the real GTK confirmation.

import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, settledToplevel, sourceDir, withApp } from "./harness.mjs";

const BOARD = "## Todo\n\n### Apple pie\n\n### Apple\n\nA note 🟩\n\n### Pear\n\n## Done\n\n### Ship\n\n";

describe("the clipboard and deletes on the board", () => {
  let desktop;
  let app;
  let file;
  let text;
  withApp((d, a) => ([desktop, app] = [d, a]), { desktop: { width: 1600, height: 1200 } });
  beforeEach(async () => {
    ({ file, text } = await app.freshBoard((n) => `# R${n}\n\n` + BOARD, { name: "clip" }));
  });

  // Bounded, so an owner slow to answer on a loaded machine is asked again
  // instead of hanging the test.
  const xclipOut = () => execFileSync("xclip", ["-selection", "clipboard", "-o"], { env: desktop.env, timeout: 10000 }).toString();
  const xclipIn = (text, type) =>
    // xclip stays behind to serve the text: it must not hold our pipes.
    spawnSync("xclip", ["-selection", "clipboard", ...(type ? ["-t", type] : []), "-i"], {
      env: desktop.env,
      input: text,
      stdio: ["pipe", "ignore", "ignore"],
    });
  const focus = (selector) => app.eval(`document.querySelector(${JSON.stringify(selector)}).focus();`);
  const statusIs = (text) => app.waitFor(`return document.getElementById("status_bar").textContent === ${JSON.stringify(text)};`);
  const read = () => readFileSync(file, "utf8");

  // First, while nothing has ever owned this desktop's clipboard.
  test("an empty clipboard, an image-only one, or nothing focused give \"Nothing to paste\"", async () => {
    const image = join(sourceDir, "docs", "screenshot.png");
    const cases = [
      ["no owner", () => {}, '#board .card[data-title="Apple"]'],
      ["an empty text", () => xclipIn(""), '#board .card[data-title="Apple"]'],
      ["an image only", () => xclipIn(readFileSync(image), "image/png"), '#board .card[data-title="Apple"]'],
      ["no focus", () => xclipIn("### Some card\n"), null],
    ];
    for (const [what, offer, focusOn] of cases) {
      offer();
      await app.eval('document.getElementById("status_bar").textContent = ""; document.activeElement?.blur();');
      if (focusOn) await focus(focusOn);
      await app.chord("ctrl", "v");
      await statusIs("Nothing to paste").catch((error) => {
        throw new Error(`${what}: ${error.message}`);
      });
    }
    assert.equal(read(), text, "the file is untouched");
  });

  test("Ctrl+C puts the card's Markdown where other programs read it", async () => {
    await focus('#board .card[data-title="Apple"]');
    await app.chord("ctrl", "c");
    await statusIs("Content copied as markdown");
    assert.equal(xclipOut(), "### Apple\n\nA note 🟩\n\n");
  });

  test("text copied elsewhere pastes as a card right after the focused card, saved and undoable", async () => {
    xclipIn("  Buy milk 🟨\n");
    await focus('#board .card[data-title="Apple"]');
    await app.chord("ctrl", "v");
    await statusIs("Markdown paste applied");
    await eventually(() => read().includes("### Apple\n\nA note 🟩\n\n### Buy milk 🟨\n\n### Pear"));
    assert.ok(read().includes("### Apple pie\n\n### Apple\n\n"), "the anchor split another card's line");
    await app.key("ctrl+z");
    await app.waitFor('return ![...document.querySelectorAll("#board .card")].some((c) => c.getAttribute("data-title").startsWith("Buy milk"));');
  });

  test("Ctrl+X cuts a whole list without asking", async () => {
    await focus("#board section:nth-of-type(2) .list-title");
    await app.chord("ctrl", "x");
    await statusIs("Content cut as markdown");
    assert.equal(xclipOut(), "## Done\n\n\n\n### Ship\n\n\n\n");
    await eventually(() => !read().includes("## Done"));
  });

  test("Delete asks with the Markdown preview; Cancel keeps the card, Delete removes it", async () => {
    for (const [button, kept] of [["Cancel", true], ["Delete", false]]) {
      await focus('#board .card[data-title="Pear"]');
      await app.key("Delete");
      const dialog = await settledToplevel(app, (w) => w.title === "Delete card ?", "the confirmation");
      assert.equal(dialog.messageType, "warning");
      assert.ok(dialog.labels.some((l) => l.text === "### Pear\n"), JSON.stringify(dialog.labels));
      const target = dialog.buttons.find((b) => b.text === button || b.label === button || b.label === `_${button}`);
      assert.ok(target, JSON.stringify(dialog.buttons));
      await app.clickScreen(target);
      await eventually(async () => (await app.toplevels()).length === 0, { what: "the dialog to close" });
      if (kept) {
        assert.equal(await app.eval('return !!document.querySelector(\'#board .card[data-title="Pear"]\');'), true);
      } else {
        await eventually(() => !read().includes("### Pear"));
      }
    }
  });
});
