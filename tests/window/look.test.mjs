// Contrast measured on the screen's own pixels, in the light and the dark
// scheme: the focus indicator of every kind of control against what it
// stands on and against the same pixels unfocused, the active tab's mark
// against the strip, a card's edge against its list, and the status line's
// text. Screenshots of both schemes go to docs/.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, contrastRatio, pixelAt, sourceDir, withApp } from "./harness.mjs";

const BOARD = [
  "# Week plan",
  "",
  "## To do",
  "",
  "### Pay rent \u{1F7E5}",
  "",
  "### מה השעה?",
  "",
  "## Doing",
  "",
  "### Write the report",
  "",
  "some notes",
  "",
  "## Done",
  "",
  "### Call Bob \u{1F7E9}",
  "",
].join("\n");

// A board with faces: tasks, a link, code, a list of its own notes.
const FACES_BOARD = [
  "# Release 2.4",
  "",
  "Sprint goal: ship the faces. Last updated Monday.",
  "",
  "## To do",
  "",
  "### Venue \u{1F7E8}",
  "",
  "- [x] Charter selection",
  "- [ ] Book the hall",
  "- [x] Send invites",
  "",
  "### Fix login on Safari",
  "",
  "Fails after a redirect; see [issue 212](https://example.org/issues/212).",
  "",
  "```",
  "session.renew({ sameSite: 'lax' })",
  "```",
  "",
  "## Doing",
  "",
  "Only what someone is on **now**.",
  "",
  "### Write the release notes",
  "",
  "- [x] Draft",
  "- [x] Review",
  "",
  "## Done",
  "",
  "### Pick a name",
  "",
].join("\n");

// Each control kind: how to find it, and the edge its indicator is read at.
const CONTROLS = [
  ["inactive tab", "#tabs > button[data-opens]:not(.active)"],
  ["active tab", "#tabs > button[data-opens].active"],
  ["tab close square", "#tabs > button[data-opens]:not(.active) .close"],
  ["Add files", "#open_file_picker"],
  ["Search", "#search"],
  ["list title", "#board section:nth-of-type(2) .list-title"],
  ["card", "#board section:nth-of-type(2) .card"],
  ["Add card", "#board section:nth-of-type(2) .addCard"],
  ["Add list", "#add_list"],
];

