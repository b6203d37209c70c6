// The search filter and the status line in the real window: real key presses
// and clicks in the search field, the cards' computed look, and the status
// line's messages, timer and error reporting.

import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, startDesktop, withApp } from "./harness.mjs";

const BOARD = [
  "## Todo",
  "Milk is not filtered in list descriptions",
  "### Buy MILK",
  "### Call Bob",
  "Ask about the Milk van",
  "### Fix bug",
  "The build fails",
  "## Words",
  "### Élan",
  "### élan",
  '### Say "hi" \\o/',
  "### Say hi o",
  "### C:\\temp\\x",
  "### Columns",
  "col1\tcol2",
  "## Garden",
  "### Water roses",
  "",
].join("\n");

const ALL_CARDS = [
  "Buy MILK", "Call Bob", "Fix bug", "Élan", "élan", 'Say "hi" \\o/', "Say hi o", "C:\\temp\\x", "Columns",
  "Water roses",
];

// What the filter does to the board, read from computed styles. A faded card
// keeps only its padding and border: its content height is zero.
const READ_FILTER = `
  const style = (e) => getComputedStyle(e);
  const contentHeight = (s) => parseFloat(s.height) - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)
    - parseFloat(s.borderTopWidth) - parseFloat(s.borderBottomWidth);
  const faded = (e) => {
    const s = style(e);
    return s.opacity === "0.2" && contentHeight(s) === 0 && s.color === "rgba(0, 0, 0, 0)" && s.overflow === "hidden";
  };
  const cards = [...document.querySelectorAll("#board .card")];
  for (const card of cards) {
    const s = style(card);
    if (!faded(card) && (s.opacity !== "1" || contentHeight(s) <= 0)) throw new Error("half-filtered card " + card.dataset.title);
  }
  return {
    kept: cards.filter((c) => !faded(c)).map((c) => c.dataset.title),
    lists: [...document.querySelectorAll("#board section")].map((section) => {
      const title = section.querySelector(".list-title");
      return [style(section).opacity, style(title).opacity, style(title).height];
    }),
    clearButton: style(document.getElementById("clear_search")).display,
    rule: document.getElementById("searchStyleTag").textContent,
    value: document.getElementById("search").value,
  };`;

const UNFILTERED_LISTS = [["1", "1", "40px"], ["1", "1", "40px"], ["1", "1", "40px"]];

