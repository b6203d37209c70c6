// Card faces in the real window: what a description holds drawn under its
// card, its tasks ticked with real clicks and keys and checked in the file
// on disk, its links handed to a fake default browser registered in the
// test's own XDG folders, the board's notes and the compact view kept
// across a restart. One program start serves the checks before the restart.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dragPointer, eventually, launch, startDesktop } from "./harness.mjs";
import { storedBelow } from "./files.mjs";

const BOARD = [
  "# Faces",
  "",
  "Sprint goal: ship **faces**.",
  "Last updated today.",
  "- [ ] Retro on Friday",
  "",
  "## To do",
  "",
  "### Pay rent",
  "",
  "- [x] Charter selection",
  "- [ ] Book hall",
  "* [X] Send invites",
  "",
  "See [the site](https://example.org/page?x=1), [evil](javascript:document.title='pwned'),",
  `<img src="x" onerror="document.title='pwned'"> and more.`,
  "",
  "```",
  "- [ ] not a task",
  "```",
  "",
  "### Plain card",
  "",
  "### Read more",
  "",
  "[other board](other.md)",
  "",
  "## Done",
  "",
].join("\n");

// Columns that hold only task lists, as other board tools write them.
const TASK_COLUMNS = "## Backlog\n\n- [ ] Write intro\n- [ ] Draw figures\n\n## Finished\n\n- [x] Outline\n";

const read = (file) => readFileSync(file, "utf8");

// The lines of `after` that differ from `before`'s, as [index, before, after].
function changedLines(beforeText, afterText) {
  const a = beforeText.split("\n");
  const b = afterText.split("\n");
  assert.equal(b.length, a.length, "no line comes or goes");
  return a.flatMap((line, i) => (line === b[i] ? [] : [[i, line, b[i]]]));
}