for (const scheme of ["light", "dark"]) {
  describe(`contrast in the ${scheme} scheme`, () => {
    let desktop;
    let app;
    withApp((d, a) => ([desktop, app] = [d, a]), { launch: scheme === "dark" ? { env: { GTK_THEME: "Adwaita:dark" } } : {} });

    const shot = async (name) => {
      mkdirSync(artifactsDir, { recursive: true });
      await app.eval("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));");
      return desktop.screenshot(join(artifactsDir, `${scheme}-${name}.png`));
    };
    const rect = (selector) =>
      app.eval(`const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };`);
    const at = async (image, x, y) => {
      const p = await app.screenPoint(x, y);
      return pixelAt(image, p.x, p.y);
    };
    const ratio = (a, b) => Number(contrastRatio(a, b).toFixed(2));

    test("every control's focus indicator stands out at 3:1 or more", async () => {
      const other = join(desktop.home, "other.md");
      writeFileSync(other, "# Other board\n\n## Later\n\n");
      const { file } = await app.freshBoard(BOARD);
      await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(other)}]);
        await corvelTestHooks.act.openFile(${JSON.stringify(file)});`);
      await app.fileOpened(file);
      const found = [];
      for (const [name, selector] of CONTROLS) {
        await app.eval(`document.activeElement?.blur();
          document.querySelector(${JSON.stringify(selector)}).scrollIntoView({ block: "nearest", inline: "nearest" });`);
        const r = await rect(selector);
        const y = Math.round((r.top + r.bottom) / 2);
        // Read at the right edge, away from the search field's inner shadow
        // and from a tab's name: the indicator's pixel, and the control's
        // face a few pixels further in.
        const [edge, face] = [Math.round(r.right) - 2, Math.round(r.right) - 8];
        const plain = await shot(`${name}-plain`);
        const before = await at(plain, edge, y);
        await app.eval(`document.querySelector(${JSON.stringify(selector)}).focus();`);
        const focused = await shot(`${name}-focused`);
        const ring = await at(focused, edge, y);
        const inside = await at(focused, face, y);
        found.push({ name, change: ratio(ring, before), againstFace: ratio(ring, inside) });
      }
      // A focused list title also outlines its whole list, against the
      // board outside and the list's own colour inside (beside "Add card").
      await app.eval('document.querySelector("#board section:nth-of-type(2)").scrollIntoView({ block: "nearest", inline: "nearest" });');
      const list = await rect("#board section:nth-of-type(2)");
      await app.eval('document.querySelector("#board section:nth-of-type(2) .list-title").focus();');
      const outlined = await shot("list-outline");
      const y = Math.round(list.bottom) - 3;
      const outline = await at(outlined, Math.round(list.left) - 2, y);
      found.push({
        name: "list outline",
        change: ratio(outline, await at(outlined, Math.round(list.left) - 7, y)),
        againstFace: ratio(outline, await at(outlined, Math.round(list.left) + 8, y)),
      });
      // The editor's fields.
      await app.key("Return");
      await app.waitFor('return document.activeElement.id === "editorModalWindow_title";');
      for (const [name, id] of [["editor title", "editorModalWindow_title"], ["editor description", "editorModalWindow_desc"]]) {
        await app.eval(`document.getElementById(${JSON.stringify(id)}).focus();`);
        const r = await rect(`#${id}`);
        const image = await shot(name);
        const yy = Math.round(r.top + 20);
        const ring = await at(image, Math.round(r.right) - 2, yy);
        found.push({ name, change: ratio(ring, await at(image, Math.round(r.right) - 8, yy)), againstFace: ratio(ring, await at(image, Math.round(r.right) - 8, yy)) });
      }
      // The dialog's edge against the backdrop around it.
      const dialog = await rect("#editorModalWindow");
      const image = await shot("editor");
      const dy = Math.round(dialog.top + 60);
      found.push({
        name: "editor edge",
        change: ratio(await at(image, Math.round(dialog.left), dy), await at(image, Math.round(dialog.left) - 6, dy)),
        againstFace: ratio(await at(image, Math.round(dialog.left), dy), await at(image, Math.round(dialog.left) - 6, dy)),
      });
      await app.snapshot(join(sourceDir, "docs", `editor-${scheme}.png`));
      await app.key("Escape");
      await app.waitFor('return !document.getElementById("editorModalWindow").open;');
      // The clear-search button shows once the search holds text.
      await app.eval('document.getElementById("search").focus();');
      await app.type("rent");
      await app.waitFor('return getComputedStyle(document.getElementById("clear_search")).display !== "none";');
      {
        const r = await rect("#clear_search");
        const y = Math.round((r.top + r.bottom) / 2);
        await app.eval('document.activeElement?.blur();');
        const before = await at(await shot("clear-plain"), Math.round(r.right) - 2, y);
        await app.eval('document.getElementById("clear_search").focus();');
        const image = await shot("clear-focused");
        const ring = await at(image, Math.round(r.right) - 2, y);
        found.push({ name: "clear search", change: ratio(ring, before), againstFace: ratio(ring, await at(image, Math.round(r.right) - 8, y)) });
      }
      await app.eval("corvelTestHooks.act.clearSearch();");
      console.log(`# ${scheme}: ${JSON.stringify(found)}`);
      const weak = found.filter((f) => f.change < 3 || f.againstFace < 3);
      assert.deepEqual(weak, [], `focus indicators under 3:1 in the ${scheme} scheme`);
    });

    test("the active tab, a card against its list, and the status line's text", async () => {
      await app.eval(`document.activeElement?.blur();
        document.getElementById("board").scrollLeft = 0;
        document.querySelector("#board section:nth-of-type(1) .card").focus();`);
      await app.eval('corvelTestHooks.act.logStatusEvent("Card moved");');
      const image = await shot("board");
      await app.snapshot(join(sourceDir, "docs", `board-${scheme}.png`));
      const active = await rect("#tabs > button[data-opens].active");
      const inactive = await rect("#tabs > button[data-opens]:not(.active)");
      const mark = await at(image, Math.round(active.left + 20), Math.round(active.top + 1));
      const strip = await at(image, Math.round(inactive.left + 20), Math.round(inactive.top + 1));
      const card = await rect("#board section:nth-of-type(2) .card");
      const cy = Math.round((card.top + card.bottom) / 2);
      // The 4 px band of list colour, then the card's 1 px edge.
      const band = await at(image, Math.round(card.left) + 1, cy);
      const edge = await at(image, Math.round(card.left) + 4, cy);
      // The status line's text: its strongest pixel against its background.
      const status = await rect("#status_bar");
      const background = await at(image, Math.round(status.right) - 3, Math.round(status.top) + 2);
      let text = 0;
      for (let x = Math.round(status.left) + 8; x < Math.round(status.left) + 120; x++) {
        for (let yy = Math.round(status.top) + 3; yy < Math.round(status.bottom) - 3; yy++) {
          text = Math.max(text, contrastRatio(await at(image, x, yy), background));
        }
      }
      const measured = {
        activeTabMark: ratio(mark, strip),
        cardEdge: ratio(edge, band),
        statusText: Number(text.toFixed(2)),
      };
      console.log(`# ${scheme}: ${JSON.stringify(measured)}`);
      assert.ok(measured.activeTabMark >= 3 && measured.cardEdge >= 3 && measured.statusText >= 4.5, JSON.stringify(measured));
    });

    test("a face's text, link, code and progress read at 4.5:1 on what they stand on; a screenshot with faces", async () => {
      await app.freshBoard(FACES_BOARD, { name: "faces" });
      await app.waitFor('return document.querySelectorAll("#board .card-face").length === 3;');
      await app.eval("document.activeElement?.blur();");
      // Each part's colour against the colour behind it, as the page computes
      // them (the face's text is antialiased too small to read off pixels).
      const pairs = await app.eval(`
        const rgb = (value) => value.match(/[\\d.]+/g).slice(0, 3).map(Number);
        const pair = (selector, behind) => {
          const element = document.querySelector(selector);
          const back = behind ? document.querySelector(behind) : element;
          return [rgb(getComputedStyle(element).color), rgb(getComputedStyle(back).backgroundColor)];
        };
        return {
          text: pair(".card-face p", ".card-face"),
          link: pair(".card-face a", ".card-face"),
          code: pair(".card-face pre code", ".card-face pre"),
          progress: pair(".card-face .progress"),
          allDone: pair(".card-face .progress.all-done"),
          notes: pair("#board_notes .face p", "#board_notes"),
        };`);
      const measured = Object.fromEntries(Object.entries(pairs).map(([name, [fore, back]]) => [name, ratio(fore, back)]));
      console.log(`# ${scheme} faces: ${JSON.stringify(measured)}`);
      assert.deepEqual(Object.entries(measured).filter(([, value]) => value < 4.5), [], JSON.stringify(measured));
      await app.eval('await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));');
      await app.snapshot(join(sourceDir, "docs", `faces-${scheme}.png`));
    });
  });
}
