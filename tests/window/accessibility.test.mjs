// The board as a screen reader reads it: the accessibility tree of the real
// window, read over AT-SPI by another process (Debian's Python and its
// Atspi bindings, atspi_tree.py) on the test desktop's own accessibility
// bus, while real keys and clicks change the board.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { eventually, launch, sourceDir, startDesktop } from "./harness.mjs";

const run = promisify(execFile);
const RED = "\u{1F7E5}";
const BLUE = "\u{1F7E6}";
const BOARD = `# Home\n\n## To do\n\n### Pay rent ${RED} ${BLUE}\n\n### Buy milk\n\n### Call Bob\n\n## Doing\n\n### Write docs\n\n`;

describe("the board over AT-SPI", () => {
  let desktop;
  let app;
  let file;
  let other;
  before(async () => {
    desktop = await startDesktop();
    // The suite's other desktops leave the accessibility bridge off, which
    // saves every launch its start; here it is what is tested.
    delete desktop.env.NO_AT_BRIDGE;
    delete desktop.env.GTK_A11Y;
    const bus = spawn("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"], { env: desktop.env, stdio: "ignore" });
    desktop.apps.add({ kill: async () => bus.kill() });
    await eventually(
      () =>
        run("dbus-send", ["--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"], { env: desktop.env }).then(
          () => true,
          () => false,
        ),
      { what: "the accessibility bus" },
    );
    file = join(desktop.home, "home.md");
    other = join(desktop.home, "other.md");
    writeFileSync(file, BOARD);
    writeFileSync(other, "## Other\n\n");
    app = await launch(desktop);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(other)}, ${JSON.stringify(file)}]);
      await corvelTestHooks.act.openFile(${JSON.stringify(file)});`);
    await app.fileOpened(file);
  });
  after(() => desktop?.close());

  // The program's tree as the other process prints it: one entry per object
  // in document order, with its depth.
  async function tree() {
    const { stdout } = await run("/usr/bin/python3", [join(sourceDir, "tests/window/atspi_tree.py"), String(app.proc.pid)], {
      env: desktop.env,
      maxBuffer: 64 * 1024 * 1024,
    });
    return JSON.parse(stdout);
  }
  // Polls the tree until `pick` finds what it looks for in it: the web
  // view tells the bus about changes a little after the page makes them.
  async function treeUntil(pick, expected, what) {
    let last;
    try {
      await eventually(
        async () => {
          last = pick(await tree());
          return JSON.stringify(last) === JSON.stringify(expected);
        },
        { what, timeout: 30000, interval: 200 },
      );
    } catch (error) {
      // A tree that could not be read or picked says why.
      assert.deepEqual(last, expected, last === undefined ? `${what}: ${error.stack}` : what);
    }
  }
  const byRole = (nodes, role) => nodes.filter((node) => node.role === role);
  // The page's lists: panels of the web view, which name their computed
  // role (the window's own boxes around the view are panels too).
  const lists = (nodes) => byRole(nodes, "panel").filter((node) => node.attributes?.["computed-role"] !== undefined);
  const cards = (nodes) =>
    byRole(nodes, "push button")
      .filter((node) => node.description.startsWith("card "))
      .map((node) => [node.name, node.description]);

  test("lists are named groups, cards buttons named with their colours and described by their place, files tabs", async () => {
    await treeUntil(
      (nodes) => lists(nodes).map((node) => [node.name, node.attributes["computed-role"]]),
      [
        ["To do", "group"],
        ["Doing", "group"],
      ],
      "the lists",
    );
    await treeUntil(
      cards,
      [
        ["Pay rent, red, blue", "card 1 of 3 in To do"],
        ["Buy milk", "card 2 of 3 in To do"],
        ["Call Bob", "card 3 of 3 in To do"],
        ["Write docs", "card 1 of 1 in Doing"],
      ],
      "the cards",
    );
    const nodes = await tree();
    assert.deepEqual(
      byRole(nodes, "page tab list").map((node) => node.name),
      ["Open files"],
    );
    assert.deepEqual(
      byRole(nodes, "page tab").map((node) => [node.name, node.states.includes("selected")]),
      [
        ["other.md", false],
        ["Home", true],
      ],
    );
  });

  test("keys keep names and places true, and the live region says what a move did", async () => {
    await app.eval(`document.querySelector('#board .card[data-title="Buy milk"]').focus();`);
    await app.chord("alt", "Up");
    await app.savesSettled();
    await app.eval(`document.querySelector('#board .card[data-title="Call Bob"]').focus();`);
    await app.key("4");
    await app.chord("alt", "Right");
    await app.savesSettled();
    await treeUntil(
      cards,
      [
        ["Buy milk", "card 1 of 2 in To do"],
        ["Pay rent, red, blue", "card 2 of 2 in To do"],
        ["Write docs", "card 1 of 2 in Doing"],
        ["Call Bob, red", "card 2 of 2 in Doing"],
      ],
      "the cards after the moves",
    );
    const [status] = byRole(await tree(), "status bar");
    assert.equal(status.attributes.live, "polite");
    assert.equal(status.text, "Card moved, Call Bob, red, card 2 of 2 in Doing");

    // A list moved: its name and place are said; its cards' places name it.
    await app.eval(`document.querySelector('#board .list-title[data-title="Doing"]').focus();`);
    await app.chord("alt", "Left");
    await app.savesSettled();
    await treeUntil(
      (nodes) => [lists(nodes).map((node) => node.name), byRole(nodes, "status bar")[0].text],
      [["Doing", "To do"], "List moved, Doing, list 1 of 2"],
      "the lists after the move",
    );

    // A duplicate, made by a copy of the card's element, gets a place of
    // its own, and so do the cards after it.
    await app.eval(`document.querySelector('#board .card[data-title="Write docs"]').focus();`);
    await app.chord("ctrl", "d");
    await app.savesSettled();
    await treeUntil(
      (nodes) => cards(nodes).slice(0, 3),
      [
        ["Write docs", "card 1 of 3 in Doing"],
        ["Write docs", "card 2 of 3 in Doing"],
        ["Call Bob, red", "card 3 of 3 in Doing"],
      ],
      "the cards after a duplicate",
    );
  });

  test("the editor is a modal dialog named for what it edits, with named fields", async () => {
    const dialog = (nodes) => {
      const at = nodes.findIndex((node) => node.role === "dialog");
      if (at < 0) return null;
      const inside = [];
      for (let i = at + 1; i < nodes.length && nodes[i].depth > nodes[at].depth; i++) inside.push(nodes[i]);
      return {
        name: nodes[at].name,
        modal: nodes[at].states.includes("modal"),
        fields: inside.filter((node) => node.role === "entry").map((node) => [node.name, node.states.includes("focused")]),
      };
    };
    await app.click('#board .card[data-title="Write docs"]');
    await treeUntil(
      dialog,
      {
        name: "Edit card",
        modal: true,
        fields: [
          ["Title", true],
          ["Description", false],
        ],
      },
      "the card editor",
    );
    await app.key("Escape");
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    await app.click('#board .list-title[data-title="To do"]');
    await treeUntil((nodes) => dialog(nodes)?.name, "Edit list", "the list editor");
    // Typing a list's new title renames the list and every place in it.
    await app.key("End");
    await app.type(" soon");
    await app.key("Escape");
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    await treeUntil(
      (nodes) => [lists(nodes).map((node) => node.name), cards(nodes).slice(-2)],
      [
        ["Doing", "To do soon"],
        [
          ["Buy milk", "card 1 of 2 in To do soon"],
          ["Pay rent, red, blue", "card 2 of 2 in To do soon"],
        ],
      ],
      "the renamed list",
    );
  });

  test("a card's tasks are told before its place, its boxes are check boxes, the notes a named region", async () => {
    await app.freshBoard("# Plan\n\nGoal: ship.\n\n## To do\n\n### Hall\n\n- [x] Charter selection\n- [ ] Book hall\n- [x] Send invites\n\n### Plain\n\n", {
      name: "tasks",
    });
    await treeUntil(
      (nodes) =>
        byRole(nodes, "push button")
          .filter((node) => node.description.includes(" in To do"))
          .map((node) => [node.name, node.description]),
      [
        ["Hall", "2 of 3 tasks done, card 1 of 2 in To do"],
        ["Plain", "card 2 of 2 in To do"],
      ],
      "the cards with their progress",
    );
    const nodes = await tree();
    assert.deepEqual(
      byRole(nodes, "check box").map((node) => [node.name, node.states.includes("checked")]),
      [
        ["Charter selection", true],
        ["Book hall", false],
        ["Send invites", true],
      ],
    );
    assert.ok(
      nodes.some((node) => node.name === "Board notes" && node.attributes?.["computed-role"] === "region"),
      "the notes region is named",
    );
  });
});
