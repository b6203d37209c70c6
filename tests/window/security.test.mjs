// Only the page reaches the shell, and only for what its permission list
// and file-access scope allow, in the real window: commands outside the list,
// calls with a wrong key, paths that try to leave the scope, links and file
// URIs dropped from another program, and markup inside a board.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dragPointer, eventually, launch, startDesktop, startDragSource } from "./harness.mjs";

const call = (app, command, args = {}) =>
  app.eval(`
    try {
      return { ok: true, value: await window.__CORVEL_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error) };
    }`);

const SECRET = "top secret 4f9c";

describe("what the page may reach", () => {
  let desktop;
  let app;
  let dir;
  let outside;
  let logFile;
  before(async () => {
    desktop = await startDesktop();
    dir = join(desktop.home, "boards");
    outside = join(desktop.home, "private");
    for (const d of [dir, outside, join(dir, ".hidden"), join(dir, "sub")]) mkdirSync(d, { recursive: true });
    writeFileSync(join(outside, "secret.txt"), SECRET + "\n");
    writeFileSync(join(dir, ".hidden", "h.md"), SECRET + "\n");
    writeFileSync(join(dir, ".dot.md"), SECRET + "\n");
    writeFileSync(join(dir, "plan.md"), "## Plan\n\n");
    writeFileSync(join(dir, "PLAN2.MD"), "## Upper\n\n");
    writeFileSync(join(dir, "notes.md.txt"), SECRET + "\n");
    writeFileSync(join(dir, "notes.mdx"), SECRET + "\n");
    symlinkSync(join(outside, "secret.txt"), join(dir, "out.md"));
    symlinkSync("out.md", join(dir, "chain.md"));
    symlinkSync(join(dir, ".hidden"), join(dir, "shown"));
    symlinkSync(outside, join(dir, "sub", "private.md"));
    logFile = join(desktop.env.XDG_DATA_HOME, "app.corvel.Corvel", "logs", "corvel.log");
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  test("every command outside the permission list is refused with its name", async () => {
    const refused = [
      "plugin:fs|remove", "plugin:fs|read_file", "plugin:fs|write_file", "plugin:fs|read_dir", "plugin:fs|mkdir",
      "plugin:fs|rename", "plugin:fs|copy_file", "plugin:fs|exists", "plugin:fs|stat", "plugin:fs|lstat",
      "plugin:fs|truncate", "plugin:fs|open", "plugin:fs|create", "plugin:fs|read_text_file_lines",
      "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|open", "plugin:http|fetch",
      "plugin:process|kill", "plugin:dialog|ask", "plugin:clipboard-manager|read_image",
      "plugin:clipboard-manager|write_html", "plugin:clipboard-manager|clear", "plugin:opener|open_path",
      "plugin:window|close", "plugin:window|destroy", "plugin:window|set_size", "plugin:window|hide",
      "plugin:window|set_always_on_top", "plugin:window|start_dragging", "plugin:webview|create_webview_window",
      "plugin:webview|print", "plugin:app|app_hide", "plugin:notification|notify", "plugin:os|platform",
      "plugin:updater|check", "plugin:global-shortcut|register", "plugin:window-state|restore",
      // Near misses of granted names: case, spacing, extra parts.
      "plugin:FS|read_text_file", "plugin:fs|Read_Text_File", "plugin:fs|read_text_file ", " plugin:fs|read_text_file",
      "plugin:fs|read_text_file|x", "plugin:fs|", "fs|read_text_file", "plugin:fs/read_text_file",
      "plugin:log|log\n", "plugin:fs|read-text-file", "",
    ];
    for (const name of refused) {
      assert.deepEqual(
        await call(app, name, { path: join(dir, "plan.md") }),
        { ok: false, error: `Command ${name} not allowed by ACL` },
        JSON.stringify(name),
      );
    }
  });

  test("a wrong or missing key gets no answer, runs nothing, and is not printed", async () => {
    const key = await app.eval(`
      let seen;
      const realFetch = window.fetch;
      window.fetch = (url, init) => { seen = init.headers["Corvel-Invoke-Key"]; return realFetch(url, init); };
      await window.__CORVEL_IPC__.invoke("plugin:log|log", { level: 3, message: "right key" });
      window.fetch = realFetch;
      return seen;`);
    const wrong = [
      key.slice(0, 19) + (key[19] === "a" ? "b" : "a"),
      key + "x",
      key.slice(0, 19),
      key.toUpperCase() === key ? key.toLowerCase() : key.toUpperCase(),
      "0".repeat(20),
    ].filter((k) => k !== key);
    const outcome = await app.eval(`
      const results = [];
      for (const key of ${JSON.stringify(wrong)}.concat([null])) {
        const headers = { "Content-Type": "application/json" };
        if (key !== null) headers["Corvel-Invoke-Key"] = key;
        const message = "wrong key " + results.length;
        const answer = fetch("corvel://localhost/ipc/plugin%3Alog%7Clog", { method: "POST", headers, body: JSON.stringify({ level: 3, message }) })
          .then((r) => "answered " + r.status, () => "no answer");
        results.push(await answer);
      }
      return results;`);
    assert.deepEqual(outcome, Array(wrong.length + 1).fill("no answer"));
    await app.eval('await window.__CORVEL_IPC__.invoke("plugin:log|log", { level: 3, message: "after the wrong keys" });');
    const log = await eventually(() => {
      const text = readFileSync(logFile, "utf8");
      return text.includes("after the wrong keys") && text;
    });
    assert.ok(!log.includes("wrong key "), "a call with a wrong key ran");
    const refusals = app.stderr.split("\n").filter((line) => line.includes("IPC call refused: the invoke key does not match"));
    assert.ok(refusals.length >= wrong.length + 1, app.stderr);
    for (const k of [key, ...wrong.filter((w) => w.trim().length >= 19)]) {
      for (const output of [app.stdout, app.stderr, log]) assert.ok(!output.includes(k.trim()), `a key was printed: ${k}`);
    }
  });

  test("paths that leave the scope through links, hidden folders, case or NUL are refused for reading, writing and watching", async () => {
    const p = (rel) => join(dir, rel);
    const forbidden = (path) => `forbidden path: ${path}`;
    const readArg = (reason) => `invalid args \`path\` for command \`read_text_file\`: ${reason}`;
    const unsafe = "Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`";
    // [path, read answer, write answer]
    const cases = [
      [p("out.md"), forbidden(p("out.md")), forbidden(p("out.md"))],
      [p("chain.md"), forbidden(p("chain.md")), forbidden(p("chain.md"))],
      [p("shown/h.md"), forbidden(p("shown/h.md")), forbidden(p("shown/h.md"))],
      [p("sub/private.md/secret.txt"), forbidden(p("sub/private.md/secret.txt")), forbidden(p("sub/private.md/secret.txt"))],
      [p(".hidden/h.md"), forbidden(p(".hidden/h.md")), forbidden(p(".hidden/h.md"))],
      [p(".dot.md"), forbidden(p(".dot.md")), forbidden(p(".dot.md"))],
      [p("notes.md.txt"), forbidden(p("notes.md.txt")), forbidden(p("notes.md.txt"))],
      [p("notes.mdx"), forbidden(p("notes.mdx")), forbidden(p("notes.mdx"))],
      [p("notes.\uff4d\uff44"), forbidden(p("notes.\uff4d\uff44")), forbidden(p("notes.\uff4d\uff44"))],
      [`${dir}/../private/x.md`, readArg(unsafe), unsafe],
      [`${dir}/sub/../../private/secret.txt`, readArg(unsafe), unsafe],
      [join(outside, "secret.txt") + "\u0000.md", forbidden(join(outside, "secret.txt") + "\u0000.md"), "path is not a valid UTF-8"],
      [join(outside, "none.txt") + "\u0000.md", forbidden(join(outside, "none.txt") + "\u0000.md"), "path is not a valid UTF-8"],
    ];
    for (const [path, readError, writeError] of cases) {
      assert.deepEqual(await call(app, "plugin:fs|read_text_file", { path }), { ok: false, error: readError }, `read ${JSON.stringify(path)}`);
      const written = await app.eval(`
        try { await corvelTestHooks.shell.writeTextFile(${JSON.stringify(path)}, "written"); return "written"; }
        catch (error) { return String(error); }`);
      assert.equal(written, writeError, `write ${JSON.stringify(path)}`);
      const watched = await app.eval(`
        try { const stop = await corvelTestHooks.shell.watch(${JSON.stringify(path)}, () => {}); stop(); return "watched"; }
        catch (error) { return String(error); }`);
      assert.notEqual(watched, "watched", `watch ${JSON.stringify(path)}`);
    }
    // Case is no trick: these are Markdown files, as the pattern says.
    for (const path of [p("PLAN2.MD"), p("plan.md"), p("./sub/../plan.md".replace("/sub/..", ""))]) {
      assert.equal((await call(app, "plugin:fs|read_text_file", { path })).ok, true, path);
    }
    // Nothing outside was touched or created.
    assert.equal(readFileSync(join(outside, "secret.txt"), "utf8"), SECRET + "\n");
    assert.equal(readFileSync(p(".hidden/h.md"), "utf8"), SECRET + "\n");
    assert.throws(() => readFileSync(join(outside, "none.txt")));
  });

  test("a link or file URIs dropped from another program open nothing outside the scope and never navigate", async () => {
    await app.eval(`
      globalThis.drops = [];
      await corvelTestHooks.shell.listen(corvelTestHooks.shell.DRAG_DROP_EVENT, (event) => globalThis.drops.push(event.payload.paths));`);
    const { x, y } = await app.window();
    const dropAt = { x: x + 500, y: y + 400 };
    // [URIs offered, whether a file drop reaches the page]
    const drags = [
      [["https://example.com/page.md"], false],
      [["javascript:alert(1)", "data:text/html,<script>parent.pwned=1</script>"], false],
      [["file://" + encodeURI(join(outside, "secret.txt"))], true],
      [["file://" + encodeURI(join(dir, ".hidden", "h.md")), "file://" + encodeURI(join(dir, "out.md"))], true],
      [["file://" + encodeURI(dir) + "/../private/secret.txt"], true],
      // Escaped NULs and slashes make no file name at all.
      [["file://" + encodeURI(join(outside, "secret.txt")) + "%00.md"], false],
      [["file://" + encodeURI(dir) + "/..%2Fprivate%2Fsecret.txt"], false],
    ];
    let expectedDrops = 0;
    for (const [list, dropped] of drags) {
      const source = await startDragSource(desktop, list);
      await dragPointer(desktop, source.center, dropAt, { app });
      if (dropped) {
        expectedDrops++;
        await app.waitFor(`return globalThis.drops.length === ${expectedDrops};`);
      }
      // The source must live until the window has its data: until the drag
      // has ended for it.
      await eventually(() => source.ended > 0, { what: "the drag to end" });
      source.close();
      assert.equal(await app.eval("return globalThis.drops.length;"), expectedDrops, list.join(" "));
      assert.equal(await app.eval("return location.href;"), "corvel://localhost/index.html", list.join(" "));
    }
    const page = await app.eval(`return {
      pwned: globalThis.pwned ?? null,
      body: document.documentElement.outerHTML,
      source: corvelTestHooks.query.source(),
      drops: globalThis.drops,
    };`);
    assert.equal(page.pwned, null);
    assert.ok(!page.source.includes(SECRET), "the page read a file outside the scope");
    assert.ok(!page.body.includes(SECRET), "the page shows a file outside the scope");
    assert.ok(page.drops.flat().every((path) => path.startsWith("/")), JSON.stringify(page.drops));
    assert.equal(readFileSync(join(outside, "secret.txt"), "utf8"), SECRET + "\n");
    assert.equal(app.proc.exitCode, null);
  });

  test("markup in a board is shown as text and runs nothing", async () => {
    const file = join(dir, "markup.md");
    const evil = '<img src=x onerror="parent.pwned=1">';
    writeFileSync(
      file,
      `# ${evil}\n\n## <script>parent.pwned=2</script>\n\n### ${evil}\n\n<iframe src="javascript:parent.pwned=3"></iframe>\n\n### [link](javascript:parent.pwned=4)\n\n`,
    );
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.fileOpened(file);
    await app.eval(`corvelTestHooks.act.openEditCardModal(document.querySelector("#board .card"));`);
    // Two frames on, the board and the editor have been drawn.
    const page = await app.eval(`
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return {
      pwned: globalThis.pwned ?? null,
      images: document.querySelectorAll("img").length,
      scripts: [...document.querySelectorAll("#board script, #tabs script")].length,
      frames: document.querySelectorAll("iframe").length,
      card: document.querySelector("#board .card").textContent,
      tab: document.querySelector("#tabs .active .tabName")?.textContent,
    };`);
    assert.deepEqual(page, { pwned: null, images: 0, scripts: 0, frames: 0, card: evil, tab: evil });
    assert.equal((await app.window()).title, `${evil} - Corvel`);
    await app.key("Escape");
  });

  test("the invoke key appears nowhere in the log or on standard output after all of this", async () => {
    const key = await app.eval(`
      let seen;
      const realFetch = window.fetch;
      window.fetch = (url, init) => { seen = init.headers["Corvel-Invoke-Key"]; return realFetch(url, init); };
      await window.__CORVEL_IPC__.invoke("plugin:log|log", { level: 5, message: "last probe" });
      window.fetch = realFetch;
      return seen;`);
    const log = await eventually(() => {
      const text = readFileSync(logFile, "utf8");
      return text.includes("last probe") && text;
    });
    for (const output of [app.stdout, app.stderr, log]) assert.ok(!output.includes(key), "the key was printed");
    // Nor does the page show it.
    assert.equal(await app.eval(`return document.documentElement.outerHTML.includes(${JSON.stringify(key)});`), false);
  });
});
