// The page talking to the shell in the real window: the permission list and
// its refusal texts, text files on disk, the log command, the window title,
// file drops from another X client, and that nothing but the page itself
// reaches the shell.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dragPointer, eventually, launch, startDesktop, startDragSource, withApp } from "./harness.mjs";

// Runs `invoke` in the page and reports its outcome as data.
const call = (app, command, args = {}) =>
  app.eval(`
    try {
      return { ok: true, value: await window.__CORVEL_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error) };
    }`);

const shellCall = (app, expression) =>
  app.eval(`
    const shell = corvelTestHooks.shell;
    try {
      return { ok: true, value: await (${expression}) };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error) };
    }`);

describe("the bridge in the real window", () => {
  let desktop;
  let app;
  let files;
  before(async () => {
    desktop = await startDesktop();
    files = join(desktop.home, "boards");
    mkdirSync(files, { recursive: true });
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  test("refusals name the command the way the page sees them", async () => {
    const cases = [
      ["plugin:fs|remove", {}, "Command plugin:fs|remove not allowed by ACL"],
      ["plugin:shell|execute", {}, "Command plugin:shell|execute not allowed by ACL"],
      ["plugin:window|title", {}, "Command plugin:window|title not found"],
      ["plugin:fs|read_text_file", {}, "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"],
      ["plugin:fs|read_text_file", { path: 5 }, "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string"],
      ["plugin:log|log", { level: 7, message: "x" }, "invalid args `level` for command `log`: invalid value: integer `7`, expected a level from 1 (trace) to 5 (error)"],
      ["plugin:log|log", { level: 2 }, "invalid args `message` for command `log`: command log missing required key message"],
      ["plugin:event|listen", { event: "bad name!", target: { kind: "Any" }, handler: 1 }, "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."],
      ["plugin:window|set_title", { label: "other", value: "x" }, "window not found"],
    ];
    for (const [command, args, expected] of cases) {
      assert.deepEqual(await call(app, command, args), { ok: false, error: expected }, command);
    }
    // A command that takes named arguments but is sent bytes.
    const bytes = await app.eval(`
      try { await window.__CORVEL_IPC__.invoke("plugin:fs|read_text_file", new Uint8Array([1, 2])); return "answered"; }
      catch (error) { return error; }`);
    assert.equal(
      bytes,
      "invalid args `path` for command `read_text_file`: command read_text_file expected a value for key path but the IPC call used a bytes payload",
    );
  });

  test("a refusal's code and particulars reach the callers that ask for them, and only them", async () => {
    const outside = join(files, "été \"quoted\" \\ notes.txt");
    const board = join(files, "the file changed on disk since it was read: x.md");
    writeFileSync(board, "## Theirs\n");
    // Each call as data: the text alone, or the refusal's parts.
    const refused = (expression) =>
      app.eval(`
        try { await (${expression}); return "answered"; }
        catch (error) {
          if (typeof error === "string") return { text: error };
          if (!(error instanceof window.__CORVEL_IPC__.Refusal)) return { other: String(error) };
          return { message: error.message, code: error.code, data: error.data };
        }`);
    const write = (path, options) =>
      `window.__CORVEL_IPC__.invoke("plugin:fs|write_text_file", new Uint8Array([35]), ${JSON.stringify({
        ...options,
        headers: { path: encodeURIComponent(path) },
      })})`;
    assert.deepEqual(await refused(write(outside, { refusal: true })), {
      message: `forbidden path: ${outside}`,
      code: "forbidden-path",
      data: { path: outside },
    });
    assert.deepEqual(await refused(write(outside, {})), { text: `forbidden path: ${outside}` });
    const missing = join(files, "nowhere", "x.md");
    assert.deepEqual(await refused(write(missing, { refusal: true })), {
      message: `failed to open file at path: ${missing} with error: No such file or directory (os error 2)`,
      code: null,
      data: {},
    });
    // The page's save: a base the file no longer holds is the one refusal
    // it acts on, whatever the file is called; any other stays the text.
    assert.deepEqual(await refused(`corvelTestHooks.shell.writeTextFile(${JSON.stringify(board)}, "## Ours\\n", { base: "## Old\\n" })`), {
      message: `the file changed on disk since it was read: ${board}`,
      code: "changed-on-disk",
      data: { path: board },
    });
    assert.equal(readFileSync(board, "utf8"), "## Theirs\n");
    assert.deepEqual(await refused(`corvelTestHooks.shell.writeTextFile(${JSON.stringify(outside)}, "x")`), {
      text: `forbidden path: ${outside}`,
    });
  });

  test("set_title shows in the window's title bar", async () => {
    assert.deepEqual(await shellCall(app, 'shell.setTitle("todo.md - Corvel")'), { ok: true });
    assert.equal((await app.window()).title, "todo.md - Corvel");
  });

  test("reading text files: empty, byte-order mark, invalid UTF-8, CRLF kept", async () => {
    const cases = [
      ["empty.md", Buffer.alloc(0), ""],
      ["bom.md", Buffer.from("\ufeff## A\n", "utf8"), "## A\n"],
      ["bad.md", Buffer.from([0x23, 0x20, 0xff, 0x41, 0xc3, 0x0a]), "# \ufffdA\ufffd\n"],
      ["crlf.md", Buffer.from("## A\r\n\r\n### b\r\n"), "## A\r\n\r\n### b\r\n"],
      ["Board.MD", Buffer.from("# Upper\n"), "# Upper\n"],
    ];
    for (const [name, bytes, text] of cases) {
      writeFileSync(join(files, name), bytes);
      assert.deepEqual(await shellCall(app, `shell.readTextFile(${JSON.stringify(join(files, name))})`), { ok: true, value: text }, name);
    }
  });

  test("reading outside the scope or through '..' is refused; OS errors are named", async () => {
    mkdirSync(join(files, ".hidden"), { recursive: true });
    mkdirSync(join(files, "dir.md"), { recursive: true });
    writeFileSync(join(files, ".hidden", "b.md"), "x");
    writeFileSync(join(files, "notes.txt"), "x");
    const read = (path) => shellCall(app, `shell.readTextFile(${JSON.stringify(path)})`);
    const cases = [
      [join(files, "notes.txt"), `forbidden path: ${join(files, "notes.txt")}`],
      [join(files, ".hidden", "b.md"), `forbidden path: ${join(files, ".hidden", "b.md")}`],
      [`${files}/../boards/empty.md`, "invalid args `path` for command `read_text_file`: Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`"],
      [join(files, "missing.md"), `failed to open file at path: ${join(files, "missing.md")} with error: No such file or directory (os error 2)`],
      [join(files, "dir.md"), `failed to read file as text at path: ${join(files, "dir.md")} with error: Is a directory (os error 21)`],
    ];
    for (const [path, error] of cases) assert.deepEqual(await read(path), { ok: false, error }, path);
  });

  test("writing: a multi-megabyte text byte for byte, shorter over longer, a new file, a missing folder", async () => {
    const big = join(files, "big.md");
    await app.eval(`
      const line = "### Card 🟩 ünïcödé \\r\\n";
      let text = "";
      while (text.length < 3_000_000) text += line + text.length + "\\n";
      globalThis.bigText = text;
      await corvelTestHooks.shell.writeTextFile(${JSON.stringify(big)}, text);`);
    const expected = await app.eval("return globalThis.bigText;");
    assert.ok(readFileSync(big).equals(Buffer.from(expected, "utf8")));
    assert.equal(await app.eval(`return (await corvelTestHooks.shell.readTextFile(${JSON.stringify(big)})) === globalThis.bigText;`), true);

    assert.deepEqual(await shellCall(app, `shell.writeTextFile(${JSON.stringify(big)}, "short\\n")`), { ok: true });
    assert.equal(readFileSync(big, "utf8"), "short\n");

    const fresh = join(files, "fresh.md");
    await shellCall(app, `shell.writeTextFile(${JSON.stringify(fresh)}, "## New")`);
    assert.equal(readFileSync(fresh, "utf8"), "## New");
    assert.equal(statSync(fresh).mode & 0o777, 0o666 & ~process.umask());

    const missing = join(files, "nowhere", "x.md");
    assert.deepEqual(await shellCall(app, `shell.writeTextFile(${JSON.stringify(missing)}, "x")`), {
      ok: false,
      error: `failed to open file at path: ${missing} with error: No such file or directory (os error 2)`,
    });
    assert.deepEqual(await shellCall(app, `shell.writeTextFile(${JSON.stringify(join(files, "w.txt"))}, "x")`), {
      ok: false,
      error: `forbidden path: ${join(files, "w.txt")}`,
    });
    assert.deepEqual(await shellCall(app, `shell.writeTextFile(${JSON.stringify(files + "/../boards/x.md")}, "x")`), {
      ok: false,
      error: "Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`",
    });
    // A lone surrogate is written as U+FFFD.
    await shellCall(app, `shell.writeTextFile(${JSON.stringify(fresh)}, "a\\ud800b")`);
    assert.equal(readFileSync(fresh, "utf8"), "a\ufffdb");
  });

  test("a save that does not fit on the disk fails and leaves the old text whole", async (t) => {
    const mount = join(desktop.dir, "small");
    mkdirSync(mount, { recursive: true });
    try {
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=256k", "tmpfs", mount], { stdio: "ignore" });
    } catch {
      t.skip("a small file system cannot be mounted here");
      return;
    }
    try {
      const file = join(mount, "board.md");
      const old = "## Old\n\n" + "### card\n\n".repeat(2000);
      writeFileSync(file, old);
      const filler = join(mount, "filler");
      try {
        writeFileSync(filler, Buffer.alloc(1024 * 1024, 1));
      } catch {
        // full now, which is the point
      }
      const noSpace = `failed to write bytes to file at path: ${file} with error: No space left on device (os error 28)`;
      const result = await shellCall(app, `shell.writeTextFile(${JSON.stringify(file)}, "## New\\n\\n" + "x".repeat(200000))`);
      assert.equal(result.ok, false);
      assert.equal(result.error, noSpace);
      assert.equal(readFileSync(file, "utf8"), old);
      // Even a shorter text goes through a new file, so that a crash cannot
      // tear the board: on a full disk it waits for room like any save.
      const shorter = await shellCall(app, `shell.writeTextFile(${JSON.stringify(file)}, "## Short\\n")`);
      assert.deepEqual([shorter.ok, shorter.error], [false, noSpace]);
      assert.equal(readFileSync(file, "utf8"), old);
      assert.deepEqual(readdirSync(mount).sort(), ["board.md", "filler"], "nothing left behind");
      rmSync(filler);
      assert.equal((await shellCall(app, `shell.writeTextFile(${JSON.stringify(file)}, "## Short\\n")`)).ok, true);
      assert.equal(readFileSync(file, "utf8"), "## Short\n");
    } finally {
      execFileSync("umount", [mount]);
    }
  });

  test("saves of one file started together land in the order they started", async () => {
    const path = join(files, "order.md");
    const last = await app.eval(`
      const writes = [];
      for (let i = 0; i < 30; i++) writes.push(corvelTestHooks.shell.writeTextFile(${JSON.stringify(path)}, "## version " + i + "\\n" + "x".repeat((30 - i) * 10000)));
      await Promise.all(writes);
      return "## version 29\\n" + "x".repeat(10000);`);
    assert.equal(readFileSync(path, "utf8"), last);
  });

  test("a page record reaches the log file with the caller's location", async () => {
    await app.eval(`
      corvelTestHooks.act.logStatusEvent("hello from the page");
      await window.__CORVEL_IPC__.invoke("plugin:log|log", { level: 4, message: "plain\\nsecond line" });`);
    const logFile = join(desktop.env.XDG_DATA_HOME, "app.corvel.Corvel", "logs", "corvel.log");
    // The status line does not wait for its record.
    // Both records, and the copy on standard output, which comes through a
    // pipe of its own.
    const log = await eventually(() => {
      const text = readFileSync(logFile, "utf8");
      return text.includes("hello from the page") && text.includes("second line") && app.stdout.includes("second line") && text;
    });
    assert.match(
      log,
      /\]\[webview:logStatusEvent@corvel:\/\/localhost\/corvel\.[0-9a-f]{8}\.js:\d+:\d+\]\[DEBUG\] hello from the page\n/,
    );
    // A line end in a message cannot start a record of its own.
    assert.match(log, /\]\[webview\]\[WARN\] plain\\nsecond line\n/);
    assert.match(app.stdout, /\[webview\]\[WARN\] plain\\nsecond line\n/);
  });
});

