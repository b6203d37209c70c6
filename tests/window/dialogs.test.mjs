// The native dialogs in the real window: GTK message dialogs for confirm and
// message, the GTK file chooser for open and save, answered with real
// pointer clicks and keys, and the files picked in them becoming readable.
// Without a desktop portal on the private bus the native chooser is GTK's
// own dialog in our process, which the driver describes.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, launch, startDesktop, settledToplevel } from "./harness.mjs";

// Starts a dialog call in the page without waiting for it; `expression`
// sees the page's dialog module as `dialog`. Returns a handle for `answer`.
const startDialog = (app, expression) =>
  app.eval(`
    const outcomes = (globalThis.dialogOutcomes ??= []);
    const id = outcomes.length;
    outcomes.push(null);
    const dialog = corvelTestHooks.shell.dialog;
    Promise.resolve()
      .then(() => ${expression})
      .then(
        (value) => { outcomes[id] = { value: value === undefined ? "(no value)" : value }; },
        (error) => { outcomes[id] = { error: String(error) }; },
      );
    return id;`);
const answer = (app, id) => app.waitFor(`return globalThis.dialogOutcomes[${id}]`);
const stillWaiting = async (app, id) => (await app.eval(`return globalThis.dialogOutcomes[${id}]`)) === null;

// The first other window that satisfies `test`, once two descriptions in a
// row agree: GTK lays a dialog out over a few frames, and a click must land
// where things finally are.
const settled = settledToplevel;

const allGone = (app) => eventually(async () => (await app.toplevels()).length === 0, { what: "the dialogs to close" });
const buttonTexted = (dialog, text) => {
  const button = dialog.buttons.find((b) => b.text === text);
  assert.ok(button, `a button "${text}" in ${JSON.stringify(dialog.buttons.map((b) => b.text))}`);
  return button;
};
const buttonLabelled = (dialog, label) => {
  const button = dialog.buttons.find((b) => b.label === label);
  assert.ok(button, `a button ${label} in ${JSON.stringify(dialog.buttons.map((b) => b.label))}`);
  return button;
};
const labelTexts = (dialog) => dialog.labels.map(({ text, selectable }) => ({ text, selectable }));
const rowNamed = (dialog, name) => dialog.rows.find((row) => row.cells[0] === name);

// Warnings and criticals of GTK, GDK and GLib, as the log shows them.
const toolkitComplaints = (log) =>
  log.split("\n").filter((line) => /\]\[(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)\]\[(WARN|ERROR)\]/.test(line));

const read = (app, path) =>
  app.eval(`
    try { return { ok: true, value: await corvelTestHooks.shell.readTextFile(${JSON.stringify(path)}) }; }
    catch (error) { return { ok: false, error: String(error) }; }`);
const invokeRaw = (app, command, args) =>
  app.eval(`
    try { return { ok: true, value: await window.__CORVEL_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }
    catch (error) { return { ok: false, error: String(error) }; }`);

