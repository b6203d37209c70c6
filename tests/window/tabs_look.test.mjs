// The tab strip and the look of the focused list in the real window, with
// real clicks and the wheel through XTest, and the screen's own pixels: a
// click on a tab's name opens it and never closes it, many tabs scroll under
// "Add files" and Search, and the focused list shows in the dark scheme.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, contrastRatio, eventually, pixelAt, withApp } from "./harness.mjs";

const BOARD = "## Todo\n\n### Buy milk\n\n### Call Bob\n\n## Doing\n\n### Ship\n\n## Done\n\n";

const opened = (app) => app.eval("return corvelTestHooks.query.opened();");
const tabPaths = (app) =>
  app.eval('return [...document.querySelectorAll("#tabs > button[data-opens]")].map((t) => t.getAttribute("data-opens"));');
// Rectangles in page coordinates.
const rectOf = (app, selector) =>
  app.eval(`await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };`);
const tabSelector = (path) => `#tabs > button[data-opens=${JSON.stringify(path)}]`;

// The whole file runs in the dark scheme, the one whose look changed; the
// light scheme's outline is checked beside its other values in
// foundation.test.mjs.
describe("the tab strip, in the dark scheme", () => {
  let desktop;
  let app;
  withApp((d, a) => ([desktop, app] = [d, a]), { launch: { env: { GTK_THEME: "Adwaita:dark" } } });
  before(() => mkdirSync(artifactsDir, { recursive: true }));

  const board = (name, title) => {
    const path = join(desktop.home, `${name}.md`);
    writeFileSync(path, (title === undefined ? "" : `# ${title}\n\n`) + BOARD);
    return path;
  };
  const openAll = (paths) => app.eval(`await corvelTestHooks.act.openListOfFiles(${JSON.stringify(paths)});`);
  // The tabs that are not opened first, so that no neighbour is opened
  // meanwhile.
  const closeAll = () =>
    app.eval(`const { act, query } = corvelTestHooks;
      for (const tab of document.querySelectorAll("#tabs > button[data-opens]")) {
        if (tab.getAttribute("data-opens") !== query.opened()) act.closeFile(tab.getAttribute("data-opens"));
      }
      if (query.opened()) act.closeFile(query.opened());`);

  test("a click anywhere on a tab but its close square opens it, and the square closes it", async () => {
    await closeAll();
    const named = { one: board("one", "A"), three: board("three", "Abc"), twelve: board("twelve", "Twelve chars") };
    const other = board("other", "Other");
    await openAll([other, named.one, named.three, named.twelve]);
    await app.fileOpened(other);
    const cases = [];
    for (const [name, path] of Object.entries(named)) {
      for (const where of ["left", "centre", "right"]) cases.push({ name, path, where });
    }
    for (const { name, path, where } of cases) {
      await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(other)});`);
      await app.fileOpened(other);
      const tab = await rectOf(app, tabSelector(path));
      const x = { left: tab.left + 3, centre: tab.left + tab.width / 2, right: tab.right - 3 }[where];
      await app.handled("click", async () => app.clickAt(await app.screenPoint(x, tab.top + tab.height / 2)));
      await app.waitFor(`const { query } = corvelTestHooks; const path = ${JSON.stringify(path)};
        return (query.opened() === path && query.watching() === path) || !document.querySelector(${JSON.stringify(tabSelector(path))});`);
      assert.equal((await tabPaths(app)).length, 4, `a click at the ${where} of the ${name} tab (${tab.width} px) closed it`);
      await app.fileOpened(path);
    }
    // The close square: the same tabs, each closed by a click on its middle,
    // the others first and the opened one last.
    assert.equal(await opened(app), named.twelve);
    for (const path of [named.one, named.three, named.twelve]) {
      const square = await rectOf(app, `${tabSelector(path)} .close`);
      assert.ok(square.width <= 24 && square.height <= 24, `the close square is ${square.width} x ${square.height}`);
      await app.handled("click", async () =>
        app.clickAt(await app.screenPoint(square.left + square.width / 2, square.top + square.height / 2)));
      await app.waitFor(`return !document.querySelector(${JSON.stringify(tabSelector(path))});`);
      if (path !== named.twelve) assert.equal(await opened(app), named.twelve);
    }
    await app.fileOpened(other);
    assert.deepEqual(await tabPaths(app), [other]);
  });

  test("with 20 tabs the strip scrolls to the opened one, and Add files and Search stay in sight", async () => {
    await closeAll();
    const paths = [];
    for (let i = 1; i <= 20; i++) paths.push(board(`many-${i}`, `Quarterly planning board number ${i}`));
    await openAll(paths);
    const window = await app.eval("return { width: innerWidth, height: innerHeight };");
    const inSight = async (label) => {
      for (const selector of ["#open_file_picker", "#search"]) {
        const r = await rectOf(app, selector);
        assert.ok(r.left >= 0 && r.right <= window.width && r.top >= 0 && r.bottom <= 40, `${label}: ${selector} at ${JSON.stringify(r)}`);
      }
    };
    // The opened tab lies whole between the strip's left end and the picker.
    const openedInView = async (path, label) => {
      const tab = await rectOf(app, tabSelector(path));
      const picker = await rectOf(app, "#open_file_picker");
      assert.ok(tab.left >= 0 && tab.right <= picker.left, `${label}: the tab at ${tab.left}..${tab.right}, the picker at ${picker.left}`);
    };
    const scroller = () =>
      app.eval(`const s = document.getElementById("tabs");
        return { scrollLeft: s.scrollLeft, overflow: s.scrollWidth - s.clientWidth, barHeight: s.offsetHeight - s.clientHeight };`);
    assert.ok((await scroller()).overflow > 0, "twenty tabs overflow the strip");
    assert.equal((await scroller()).barHeight, 0, "no scroll bar takes the strip's height");

    // Names are shown on one line, each at least a few characters wide;
    // cut alike ("Quarterly…"), they show the part that tells them apart.
    const names = await app.eval(`return [...document.querySelectorAll("#tabs .tabName")].map((n) =>
      ({ height: n.getBoundingClientRect().height, width: n.getBoundingClientRect().width,
         line: parseFloat(getComputedStyle(n).lineHeight), text: n.textContent,
         ellipsis: getComputedStyle(n).textOverflow }));`);
    assert.equal(names.length, 20);
    for (const [i, name] of names.entries()) {
      assert.equal(name.height, name.line, `a name of ${name.height} px runs over more than one line`);
      assert.ok(name.width >= 40, `a name only ${name.width} px wide`);
      assert.equal(name.ellipsis, "ellipsis", "a long name is cut with an ellipsis");
      assert.equal(name.text, `\u2026${i + 1}`);
    }

    await app.fileOpened(paths[0]);
    await inSight("the first opened");
    await openedInView(paths[0], "the first opened");
    // Opened by a tab click, by the test interface, and from the far end.
    for (const index of [19, 9, 0, 14]) {
      await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(paths[index])});`);
      await app.fileOpened(paths[index]);
      await openedInView(paths[index], `tab ${index + 1} opened`);
      await inSight(`tab ${index + 1} opened`);
    }
    // A tab half under the controls is clicked where it shows, and comes
    // into view whole.
    const limit = (await rectOf(app, "#open_file_picker")).left;
    const hidden = paths[17];
    await app.eval(`const strip = document.getElementById("tabs");
      const tab = document.querySelector(${JSON.stringify(tabSelector(hidden))});
      strip.scrollLeft += tab.getBoundingClientRect().left - (${limit} - 30);`);
    const under = await rectOf(app, tabSelector(hidden));
    assert.ok(under.left < limit && under.right > limit, "the tab runs under the controls");
    // Nothing of the tabs beneath shows between "Add files" and Search, or
    // at the strip's right end: only the strip's own colour.
    const [picker, search] = [await rectOf(app, "#open_file_picker"), await rectOf(app, "#search")];
    const strip = [26, 44, 56];
    const points = [];
    for (let y = 1; y < 40; y += 2) {
      for (const x of [picker.right + 1, picker.right + 3, search.left - 2, search.right + 1, window.width - 1]) points.push([x, y]);
    }
    // The screen may take a moment to catch up with the scroll.
    let wrong = [];
    await eventually(
      async () => {
        const shot = await desktop.screenshot(join(artifactsDir, "tabs-under-controls.png"));
        wrong = [];
        for (const [x, y] of points) {
          const p = await app.screenPoint(x, y);
          const pixel = pixelAt(shot, p.x, p.y);
          if (pixel.join() !== strip.join()) wrong.push(`${pixel} at ${x},${y}`);
        }
        return wrong.length === 0;
      },
      { timeout: 5000, interval: 250, what: "the strip's colour beside the controls" },
    ).catch((error) => assert.fail(`${error.message}: ${wrong.slice(0, 5).join("; ")}`));
    await app.handled("click", async () => app.clickAt(await app.screenPoint(under.left + 8, under.top + 20)));
    await app.fileOpened(hidden);
    await openedInView(hidden, "the tab clicked at its visible end");

    // The wheel over the strip scrolls it sideways, both ways.
    const start = (await scroller()).scrollLeft;
    const point = await app.screenPoint(100, 20);
    await desktop.pointerTo(point.x, point.y);
    const wheel = async (button) => {
      const at = (await scroller()).scrollLeft;
      await app.handled("wheel", () => desktop.xdotool("click", button));
      return (await scroller()).scrollLeft - at;
    };
    assert.ok(start > 0 ? (await wheel(4)) < 0 : (await wheel(5)) > 0, "the wheel scrolls the strip");
    await inSight("after the wheel");
  });

  test("the focused list's outline stands out from the dark board", async () => {
    await closeAll();
    const path = board("outline", "Outline");
    await openAll([path]);
    await app.fileOpened(path);
    assert.equal(await app.eval('return getComputedStyle(document.body).getPropertyValue("--active-bg").trim();'), "#0d1b24");
    await app.eval('document.querySelector("#board section:nth-of-type(2) .list-title").focus();');
    const list = await rectOf(app, "#board section:nth-of-type(2)");
    const shot = await desktop.screenshot(join(artifactsDir, "focused-list-dark.png"));
    const at = async (x, y) => {
      const p = await app.screenPoint(x, y);
      return pixelAt(shot, p.x, p.y);
    };
    const middle = list.top + 20;
    // The outline's two pixels left of the list, and the board further out.
    const background = await at(list.left - 6, middle);
    assert.deepEqual(background, [13, 27, 36]);
    for (const outline of [await at(list.left - 1, middle), await at(list.left - 2, middle), await at(list.right + 1, middle)]) {
      const ratio = contrastRatio(outline, background);
      assert.ok(ratio >= 3, `outline ${outline} against ${background}: ${ratio.toFixed(2)}:1`);
    }
  });
});