describe("only the page reaches the shell", () => {
  let desktop;
  let app;
  withApp((d, a) => ([desktop, app] = [d, a]));

  test("the view never leaves the page origin and opens no windows", async () => {
    const start = await app.eval("return location.href;");
    assert.equal(start, "corvel://localhost/index.html");
    // Each navigation is over once the shell has logged its refusal. The web
    // view refuses a file: address itself, without asking the shell; a
    // navigation the shell refuses right after it is decided after it.
    const refusals = () => app.stdout.split("a navigation away from the page was refused").length - 1;
    const navigate = async (target) => {
      const before = refusals();
      await app.eval(`location.href = ${JSON.stringify(target)}; return true;`).catch(() => {});
      await eventually(() => refusals() > before, { what: `the refusal of ${target}` });
    };
    for (const target of ["https://example.com/", "data:text/html,<p>x</p>", "file:///etc/passwd", "corvel://elsewhere/"]) {
      if (target.startsWith("file:")) {
        await app.eval(`location.href = ${JSON.stringify(target)}; return true;`).catch(() => {});
        await navigate("corvel://elsewhere/after-file");
      } else {
        await navigate(target);
      }
      assert.equal(await app.eval("return location.href;"), start, target);
    }
    assert.equal(await app.eval('return window.open("https://example.com/") === null;'), true);
  });

  test("other origins get no answer, with or without the key, and the key is never printed", async () => {
    // The page's own calls carry the key; catch it on its way out.
    const key = await app.eval(`
      let seen;
      const realFetch = window.fetch;
      window.fetch = (url, init) => { seen = init.headers["Corvel-Invoke-Key"]; return realFetch(url, init); };
      await window.__CORVEL_IPC__.invoke("plugin:log|log", { level: 3, message: "key probe" });
      window.fetch = realFetch;
      return seen;`);
    assert.match(key, /^[0-9a-zA-Z.\-:+=^!/*?&<>()[\]{}@%$#]{20}$/);

    const outcome = await app.eval(`
      const key = ${JSON.stringify(key)};
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      frame.srcdoc = "<script>const key = " + JSON.stringify(key) + ";" +
        "const send = (headers) => fetch('corvel://localhost/ipc/plugin%3Alog%7Clog', {method: 'POST', headers, body: JSON.stringify({level: 3, message: 'from the frame'})})" +
        ".then((r) => r.status + ':' + r.statusText, (e) => 'failed');" +
        "Promise.all([send({'Corvel-Invoke-Key': key}), send({})]).then((results) => parent.postMessage({bridge: typeof window.__CORVEL_IPC__, results}, '*'));" +
        "<\\/script>";
      const answer = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data), { once: true }));
      document.body.append(frame);
      const result = await answer;
      frame.remove();
      // The page itself without the key is refused as well.
      const bare = await fetch("corvel://localhost/ipc/plugin%3Alog%7Clog", { method: "POST", body: "{}" }).then(() => "answered", () => "failed");
      return { ...result, bare };`);
    assert.deepEqual(outcome, { bridge: "undefined", results: ["failed", "failed"], bare: "failed" });

    const log = readFileSync(join(desktop.env.XDG_DATA_HOME, "app.corvel.Corvel", "logs", "corvel.log"), "utf8");
    assert.ok(log.includes("key probe"));
    assert.ok(!log.includes("from the frame"), "the frame's call ran");
    assert.match(app.stderr, /IPC call refused: the call does not come from the page origin/);
    assert.match(app.stderr, /IPC call refused: the invoke key does not match/);
    for (const output of [app.stdout, app.stderr, log]) assert.ok(!output.includes(key), "the key was printed");
  });
});

describe("files dropped on the window", () => {
  let desktop;
  let app;
  withApp((d, a) => ([desktop, app] = [d, a]));

  test("a real drop from another X client arrives as one event with both paths, decoded, in order", async () => {
    await app.eval(`
      globalThis.drops = [];
      await corvelTestHooks.shell.listen(corvelTestHooks.shell.DRAG_DROP_EVENT, (event) => globalThis.drops.push(event));
      globalThis.pageDrops = 0;
      document.addEventListener("drop", () => globalThis.pageDrops++);`);
    const a = join(desktop.home, "my board.md");
    const b = join(desktop.home, "ünï.md");
    const source = await startDragSource(desktop, [
      "file://" + encodeURI(b),
      "file://" + encodeURI(a).replace(/%20/g, "%20"),
      "https://example.com/not-a-file",
    ]);
    const { x, y } = await app.window();
    await dragPointer(desktop, source.center, { x: x + 400, y: y + 300 }, { app });
    const drops = await app.waitFor("return globalThis.drops.length && globalThis.drops;");
    assert.equal(drops.length, 1);
    assert.equal(drops[0].event, "corvel://drag-drop");
    assert.deepEqual(drops[0].payload.paths, [b, a]);
    assert.equal(typeof drops[0].payload.position.x, "number");
    assert.equal(await app.eval("return globalThis.pageDrops;"), 0, "the page saw the drop");
    assert.equal(await app.eval("return location.href;"), "corvel://localhost/index.html");
    source.close();
  });
});