describe("dialogs in the real window", () => {
  let desktop;
  let app;
  let home;
  before(async () => {
    // Tall enough for GTK's file chooser, whose buttons sit at its bottom.
    desktop = await startDesktop({ width: 1600, height: 1200 });
    home = desktop.home;
    // Without animations the choosers' widgets stand still once drawn.
    mkdirSync(join(home, ".config", "gtk-3.0"), { recursive: true });
    writeFileSync(join(home, ".config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
    mkdirSync(join(home, "pick"));
    writeFileSync(join(home, "pick", "notes.txt"), "picked notes\n");
    writeFileSync(join(home, "pick", "plan.md"), "## Plan\n");
    writeFileSync(join(home, "pick", "secret.txt"), "not picked\n");
    mkdirSync(join(home, "folder", "sub"), { recursive: true });
    writeFileSync(join(home, "folder", "inner.txt"), "inner\n");
    writeFileSync(join(home, "folder", "sub", "deep.txt"), "deep\n");
    writeFileSync(join(home, "board.md"), "## Board\n");
    writeFileSync(join(home, "plan.mkd"), "## Plan\n");
    writeFileSync(join(home, "ideas.markdown"), "## Ideas\n");
    writeFileSync(join(home, "todo.txt"), "todo\n");
    // The program starts in the home folder, where the save chooser opens.
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  describe("message dialogs", () => {
    test("the delete confirmation shows its texts and buttons; Delete accepts, everything else refuses", async () => {
      const preview = "### Buy milk\n\nTwo litres, *organic*.\n";
      const ways = [
        ["clicking Delete", true, (dialog) => app.clickScreen(buttonTexted(dialog, "Delete"))],
        ["clicking Cancel", false, (dialog) => app.clickScreen(buttonTexted(dialog, "Cancel"))],
        ["pressing Escape", false, (dialog) => app.keyTo(dialog.xid, "Escape")],
        ["closing the window", false, (dialog) => app.closeWindow(dialog.xid)],
      ];
      for (const [way, accepted, act] of ways) {
        const id = await startDialog(
          app,
          `dialog.confirm(${JSON.stringify(preview)}, { title: "Delete card ?", kind: "warning", okLabel: "Delete" })`,
        );
        const dialog = await settled(app, (w) => w.title === "Delete card ?");
        assert.equal(dialog.modal, true, way);
        assert.equal(dialog.messageType, "warning", way);
        assert.deepEqual(
          labelTexts(dialog),
          [
            { text: "Delete card ?", selectable: true },
            { text: preview, selectable: true },
          ],
          way,
        );
        assert.deepEqual(
          dialog.buttons.map((b) => b.text),
          ["Delete", "Cancel"],
          way,
        );
        assert.equal(await stillWaiting(app, id), true, way);
        await act(dialog);
        assert.deepEqual(await answer(app, id), { value: accepted }, way);
        await allGone(app);
      }
    });

    test("the buttons, heading and icon follow the labels, title and kind given", async () => {
      const cases = [
        {
          call: 'dialog.confirm("Body", { title: "No labels" })',
          title: "No labels",
          buttons: ["Cancel", "OK"],
          stock: true,
          accept: "OK",
          type: "info",
          value: true,
        },
        {
          call: 'dialog.confirm("Body", { title: "Ok label only", okLabel: "Keep", kind: "ERROR" })',
          title: "Ok label only",
          buttons: ["Keep", "Cancel"],
          accept: "Keep",
          type: "error",
          value: true,
        },
        {
          call: 'dialog.confirm("Body", { title: "Cancel label only", cancelLabel: "Back", kind: "Warning" })',
          title: "Cancel label only",
          buttons: ["Ok", "Back"],
          accept: "Back",
          type: "warning",
          value: false,
        },
        {
          call: 'dialog.confirm("Body", "A string is the title")',
          title: "A string is the title",
          buttons: ["Cancel", "OK"],
          stock: true,
          accept: "Cancel",
          type: "info",
          value: false,
        },
        {
          call: 'dialog.message("Body")',
          title: "corvel",
          buttons: ["OK"],
          stock: true,
          accept: "OK",
          type: "info",
          value: "(no value)",
        },
        {
          // An underscore is shown, not taken as a mnemonic.
          call: 'dialog.message("Body", { okLabel: "Save_as", kind: "question" })',
          title: "corvel",
          buttons: ["Save_as"],
          accept: "Save_as",
          type: "info",
          value: "(no value)",
        },
      ];
      for (const c of cases) {
        const id = await startDialog(app, c.call);
        const dialog = await settled(app, (w) => w.title === c.title, c.title);
        assert.equal(dialog.messageType, c.type, c.call);
        assert.deepEqual(labelTexts(dialog), [
          { text: c.title, selectable: true },
          { text: "Body", selectable: true },
        ]);
        assert.deepEqual(
          dialog.buttons.map((b) => b.text),
          c.buttons,
          c.call,
        );
        // GTK's stock buttons carry its own mnemonic labels.
        if (c.stock) assert.deepEqual(dialog.buttons.map((b) => b.label), c.buttons.map((text) => `_${text}`), c.call);
        await app.clickScreen(buttonTexted(dialog, c.accept));
        assert.deepEqual(await answer(app, id), { value: c.value }, c.call);
        await allGone(app);
      }
    });

    test("the page keeps running while a message dialog is open", async () => {
      const id = await startDialog(app, 'dialog.message("Still here?", { title: "Busy" })');
      const dialog = await settled(app, (w) => w.title === "Busy");
      // A frame is drawn, a timer fires and a shell call is answered.
      assert.equal(
        await app.eval(`
          await new Promise((resolve) => requestAnimationFrame(resolve));
          await new Promise((resolve) => setTimeout(resolve, 0));
          return await corvelTestHooks.shell.readTextFile(${JSON.stringify(join(home, "board.md"))});`),
        "## Board\n",
      );
      assert.equal(await stillWaiting(app, id), true);
      await app.keyTo(dialog.xid, "Escape");
      assert.deepEqual(await answer(app, id), { value: "(no value)" });
      await allGone(app);
    });

    test("a NUL in the title or message is shown as U+FFFD and the program carries on", async () => {
      const id = await startDialog(app, 'dialog.confirm("before\\u0000after", { title: "head\\u0000line" })');
      const dialog = await settled(app, (w) => w.title === "head\ufffdline");
      assert.deepEqual(labelTexts(dialog), [
        { text: "head\ufffdline", selectable: true },
        { text: "before\ufffdafter", selectable: true },
      ]);
      await app.clickScreen(buttonTexted(dialog, "OK"));
      assert.deepEqual(await answer(app, id), { value: true });
      await allGone(app);
      assert.equal(app.proc.exitCode, null);
      assert.equal(await app.eval("return 6 * 7"), 42);
    });
  });

  test("malformed arguments are refused as argument errors, and no dialog opens", async () => {
    const cases = [
      ["plugin:dialog|confirm", {}, "invalid args `message` for command `confirm`: command confirm missing required key message"],
      ["plugin:dialog|confirm", { message: 5 }, "invalid args `message` for command `confirm`: invalid type: integer `5`, expected a string"],
      ["plugin:dialog|message", { message: "m", kind: true }, "invalid args `kind` for command `message`: invalid type: boolean `true`, expected a string"],
      ["plugin:dialog|open", {}, "invalid args `options` for command `open`: command open missing required key options"],
      ["plugin:dialog|open", { options: "x" }, 'invalid args `options` for command `open`: invalid type: string "x", expected a map'],
      ["plugin:dialog|open", { options: { title: 5 } }, "invalid args `options` for command `open`: invalid type: integer `5`, expected a string"],
      ["plugin:dialog|open", { options: { multiple: "yes" } }, 'invalid args `options` for command `open`: invalid type: string "yes", expected a boolean'],
      ["plugin:dialog|save", { options: { filters: [{ extensions: ["md"] }] } }, "invalid args `options` for command `save`: missing field `name`"],
      ["plugin:dialog|save", { options: { filters: [{ name: "n", extensions: "md" }] } }, 'invalid args `options` for command `save`: invalid type: string "md", expected a sequence of strings'],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await invokeRaw(app, command, args), { ok: false, error }, JSON.stringify(args));
    }
    assert.deepEqual(await app.toplevels(), []);
  });

  describe("file choosers", () => {
    test("open with multiple: two files picked in the list are answered and readable; the one left is not", async () => {
      const pick = join(home, "pick");
      assert.deepEqual(await read(app, join(pick, "notes.txt")), { ok: false, error: `forbidden path: ${join(pick, "notes.txt")}` });

      // What the page sends to open files.
      const id = await startDialog(app, "dialog.open({ multiple: true, directory: false })");
      let chooser = await settled(app, (w) => w.title === "Open File");
      assert.equal(chooser.modal, false);
      assert.deepEqual(chooser.chooser, {
        action: "open",
        folder: chooser.chooser.folder,
        filter: null,
        filters: [],
        selectMultiple: true,
        overwriteConfirmation: false,
      });
      assert.deepEqual(
        chooser.buttons.filter((b) => b.label !== null).map((b) => b.label),
        ["_Cancel", "_Open"],
      );

      await app.clickScreen(chooser.labels.find((l) => l.text === "Home"));
      chooser = await settled(app, (w) => w.title === "Open File" && w.chooser.folder === home && !!rowNamed(w, "pick"));
      await app.clickScreen(rowNamed(chooser, "pick"), { repeat: 2 });
      chooser = await settled(app, (w) => w.title === "Open File" && w.chooser.folder === pick && w.rows.length === 3);
      await app.clickScreen(rowNamed(chooser, "notes.txt"));
      await app.clickScreen(rowNamed(chooser, "plan.md"), { keys: ["ctrl"], window: chooser.xid });
      chooser = await settled(
        app,
        (w) => w.title === "Open File" && w.rows.map((r) => r.selected).join() === "true,true,false",
        "two files selected",
      );
      assert.equal(await stillWaiting(app, id), true);
      await app.clickScreen(buttonLabelled(chooser, "_Open"));

      assert.deepEqual(await answer(app, id), { value: [join(pick, "notes.txt"), join(pick, "plan.md")] });
      await allGone(app);
      assert.deepEqual(await read(app, join(pick, "notes.txt")), { ok: true, value: "picked notes\n" });
      assert.deepEqual(await read(app, join(pick, "secret.txt")), { ok: false, error: `forbidden path: ${join(pick, "secret.txt")}` });
    });

    test("a start path that names a file opens its folder with the file selected; open answers one string", async () => {
      const pick = join(home, "pick");
      const id = await startDialog(app, `dialog.open({ title: "Pick one", defaultPath: ${JSON.stringify(join(pick, "plan.md"))} })`);
      const chooser = await settled(app, (w) => w.title === "Pick one" && w.rows.length === 3);
      assert.equal(chooser.chooser.folder, pick);
      assert.equal(chooser.chooser.selectMultiple, false);
      assert.deepEqual(
        chooser.rows.filter((r) => r.selected).map((r) => r.cells[0]),
        ["plan.md"],
      );
      await app.clickScreen(buttonLabelled(chooser, "_Open"));
      assert.deepEqual(await answer(app, id), { value: join(pick, "plan.md") });
      await allGone(app);
    });

    test("cancelling a chooser answers null and grants nothing", async () => {
      const untouched = join(home, "new-name.txt");
      const ways = [
        ["Escape", "dialog.open({ multiple: true })", "Open File", (chooser) => app.keyTo(chooser.xid, "Escape")],
        ["the Cancel button", `dialog.save({ defaultPath: ${JSON.stringify(untouched)} })`, "Save File", (chooser) => app.clickScreen(buttonLabelled(chooser, "_Cancel"))],
        ["closing the window", "dialog.open({})", "Open File", (chooser) => app.closeWindow(chooser.xid)],
      ];
      for (const [way, call, title, act] of ways) {
        const id = await startDialog(app, call);
        const chooser = await settled(app, (w) => w.title === title, title);
        if (title === "Save File") {
          // A start path naming a file that does not exist proposes its name.
          assert.equal(chooser.chooser.folder, home);
          assert.deepEqual(chooser.entries.map((e) => e.text), ["new-name.txt"]);
        }
        await act(chooser);
        assert.deepEqual(await answer(app, id), { value: null }, way);
        await allGone(app);
      }
      assert.deepEqual(
        await app.eval(`
          try { await corvelTestHooks.shell.writeTextFile(${JSON.stringify(untouched)}, "x"); return "written"; }
          catch (error) { return String(error); }`),
        `forbidden path: ${untouched}`,
      );
    });

    test("the save chooser for a copy lists only Markdown files and answers a typed name as typed", async () => {
      // What the page sends to save a copy: the names of the Markdown type.
      const id = await startDialog(app, 'dialog.save({ filters: [{ name: "Save a copy", extensions: ["md", "mkd", "markdown"] }] })');
      let chooser = await settled(app, (w) => w.title === "Save File");
      assert.deepEqual(chooser.chooser, {
        action: "save",
        folder: home,
        filter: "Save a copy",
        filters: ["Save a copy"],
        selectMultiple: false,
        overwriteConfirmation: true,
      });
      assert.deepEqual(chooser.combos.map((c) => c.text), ["Save a copy"]);
      assert.deepEqual(chooser.rows.map((r) => r.cells[0]).sort(), ["board.md", "folder", "ideas.markdown", "pick", "plan.mkd"]);

      await app.typeTo(chooser.xid, "copy");
      chooser = await settled(
        app,
        (w) => w.title === "Save File" && w.entries[0]?.text === "copy" && buttonLabelled(w, "_Save").sensitive,
        "the typed name",
      );
      await app.clickScreen(buttonLabelled(chooser, "_Save"));
      const copy = join(home, "copy");
      assert.deepEqual(await answer(app, id), { value: copy });
      await allGone(app);
      // The chosen path is writable although it is no Markdown file.
      assert.equal(await app.eval(`await corvelTestHooks.shell.writeTextFile(${JSON.stringify(copy)}, "## Copy\\n"); return true;`), true);
      assert.equal(readFileSync(copy, "utf8"), "## Copy\n");
    });

    test("choosing an existing file in the save chooser asks GTK's replace question first", async () => {
      const board = join(home, "board.md");
      const id = await startDialog(
        app,
        `dialog.save({ filters: [{ name: "Save a copy", extensions: ["md"] }], defaultPath: ${JSON.stringify(board)} })`,
      );
      const chooser = await settled(
        app,
        (w) => w.title === "Save File" && w.entries[0]?.text === "board.md" && buttonLabelled(w, "_Save").sensitive,
      );
      assert.deepEqual(
        chooser.rows.filter((r) => r.selected).map((r) => r.cells[0]),
        ["board.md"],
      );
      await app.clickScreen(buttonLabelled(chooser, "_Save"));

      const question = await settled(app, (w) => w.transientFor === "Save File", "the replace question");
      assert.equal(question.modal, true);
      assert.ok(
        question.labels.some((l) => l.text.includes("“board.md” already exists")),
        JSON.stringify(question.labels),
      );
      assert.equal(await stillWaiting(app, id), true);
      await app.clickScreen(buttonLabelled(question, "_Replace"));
      assert.deepEqual(await answer(app, id), { value: board });
      await allGone(app);
      // The chooser only names the file; writing is the page's business.
      assert.equal(readFileSync(board, "utf8"), "## Board\n");
    });

    test("a chosen folder grants what is directly inside it, or everything below it when recursive", async () => {
      const folder = join(home, "folder");
      const inner = join(folder, "inner.txt");
      const deep = join(folder, "sub", "deep.txt");
      const phases = [
        { recursive: false, readable: [inner], forbidden: [deep] },
        { recursive: true, readable: [inner, deep], forbidden: [] },
      ];
      for (const { recursive, readable, forbidden } of phases) {
        const id = await startDialog(
          app,
          `dialog.open({ directory: true, recursive: ${recursive}, defaultPath: ${JSON.stringify(home)} })`,
        );
        let chooser = await settled(app, (w) => w.title === "Select Folder" && !!rowNamed(w, "folder"));
        assert.equal(chooser.chooser.action, "select-folder");
        await app.clickScreen(rowNamed(chooser, "folder"));
        chooser = await settled(app, (w) => w.title === "Select Folder" && rowNamed(w, "folder").selected, "the folder selected");
        await app.clickScreen(buttonLabelled(chooser, "_Open"));
        assert.deepEqual(await answer(app, id), { value: folder });
        await allGone(app);
        for (const path of readable) assert.equal((await read(app, path)).ok, true, `${path}, recursive ${recursive}`);
        for (const path of forbidden) assert.deepEqual(await read(app, path), { ok: false, error: `forbidden path: ${path}` });
      }
    });

    test("what was picked stays readable for the rest of the run, and only for that run", async () => {
      const notes = join(home, "pick", "notes.txt");
      assert.deepEqual(await read(app, notes), { ok: true, value: "picked notes\n" });
      // Every dialog of this run was made, answered and released without a
      // complaint from GTK or GLib.
      assert.deepEqual(toolkitComplaints(app.stdout), []);
      await app.kill();
      app = await launch(desktop);
      assert.deepEqual(await read(app, notes), { ok: false, error: `forbidden path: ${notes}` });
    });

    // Under LeakSanitizer this exit would report GLib's first quark table,
    // which GLib drops on purpose once the file chooser's quarks outgrow it
    // (16384 bytes from a library constructor, out of our reach).
    const quarkLeak = process.env.CORVEL_SANITIZED ? "GLib's own quark table is reported at this exit" : false;
    test("closing the main window while a chooser is open ends the program normally", { skip: quarkLeak }, async () => {
      await startDialog(app, "dialog.open({ multiple: true })");
      await settled(app, (w) => w.title === "Open File");
      await app.requestClose();
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      assert.deepEqual(toolkitComplaints(app.stdout), []);
    });
  });
});