describe("the search filter", () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await startDesktop();
    app = await launch(desktop);
  });
  beforeEach(async () => {
    await app.eval(`corvelTestHooks.act.clearSearch();
      await corvelTestHooks.act.setSource(${JSON.stringify(BOARD)});`);
  });
  after(() => desktop?.close());

  const focusSearch = () => app.eval('document.getElementById("search").focus(); return document.activeElement.id;');
  const valueIs = (text) => app.waitFor(`return document.getElementById("search").value === ${JSON.stringify(text)};`);
  async function search(text) {
    assert.equal(await focusSearch(), "search");
    await app.type(text);
    await valueIs(text);
    return app.eval(READ_FILTER);
  }
  async function clearByHand() {
    await focusSearch();
    await app.key("ctrl+a", "BackSpace");
    await valueIs("");
    return app.eval(READ_FILTER);
  }

  test("typed text keeps the cards whose title or description holds it, in any ASCII case; lists stay whole", async () => {
    const filtered = await search("milk");
    assert.deepEqual(filtered.kept, ["Buy MILK", "Call Bob"], "title, and description");
    assert.deepEqual(filtered.lists, UNFILTERED_LISTS, "even the list whose cards are all filtered");
    assert.equal(filtered.clearButton, "block");

    // Emptying the field by hand removes the rule, as the clear button does.
    const cleared = await clearByHand();
    assert.deepEqual(cleared.kept, ALL_CARDS);
    assert.deepEqual([cleared.rule, cleared.clearButton], ["", "none"]);
  });

  test("letters outside ASCII match only in the same case", async () => {
    // xdotool types such letters by remapping a spare key on the fly, which
    // drops the Shift level and races the keymap change under load, so the
    // field gets its text the way a paste would.
    for (const [text, kept] of [["élan", ["élan"]], ["ÉLAN", ["Élan"]], ["LAN", ["Élan", "élan"]]]) {
      await app.eval(`
        const field = document.getElementById("search");
        field.value = ${JSON.stringify(text)};
        field.dispatchEvent(new Event("input"));`);
      assert.deepEqual((await app.eval(READ_FILTER)).kept, kept, text);
    }
  });

  test("quotation marks, backslashes and control characters are matched literally", async () => {
    for (const [text, kept] of [
      ['"hi" \\o', ['Say "hi" \\o/']],
      ["\\temp\\", ["C:\\temp\\x"]],
      ["hi", ['Say "hi" \\o/', "Say hi o"]],
    ]) {
      assert.deepEqual((await search(text)).kept, kept, text);
      await clearByHand();
    }
    // A tab cannot be typed into the field (it moves the focus) but can be
    // pasted; the rule must still parse and match it.
    const withTab = await app.eval(`
      const field = document.getElementById("search");
      field.value = "1\\tcol";
      field.dispatchEvent(new Event("input"));
      return document.getElementById("searchStyleTag").sheet.cssRules.length;`);
    // The cards' rule, their faces' and the clear button's: all three parsed.
    assert.equal(withTab, 3);
    assert.deepEqual((await app.eval(READ_FILTER)).kept, ["Columns"]);
    await clearByHand();
  });

  test("a click on the clear button or Escape in the field clears the filter, which meanwhile applies to every new drawing", async () => {
    let filtered = await search("bob");
    assert.deepEqual(filtered.kept, ["Call Bob"]);
    const box = await app.eval(`
      const r = document.getElementById("clear_search").getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
    const xid = await app.xid();
    await desktop.xdotool("mousemove", "--window", xid, box[0], box[1]);
    await desktop.xdotool("click", "1");
    await valueIs("");
    let cleared = await app.eval(READ_FILTER);
    assert.deepEqual([cleared.kept, cleared.rule, cleared.clearButton], [ALL_CARDS, "", "none"]);

    await search("bob");
    await app.eval(`await corvelTestHooks.act.setSource("## Other\\n### Bob again\\n### Alice\\n");`);
    filtered = await app.eval(READ_FILTER);
    assert.deepEqual(filtered.kept, ["Bob again"], "a board drawn later is filtered at once");

    await focusSearch();
    await app.key("Escape");
    await valueIs("");
    cleared = await app.eval(READ_FILTER);
    assert.deepEqual([cleared.kept, cleared.rule, cleared.clearButton], [["Bob again", "Alice"], "", "none"]);
  });
});

const READ_STATUS = `
  const bar = document.getElementById("status_bar");
  return { text: bar.textContent, className: bar.className, color: getComputedStyle(bar).color };`;

// Records what the page writes to the console as errors, so a test can wait
// until a failure has been reported before looking at the status line.
const RECORD_CONSOLE_ERRORS = `
  if (!globalThis.consoleErrors) {
    globalThis.consoleErrors = [];
    const original = console.error.bind(console);
    console.error = (...args) => { consoleErrors.push(args.map(String).join(" ")); original(...args); };
  }
  consoleErrors.length = 0;`;

describe("the status line", () => {
  let desktop;
  let app;
  withApp((d, a) => ([desktop, app] = [d, a]));

  test("a message shows in the status line as info", async () => {
    // A page without tabs greets first.
    assert.deepEqual(await app.eval(READ_STATUS), { text: "Welcome to Corvel", className: "info", color: "rgb(51, 51, 51)" });
    await app.eval('corvelTestHooks.act.logStatusEvent("Card drag saved");');
    assert.deepEqual(await app.eval(READ_STATUS), { text: "Card drag saved", className: "info", color: "rgb(51, 51, 51)" });
  });

  test("two messages two seconds apart: the second shows until five seconds after it", async () => {
    // The check one second before the second message's deadline comes two
    // seconds after the first message's deadline, so a countdown that was
    // not restarted has hidden the line by then.
    const beforeDeadline = await app.eval(`
      const { logStatusEvent } = corvelTestHooks.act;
      const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      logStatusEvent("Loading /home/a.md");
      await sleep(2000);
      const second = performance.now();
      logStatusEvent("Loaded /home/a.md");
      await sleep(4000 - (performance.now() - second));
      const bar = document.getElementById("status_bar");
      return [bar.textContent, bar.className];`);
    assert.deepEqual(beforeDeadline, ["Loaded /home/a.md", "info"]);
    await app.waitFor(`
      const bar = document.getElementById("status_bar");
      return bar.className === "hidden" && getComputedStyle(bar).opacity === "0";`);
    assert.equal(await app.eval('return document.getElementById("status_bar").textContent;'), "Loaded /home/a.md");
  });

  test("an error object from a page task or a rejected promise shows in red", async () => {
    for (const [raise, message] of [
      ['setTimeout(() => { throw new Error("Task failed"); });', "Task failed"],
      ['Promise.reject(new Error("Read failed"));', "Read failed"],
    ]) {
      await app.eval('corvelTestHooks.act.logStatusEvent("Before");');
      await app.eval(raise);
      await app.waitFor(`return document.getElementById("status_bar").textContent === ${JSON.stringify(message)};`);
      assert.deepEqual(await app.eval(READ_STATUS), { text: message, className: "error", color: "rgb(176, 0, 32)" });
    }
  });

  test("plain string failures, missing reasons and failing log calls reach the console only", async () => {
    await app.eval(RECORD_CONSOLE_ERRORS);
    for (const [raise, reported] of [
      ['Promise.reject("failed to open file: No such file or directory (os error 2)");',
        "failed to open file: No such file or directory (os error 2)"],
      ["Promise.reject();", "An error happened"],
    ]) {
      await app.eval('corvelTestHooks.act.logStatusEvent("Before");');
      await app.eval(raise);
      await app.waitFor(`return consoleErrors.includes(${JSON.stringify(reported)});`);
      const shown = await app.eval(READ_STATUS);
      assert.equal(shown.text, "Before", raise);
      assert.notEqual(shown.className, "error");
    }

    // A log call that fails must not feed back into the status line, neither
    // with the shell's error string nor when the bridge itself fails: the
    // shell's answer to the log command is replaced by a refusal, then the
    // request fails as a load that never reaches the shell.
    try {
      for (const [failure, reported] of [
        [
          'return new Response(JSON.stringify("permission denied: plugin:log|log"), { status: 403, headers: { "Content-Type": "application/json" } });',
          "permission denied: plugin:log|log",
        ],
        ['throw new TypeError("Load failed");', "TypeError: Load failed"],
      ]) {
        await app.interceptCommand("plugin:log|log", failure);
        await app.eval(`
          consoleErrors.length = 0;
          corvelTestHooks.act.logStatusEvent("Content copied as markdown");`);
        await app.waitFor(`return consoleErrors.includes(${JSON.stringify(reported)});`);
        const shown = await app.eval(READ_STATUS);
        assert.equal(shown.text, "Content copied as markdown", failure);
        assert.notEqual(shown.className, "error", failure);
      }
    } finally {
      await app.interceptCommand("plugin:log|log", null);
    }
  });
});