describe("card faces in the real window", () => {
  let desktop;
  let app;
  let file;
  let other;
  let opened;

  before(async () => {
    desktop = await startDesktop();
    // The default browser of this desktop: a script that notes each address
    // it is started with, found through the private XDG folders.
    opened = join(desktop.dir, "browser-opened.txt");
    const browser = join(desktop.dir, "fake-browser.sh");
    writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
    chmodSync(browser, 0o755);
    const applications = join(desktop.home, ".local", "share", "applications");
    mkdirSync(applications, { recursive: true });
    writeFileSync(
      join(applications, "fake-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browser} %u\n` +
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n",
    );
    writeFileSync(
      join(desktop.home, ".config", "mimeapps.list"),
      "[Default Applications]\n" +
        ["http", "https", "mailto"].map((scheme) => `x-scheme-handler/${scheme}=fake-browser.desktop\n`).join(""),
    );
    file = join(desktop.home, "faces.md");
    other = join(desktop.home, "other.md");
    writeFileSync(file, BOARD);
    writeFileSync(other, "## Other\n\n### Elsewhere\n");
    app = await launch(desktop);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.fileOpened(file);
    await app.waitFor('return !!document.querySelector(".card-face input[type=checkbox]");');
  });
  after(() => desktop?.close());

  // The window's title and the page's own: a script from the file would
  // change one of them.
  const titles = async () => ({ window: (await app.window()).title, page: await app.eval("return document.title;") });
  const TITLES = { window: "Faces - Corvel", page: "Corvel" };
  const status = () => app.eval('return document.getElementById("status_bar").textContent;');

  test("a face shows what the description holds, its progress, and nothing from the file that could act", async () => {
    const face = await app.eval(`
      const card = document.querySelector('#board .card[data-title="Pay rent"]');
      const face = card.nextElementSibling;
      return {
        isFace: face.classList.contains("card-face"),
        progress: face.querySelector(".progress")?.textContent,
        tasks: [...face.querySelectorAll("input")].map((box) => [box.type, box.getAttribute("aria-label"), box.checked]),
        links: [...face.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]),
        text: face.textContent,
        code: face.querySelector("pre code")?.textContent,
        plainHasFace: !!document.querySelector('#board .card[data-title="Plain card"] + .face'),
        anywhere: document.images.length + document.querySelectorAll(".face :is(script, iframe, style, [onerror], [style])").length,
      };`);
    assert.deepEqual(face.tasks, [
      ["checkbox", "Charter selection", true],
      ["checkbox", "Book hall", false],
      ["checkbox", "Send invites", true],
    ]);
    assert.equal(face.isFace, true);
    assert.equal(face.progress, "2/3");
    assert.deepEqual(face.links, [["the site", "https://example.org/page?x=1"]]);
    assert.match(face.text, /evil/);
    assert.match(face.text, /<img src="x" onerror=/);
    assert.equal(face.code, "- [ ] not a task\n");
    assert.equal(face.plainHasFace, false);
    assert.equal(face.anywhere, 0);
    assert.deepEqual(await titles(), TITLES);
  });

  test("the search hides the faces of the cards it hides", async () => {
    await app.waitFor('return !!document.querySelector(\'#board .card[data-title="Read more"] + .card-face\');');
    const shown = () =>
      app.eval(`return [...document.querySelectorAll("#board .card-face")].filter((face) => face.getBoundingClientRect().height > 0)
        .map((face) => face.previousElementSibling.getAttribute("data-title"));`);
    assert.deepEqual(await shown(), ["Pay rent", "Read more"]);
    await app.click("#search");
    await app.type("hall");
    await app.waitFor('return document.getElementById("searchStyleTag").textContent.includes("hall");');
    assert.deepEqual(await shown(), ["Pay rent"]);
    await app.key("Escape");
    await app.waitFor('return document.getElementById("searchStyleTag").textContent === "";');
    assert.deepEqual(await shown(), ["Pay rent", "Read more"]);
  });

  test("a click and Space on a task change exactly its line in the file, each undone by Ctrl+Z", async () => {
    const cases = [
      { label: "Book hall", how: "click", line: [11, "- [ ] Book hall", "- [x] Book hall"], said: "Task done" },
      { label: "Charter selection", how: "space", line: [10, "- [x] Charter selection", "- [ ] Charter selection"], said: "Task not done" },
      { label: "Send invites", how: "click", line: [12, "* [X] Send invites", "* [ ] Send invites"], said: "Task not done" },
    ];
    for (const { label, how, line, said } of cases) {
      const box = `.card-face input[aria-label="${label}"]`;
      if (how === "click") {
        await app.click(box);
      } else {
        // Reached with Tab from the card, then Space.
        await app.eval(`document.querySelector('#board .card[data-title="Pay rent"]').focus();`);
        await app.key("Tab");
        await app.waitFor(`return document.activeElement?.getAttribute("aria-label") === ${JSON.stringify(label)};`);
        await app.key("space");
      }
      await eventually(() => read(file) !== BOARD, { what: `${label} ticked in the file` });
      assert.deepEqual(changedLines(BOARD, read(file)), [line], label);
      assert.equal(await status(), said);
      await app.waitFor(`return document.querySelector(${JSON.stringify(box)}).checked === ${line[2].includes("[x]")};`);
      await app.savesSettled();
      await app.chord("ctrl", "z");
      await eventually(() => read(file) === BOARD, { what: `${label} back as it was` });
      await app.waitFor(`return document.querySelector('#board .card[data-title="Pay rent"] + .face .progress')?.textContent === "2/3";`);
    }
  });

  test("a description typed in the editor draws the card's face as it is typed", async () => {
    await app.click('#board .card[data-title="Plain card"]');
    await app.waitFor('return document.getElementById("editorModalWindow").open;');
    await app.click("#editorModalWindow_desc");
    await app.type("* [ ] Call the hall");
    await app.waitFor(`const face = document.querySelector('#board .card[data-title="Plain card"] + .card-face');
      return face?.querySelector('input[aria-label="Call the hall"]') && face.querySelector(".progress").textContent === "0/1";`);
    await app.key("Escape");
    await app.waitFor('return !document.getElementById("editorModalWindow").open;');
    await eventually(() => read(file).includes("### Plain card\n\n* [ ] Call the hall\n"), { what: "the description in the file" });
    await app.savesSettled();
    await app.chord("ctrl", "z");
    await eventually(() => read(file) === BOARD, { what: "the description undone" });
    await app.waitFor(`return !document.querySelector('#board .card[data-title="Plain card"] + .face');`);
  });

  test("card shortcuts keep working on the card beside its face", async () => {
    await app.eval(`document.querySelector('#board .card[data-title="Pay rent"]').focus();`);
    await app.key("Down");
    await app.waitFor(`return document.activeElement?.getAttribute("data-title") === "Plain card";`);
    await app.key("1");
    await eventually(() => read(file).includes("### Plain card \u{1F7E9}"), { what: "the colour on the card below the face" });
    await app.key("1");
    await eventually(() => read(file) === BOARD, { what: "the colour taken off again" });
    // Alt+Down moves the card below the next one, its face along with it.
    await app.savesSettled();
    await app.eval(`document.querySelector('#board .card[data-title="Pay rent"]').focus();`);
    await app.chord("alt", "Down");
    await eventually(() => read(file).indexOf("### Plain card") < read(file).indexOf("### Pay rent"), { what: "the card moved down" });
    assert.deepEqual(
      await app.eval(`return [...document.querySelectorAll("#board section:first-of-type > :is(.card, .card-face)")]
        .map((e) => e.getAttribute("data-title") ?? "face of " + e.previousElementSibling.getAttribute("data-title"));`),
      ["Plain card", "Pay rent", "face of Pay rent", "Read more", "face of Read more"],
    );
    await app.savesSettled();
    await app.chord("ctrl", "z");
    await eventually(() => read(file) === BOARD, { what: "the move undone" });
  });

  test("a web link reaches the default browser; a javascript: link and an onerror image do nothing", async () => {
    await app.savesSettled();
    // The refused link is text: a click on its word changes nothing.
    const word = await app.eval(`
      const face = document.querySelector('#board .card[data-title="Pay rent"] + .face');
      const walker = document.createTreeWalker(face, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf("evil");
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 4);
        const r = range.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }
      return null;`);
    assert.ok(word, "the refused link's text is on the face");
    await app.clickAt(await app.screenPoint(word.x, word.y));
    await app.click('.card-face a[href="https://example.org/page?x=1"]');
    await eventually(() => existsSync(opened) && read(opened).trim() !== "", { what: "the browser started" });
    assert.deepEqual(read(opened).trim().split("\n"), ["https://example.org/page?x=1"]);
    // Asked straight, the shell refuses any other address as well.
    for (const url of ["javascript:document.title='pwned'", "file:///etc/passwd", "data:text/html,x"]) {
      const answer = await app.eval(`try {
          await window.__CORVEL_IPC__.invoke("plugin:opener|open_url", { url: ${JSON.stringify(url)} });
          return "opened";
        } catch (error) { return String(error?.message ?? error); }`);
      assert.equal(answer, `Only http, https and mailto addresses are opened: ${url}`);
    }
    assert.deepEqual(await titles(), TITLES);
    assert.equal(read(file), BOARD);
    assert.deepEqual(read(opened).trim().split("\n"), ["https://example.org/page?x=1"]);
  });

  test("a link to another Markdown file beside the board opens it as a tab", async () => {
    await app.click('.card-face a[href="other.md"]');
    await app.fileOpened(other);
    await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(file)});`);
    await app.fileOpened(file);
  });

  test("lists that hold only task lists show them, and a tick saves one line", async () => {
    const { file: columns } = await app.freshBoard(TASK_COLUMNS, { name: "columns" });
    const shown = await app.eval(`return [...document.querySelectorAll("#board > section")].map((section) =>
      [section.getAttribute("aria-label"), [...section.querySelectorAll(".list-face input")].map((box) => box.getAttribute("aria-label"))]);`);
    assert.deepEqual(shown, [
      ["Backlog", ["Write intro", "Draw figures"]],
      ["Finished", ["Outline"]],
    ]);
    await app.click('.list-face input[aria-label="Draw figures"]');
    await eventually(() => read(columns) !== TASK_COLUMNS, { what: "the tick in the file" });
    assert.deepEqual(changedLines(TASK_COLUMNS, read(columns)), [[3, "- [ ] Draw figures", "- [x] Draw figures"]]);
    await app.savesSettled();
    await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(file)});`);
    await app.fileOpened(file);
  });

  test("a card dragged over faces takes its face along; a drag begun on a face moves nothing", async () => {
    const start = "## To do\n\n### Alpha\n\n- [ ] one\n\n### Beta\n\n- [x] two\n\n## Done\n\nShipped.\n\n### Gamma\n\nthree\n";
    const { file: dragged } = await app.freshBoard(start, { name: "drag" });
    await app.waitFor('return document.querySelectorAll("#board .card-face").length === 3;');
    // Each card followed by its own face, in the lists' order.
    const order = () =>
      app.eval(`return [...document.querySelectorAll("#board > section")].map((section) =>
        [...section.querySelectorAll(":scope > .card, :scope > .card-face")].map((e) => e.classList.contains("card") ? e.getAttribute("data-title") : "face:" + e.querySelector(".face-body").textContent.trim()));`);
    const steps = [
      {
        what: "Alpha below Beta, dropped on the lower part of Beta's face",
        from: '#board .card[data-title="Alpha"]',
        to: async () => {
          const face = await app.center('#board .card[data-title="Beta"] + .card-face');
          return { x: face.x, y: face.y + 4 };
        },
        file: "## To do\n\n### Beta\n\n- [x] two\n\n### Alpha\n\n- [ ] one\n\n## Done\n\nShipped.\n\n### Gamma\n\nthree\n",
        order: [["Beta", "face:two", "Alpha", "face:one"], ["Gamma", "face:three"]],
      },
      {
        what: "Beta into Done, over Gamma's face",
        from: '#board .card[data-title="Beta"]',
        to: () => app.center('#board .card[data-title="Gamma"] + .card-face'),
        order: [["Alpha", "face:one"], ["Gamma", "face:three", "Beta", "face:two"]],
      },
      {
        what: "Alpha first into Done, over the list's own face",
        from: '#board .card[data-title="Alpha"]',
        to: () => app.center("#board section:nth-of-type(2) .list-face"),
        headings: ["## To do", "## Done", "### Alpha", "### Gamma", "### Beta"],
        order: [[], ["Alpha", "face:one", "Gamma", "face:three", "Beta", "face:two"]],
      },
    ];
    for (const step of steps) {
      const before = read(dragged);
      await dragPointer(desktop, await app.center(step.from), await step.to(), { app });
      await eventually(() => read(dragged) !== before, { what: step.what });
      await app.savesSettled();
      if (step.file) assert.equal(read(dragged), step.file, step.what);
      if (step.headings) {
        const text = read(dragged);
        assert.deepEqual(text.split("\n").filter((line) => line.startsWith("#")), step.headings, step.what);
        for (const kept of ["### Alpha\n\n- [ ] one\n", "### Beta\n\n- [x] two", "## Done\n\nShipped.\n"]) assert.ok(text.includes(kept), kept);
      }
      assert.deepEqual(await order(), step.order, step.what);
    }
    // Pressed on a face's text and dragged to another list: nothing moves.
    const still = read(dragged);
    await dragPointer(desktop, await app.center('#board .card[data-title="Alpha"] + .card-face li'), await app.center("#board section:nth-of-type(1) .addCard"), {
      app,
      mustLand: false,
    });
    await app.savesSettled();
    assert.equal(read(dragged), still);
    assert.deepEqual(await order(), steps.at(-1).order);
    await app.eval(`await corvelTestHooks.act.openFile(${JSON.stringify(file)});`);
    await app.fileOpened(file);
  });

  test("the notes unfold, the compact view hides every face, and both come back after a restart", async () => {
    const notes = () =>
      app.eval(`const region = document.getElementById("board_notes");
        return region && { name: region.getAttribute("aria-label"), role: region.getAttribute("role"),
          unfolded: region.classList.contains("unfolded"), text: region.querySelector(".face-body").textContent.trim(),
          height: region.getBoundingClientRect().height };`);
    const folded = await notes();
    assert.deepEqual({ ...folded, height: undefined }, {
      name: "Board notes",
      role: "region",
      unfolded: false,
      text: "Sprint goal: ship faces.\nLast updated today. Retro on Friday",
      height: undefined,
    });
    await app.click("#notes_fold");
    await app.waitFor('return document.getElementById("board_notes").classList.contains("unfolded");');
    assert.ok((await notes()).height > folded.height, "unfolded notes take more room");
    // A task of the notes ticks in the text before the first list.
    await app.click('#board_notes input[aria-label="Retro on Friday"]');
    await eventually(() => read(file) !== BOARD, { what: "the notes' task ticked in the file" });
    assert.deepEqual(changedLines(BOARD, read(file)), [[4, "- [ ] Retro on Friday", "- [x] Retro on Friday"]]);
    await app.savesSettled();
    await app.chord("ctrl", "z");
    await eventually(() => read(file) === BOARD, { what: "the notes' task back as it was" });
    await app.savesSettled();

    await app.chord(["ctrl", "shift"], "c");
    await app.waitFor(`return document.body.classList.contains("compact") &&
      [...document.querySelectorAll(".face")].every((face) => face.getBoundingClientRect().height === 0);`);

    const mark = `stored-${Date.now()}`;
    await app.eval(`localStorage.setItem("test-mark", ${JSON.stringify(mark)});`);
    await eventually(() => storedBelow(join(desktop.home, ".local", "share"), mark), { what: "the stored settings on disk" });
    await app.requestClose();
    await app.exited;
    app = await launch(desktop);
    await app.fileOpened(file);
    assert.equal(await app.eval('return document.body.classList.contains("compact");'), true);
    assert.equal((await notes()).unfolded, true);

    // The visible control brings the faces back.
    await app.click("#compact_toggle");
    await app.waitFor(`return !document.body.classList.contains("compact") &&
      document.querySelector('#board .card[data-title="Pay rent"] + .face')?.getBoundingClientRect().height > 0;`);
    await app.click("#notes_fold");
    await app.waitFor('return !document.getElementById("board_notes").classList.contains("unfolded");');
  });
});
