// Dragging cards and lists with real pointer input, so the web view's own
// drag machinery runs: where they land, what the file says after, and the
// overlay for files dragged in from another program.

import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, eventually, readPng, startDragSource, startDropTarget, withApp } from "./harness.mjs";

const BOARD = "## Todo\n\n### One\n\n### Two\n\n## Doing\n\n### Three\n\n## Done\n\n";

describe("dragging cards and lists", () => {
  let desktop;
  let app;
  let file;
  let round;
  withApp((d, a) => ([desktop, app] = [d, a]));
  beforeEach(async () => {
    ({ file, round } = await app.freshBoard((n) => `# R${n}\n\n` + BOARD, { name: "drag" }));
  });

  // Press on `from`, glide in small steps to `to` with the button held, let
  // go once the page has seen the drag there.
  async function drag(fromSelector, to, { whileHeld } = {}) {
    const from = await app.center(fromSelector);
    await app.followPointer();
    await app.pressAt(from);
    await desktop.glide(from, { x: from.x + 8, y: from.y + 8 }, { steps: 4, stepMs: 30 });
    await desktop.glide({ x: from.x + 8, y: from.y + 8 }, to, { steps: 20, stepMs: 30 });
    await app.pointerSeenAt(to);
    if (whileHeld) await whileHeld();
    await desktop.xdotool("mouseup", 1);
  }
  const lists = () =>
    app.eval(`return [...document.querySelectorAll("#board section")].map((s) =>
      [...s.querySelectorAll(".list-title, .card")].map((b) => b.getAttribute("data-title")).join(","));`);
  const below = async (selector, dy) => {
    const point = await app.center(selector);
    return { x: point.x, y: point.y + dy };
  };

  test("a card dragged over another list's card lands by its vertical midpoint, and is saved", async () => {
    await drag('#board .card[data-title="One"]', await below('#board .card[data-title="Three"]', 5));
    await app.waitFor('return !document.querySelector(".dragged");');
    assert.deepEqual(await lists(), ["Todo,Two", "Doing,Three,One", "Done"]);
    await eventually(() => readFileSync(file, "utf8").includes("## Doing\n\n### Three\n\n### One\n\n"));
    await app.waitFor('return document.getElementById("status_bar").textContent === "Card drag saved";');
  });

  test("a card dragged over a list's title or its Add card button goes to the end of that list", async () => {
    await drag('#board .card[data-title="Two"]', await app.center("#board section:nth-of-type(3) .list-title"));
    await app.waitFor('return !document.querySelector(".dragged");');
    assert.deepEqual(await lists(), ["Todo,One", "Doing,Three", "Done,Two"]);
    await drag('#board .card[data-title="One"]', await app.center("#board section:nth-of-type(2) .addCard"));
    await app.waitFor('return !document.querySelector(".dragged");');
    assert.deepEqual(await lists(), ["Todo", "Doing,Three,One", "Done,Two"]);
    await eventually(() => readFileSync(file, "utf8").endsWith("## Todo\n\n## Doing\n\n### Three\n\n### One\n\n## Done\n\n### Two\n\n"));
  });

  test("a list dragged past the last list goes to the end; over cards it stays", async () => {
    await drag("#board section:nth-of-type(1) .list-title", await below("#board section:nth-of-type(2) .card", 0));
    await app.waitFor('return !document.querySelector(".dragged");');
    assert.deepEqual(await lists(), ["Todo,One,Two", "Doing,Three", "Done"]);
    const last = await app.center("#board section:nth-of-type(3) .list-title");
    await drag("#board section:nth-of-type(1) .list-title", { x: last.x + 100, y: last.y });
    await app.waitFor('return !document.querySelector(".dragged");');
    assert.deepEqual(await lists(), ["Doing,Three", "Done", "Todo,One,Two"]);
    await eventually(() => readFileSync(file, "utf8").endsWith("## Done\n\n## Todo\n\n### One\n\n### Two\n\n"));
  });

  test("Escape during a drag keeps the last position and saves it", async () => {
    await drag('#board .card[data-title="One"]', await below('#board .card[data-title="Three"]', 5), {
      whileHeld: async () => {
        await eventually(async () => (await lists())[1] === "Doing,Three,One", { what: "the card to move while held" });
        await desktop.xdotool("key", "Escape");
      },
    });
    await app.waitFor('return !document.querySelector(".dragged");');
    assert.deepEqual(await lists(), ["Todo,Two", "Doing,Three,One", "Done"]);
    await eventually(() => readFileSync(file, "utf8").includes("## Doing\n\n### Three\n\n### One\n\n"));
  });

  test("an outside change during a drag waits for the drop, then merges with it", async () => {
    const from = await app.center('#board .card[data-title="One"]');
    const to = await below('#board .card[data-title="Three"]', 5);
    await app.pressAt(from);
    await desktop.glide(from, { x: from.x + 8, y: from.y + 8 }, { steps: 4, stepMs: 30 });
    await desktop.glide({ x: from.x + 8, y: from.y + 8 }, to, { steps: 20, stepMs: 30 });
    await app.waitFor('return !!document.querySelector(".dragged");');
    writeFileSync(file, readFileSync(file, "utf8").replace("### Two", "### Two, edited elsewhere"));
    // The page has the change and holds it: the board stays still under
    // the pointer.
    await app.waitFor("return corvelTestHooks.query.changesWaitingForDrop() > 0;");
    assert.deepEqual(await lists(), ["Todo,Two", "Doing,Three,One", "Done"]);
    await desktop.xdotool("mouseup", 1);
    await app.waitFor('return !document.querySelector(".dragged");');
    const merged = `# R${round}\n\n## Todo\n\n### Two, edited elsewhere\n\n## Doing\n\n### Three\n\n### One\n\n## Done\n\n`;
    await eventually(() => readFileSync(file, "utf8") === merged);
    await app.waitFor(`return corvelTestHooks.query.boardText() === ${JSON.stringify(merged)};`);
  });

  // The screen, read back from the X server, against the web view's own
  // rendering of the page at that moment: pixels the view failed to repaint
  // where the placeholder left or passed stay different. The drag icon, a
  // window of its own over the pointer, is left out, and so are the status
  // line and the board's overlay scroll bar at the bottom, which only the
  // screen shows. A screen still settling matches within the wait.
  async function screenMatchesPage(name, icon) {
    mkdirSync(artifactsDir, { recursive: true });
    const geometry = await app.window();
    const bottom = await app.eval(`return Math.max(...[...document.querySelectorAll("#board section")].map((s) =>
      s.getBoundingClientRect().bottom)) + 20;`);
    let last = "";
    await eventually(
      async () => {
        const screen = await desktop.screenshot(join(artifactsDir, `${name}-screen.png`));
        await app.snapshot(join(artifactsDir, `${name}-page.png`));
        const page = readPng(join(artifactsDir, `${name}-page.png`));
        const stale = [];
        for (let y = 40; y < Math.min(bottom, page.height); y++) {
          for (let x = 0; x < page.width; x++) {
            if (icon && Math.abs(x - icon.x) < icon.halfWidth && Math.abs(y - icon.y) < icon.halfHeight) continue;
            const i = (y * page.width + x) * 4;
            const j = ((geometry.y + y) * screen.width + geometry.x + x) * 4;
            let difference = 0;
            for (let c = 0; c < 3; c++) difference += Math.abs(page.data[i + c] - screen.data[j + c]);
            if (difference > 30) stale.push([x, y]);
          }
        }
        last = stale.length === 0 ? "" : `${stale.length} pixels differ, first at ${stale[0]}, last at ${stale.at(-1)}`;
        return stale.length === 0;
      },
      { timeout: 5000, interval: 250, what: `the screen to show the page (${name})` },
    ).catch((error) => {
      throw new Error(`${error.message}: ${last}`);
    });
  }

  test("the screen shows the board as laid out while a card is dragged through every list and after", async () => {
    const card = await app.eval(`const r = document.querySelector('#board .card[data-title="One"]').getBoundingClientRect();
      return { width: r.width, height: r.height };`);
    const from = await app.center('#board .card[data-title="One"]');
    const to = await below('#board .card[data-title="Three"]', 5);
    await app.followPointer();
    await app.pressAt(from);
    await desktop.glide(from, { x: from.x + 8, y: from.y + 8 }, { steps: 4, stepMs: 30 });
    // To the third list, back over the first list's other card, then to the
    // second list: the placeholder passes through all three.
    const last = await app.center("#board section:nth-of-type(3) .list-title");
    const two = await below('#board .card[data-title="Two"]', 5);
    for (const [start, end] of [[{ x: from.x + 8, y: from.y + 8 }, last], [last, two], [two, to]]) {
      await desktop.glide(start, end, { steps: 20, stepMs: 30 });
      await app.pointerSeenAt(end);
    }
    await app.waitFor(`const dragged = document.querySelector(".dragged");
      return dragged?.previousElementSibling?.getAttribute("data-title") === "Three";`);
    assert.deepEqual(await lists(), ["Todo,Two", "Doing,Three,One", "Done"]);
    const geometry = await app.window();
    // The icon is the card, held where it was pressed: at its middle.
    const icon = { x: to.x - geometry.x, y: to.y - geometry.y, halfWidth: card.width / 2 + 12, halfHeight: card.height / 2 + 12 };
    await screenMatchesPage("drag-held", icon);
    await desktop.xdotool("mouseup", 1);
    await app.waitFor('return !document.querySelector(".dragged");');
    await app.savesSettled();
    await screenMatchesPage("drag-dropped", null);
  });

  test("a drop back where it started saves nothing new and says nothing", async () => {
    const from = await app.center('#board .card[data-title="One"]');
    await drag('#board .card[data-title="One"]', { x: from.x + 2, y: from.y + 2 });
    await app.waitFor('return !document.querySelector(".dragged");');
    // The save at the drag's end has been answered.
    await app.savesSettled();
    assert.equal(await app.eval('return document.getElementById("status_bar").textContent;'), "");
    assert.deepEqual(await lists(), ["Todo,One,Two", "Doing,Three", "Done"]);
  });
});

describe("files dragged in from another program", () => {
  let desktop;
  let app;
  withApp((d, a) => ([desktop, app] = [d, a]));

  test("show the overlay while over the window and hide it when they leave", async () => {
    const source = await startDragSource(desktop, [`file://${desktop.home}/x.md`]);
    await desktop.pointerTo(source.center.x, source.center.y);
    await desktop.xdotool("mousedown", 1);
    await desktop.glide(source.center, { x: 400, y: 300 }, { steps: 25, stepMs: 30 });
    await app.waitFor('return document.body.classList.contains("dragged-over");');
    await desktop.glide({ x: 400, y: 300 }, source.center, { steps: 25, stepMs: 30 });
    await app.waitFor('return !document.body.classList.contains("dragged-over");');
    await desktop.xdotool("mouseup", 1);
    source.close();
  });
});

describe("a card dragged out to another program", () => {
  let desktop;
  let app;
  withApp((d, a) => ([desktop, app] = [d, a]));

  test("carries its Markdown as text", async () => {
    const file = join(desktop.home, "out.md");
    writeFileSync(file, "## Todo\n\n### Ship it 🟥\n\nFirst line\nSecond line\n\n### Stay\n\n");
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    const target = await startDropTarget(desktop, { x: 1000, y: 300 });
    const from = await app.center('#board .card[data-title="Ship it 🟥"]');
    await app.pressAt(from);
    await desktop.glide(from, { x: from.x + 8, y: from.y + 8 }, { steps: 4, stepMs: 30 });
    await desktop.glide({ x: from.x + 8, y: from.y + 8 }, target.center, { steps: 30, stepMs: 30 });
    // The drop goes where the other program last heard the drag was.
    await eventually(() => target.at?.x === target.center.x && target.at?.y === target.center.y, {
      what: "the drag over the other program",
    });
    await desktop.xdotool("mouseup", 1);
    await eventually(() => target.drops.length > 0, { what: "the drop to arrive" });
    assert.deepEqual(target.drops, ["### Ship it 🟥\n\nFirst line\nSecond line\n\n"]);
    await app.waitFor('return !document.querySelector(".dragged");');
  });
});
