// The desktop clipboard against real other clipboard programs: xclip and
// small X clients of our own on the private X server, and, where sway can
// run, wl-copy and wl-paste on a headless Wayland compositor.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir, commandExists, eventually, launch, sourceDir, startDesktop, startSway, withApp } from "./harness.mjs";

const clipboardPeer = join(buildDir, "tests", "clipboard-peer");
const clipboardTool = join(buildDir, "tests", "clipboard-tool");
// Any PNG will do; this one is in the repository.
const image = join(sourceDir, "docs", "screenshot.png");

const NOT_AVAILABLE = "The clipboard contents were not available in the requested format or the clipboard is empty.";
const FALLBACK_WARNING =
  "Tried to initialize the wayland data control protocol clipboard, but failed. Falling back to the X11 clipboard protocol. The error was: ";
const TIME_OUT = "Time-out hit while reading the clipboard.";

// A text of about a megabyte, with multi-byte characters throughout, too
// large for one X request.
function largeText(seed) {
  const lines = [];
  for (let i = 0; lines.length < 40000; i++) lines.push(`${seed} ${i} 🟩 ünïcödé ✓ ${"-".repeat(i % 7)}`);
  return lines.join("\n") + "\n";
}

// Runs a program and collects its output.
function output(command, args, env) {
  return new Promise((resolvePromise) => {
    execFile(command, args, { env, encoding: "buffer", maxBuffer: 64 << 20, timeout: 20000 }, (error, stdout, stderr) =>
      resolvePromise({ code: error ? (error.code ?? 1) : 0, stdout, stderr: stderr.toString() }),
    );
  });
}

// Runs a program that reads `input` and then leaves a child behind to serve
// the clipboard (xclip -i, wl-copy): resolves when the program itself exits.
function feed(command, args, input, env) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(command, args, { env, stdio: ["pipe", "ignore", "ignore"] });
    child.on("error", reject);
    child.on("exit", (code) => resolvePromise(code));
    child.stdin.end(input);
  });
}

// A clipboard-peer process; resolves once it holds its selection.
async function startPeer(desktop, mode) {
  const proc = spawn(clipboardPeer, [mode], { env: desktop.env, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolvePromise, reject) => {
    proc.stdout.setEncoding("utf8").on("data", (text) => text.includes("ready") && resolvePromise());
    proc.on("exit", (code) => reject(new Error(`clipboard-peer ${mode} exited with ${code}`)));
  });
  const exited = new Promise((resolvePromise) => proc.on("exit", resolvePromise));
  const peer = {
    async stop() {
      proc.kill();
      await exited;
    },
  };
  desktop.apps.add({ kill: () => peer.stop() });
  return peer;
}

// A page call's outcome as data: { ok, value } or { ok: false, error }.
const pageCall = (app, expression) =>
  app.eval(`
    try {
      return { ok: true, value: await (${expression}) };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error) };
    }`);
const readText = (app) => pageCall(app, "corvelTestHooks.shell.readText()");
const writeText = (app, text) => pageCall(app, `corvelTestHooks.shell.writeText(${JSON.stringify(text)})`);

describe("the clipboard between the window and other X programs", () => {
  let desktop;
  let app;
  const xclipOut = (target) =>
    output("xclip", ["-selection", "clipboard", "-o", ...(target ? ["-t", target] : [])], desktop.env);
  const xclipIn = (input, target) =>
    feed("xclip", ["-selection", "clipboard", "-i", ...(target ? ["-t", target] : [])], input, desktop.env);
  // Another program has taken the clipboard once it answers for `text`.
  const otherProgramHolds = (text) =>
    eventually(async () => (await xclipOut()).stdout.equals(Buffer.from(text)), { what: "xclip to own the clipboard" });

  withApp((d, a) => ([desktop, app] = [d, a]));

  test("a card copied in the window pastes unchanged in another program, and back in the window", async () => {
    const card = "### Card 🟩\n\nDesc\n\n";
    assert.deepEqual(await writeText(app, card), { ok: true });
    const pasted = await xclipOut();
    assert.equal(pasted.code, 0, pasted.stderr);
    assert.ok(pasted.stdout.equals(Buffer.from(card, "utf8")), JSON.stringify(pasted.stdout.toString()));
    assert.deepEqual(await readText(app), { ok: true, value: card });

    // The formats other programs find: text under its usual names.
    const targets = (await xclipOut("TARGETS")).stdout.toString().split("\n").filter(Boolean);
    for (const target of ["UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "TARGETS"]) {
      assert.ok(targets.includes(target), `${target} in ${targets}`);
    }
    const asMime = await xclipOut("text/plain;charset=utf-8");
    assert.ok(asMime.stdout.equals(Buffer.from(card, "utf8")));
  });

  test("text copied in another program reads unchanged, emoji and all", async () => {
    for (const text of ["## List 🟥🟧🟨🟩🟦🟪\r\n\n### ünïcödé\t✓\n", "x", "   \n"]) {
      await xclipIn(text);
      await otherProgramHolds(text);
      assert.deepEqual(await readText(app), { ok: true, value: text }, JSON.stringify(text));
    }
  });

  test("an empty clipboard and one holding only an image read as 'not available'", async () => {
    // The owner leaves, and the clipboard with it.
    const owner = await startPeer(desktop, "silent-owner");
    await owner.stop();
    assert.notEqual((await xclipOut()).code, 0);
    assert.deepEqual(await readText(app), { ok: false, error: NOT_AVAILABLE });

    await xclipIn(readFileSync(image), "image/png");
    await eventually(async () => (await xclipOut("TARGETS")).stdout.toString().includes("image/png"), {
      what: "the image on the clipboard",
    });
    assert.deepEqual(await readText(app), { ok: false, error: NOT_AVAILABLE });
  });

  test("an owner that never answers fails the read while the window keeps working", async () => {
    const owner = await startPeer(desktop, "silent-owner");
    await app.eval(`
      const read = (globalThis.pendingClipboardRead = { done: false });
      corvelTestHooks.shell.readText().then(
        (value) => Object.assign(read, { done: true, ok: true, value }),
        (error) => Object.assign(read, { done: true, ok: false, error: String(error) }),
      );`);
    // The page runs scripts and the shell runs other commands meanwhile.
    assert.deepEqual(await app.eval("return { done: pendingClipboardRead.done, answer: 6 * 7 };"), {
      done: false,
      answer: 42,
    });
    assert.deepEqual(await pageCall(app, 'corvelTestHooks.shell.setTitle("still responsive")'), { ok: true });
    assert.equal((await app.window()).title, "still responsive");

    const outcome = await app.waitFor("return pendingClipboardRead.done && pendingClipboardRead;", { timeout: 20000 });
    assert.deepEqual(outcome, { done: true, ok: false, error: NOT_AVAILABLE });
    assert.ok(app.stdout.includes(`[corvel::clipboard][WARN] ${TIME_OUT}`), app.stdout);

    // Nothing stays stuck behind it.
    await owner.stop();
    assert.deepEqual(await writeText(app, "after the silent owner"), { ok: true });
    assert.equal((await xclipOut()).stdout.toString(), "after the silent owner");
  });

  test("a megabyte of text goes both ways, in increments", async () => {
    const outgoing = largeText("out");
    assert.ok(Buffer.byteLength(outgoing) > 1_000_000);
    assert.deepEqual(await writeText(app, outgoing), { ok: true });
    const pasted = await xclipOut();
    assert.equal(pasted.code, 0, pasted.stderr);
    assert.ok(pasted.stdout.equals(Buffer.from(outgoing)), `${pasted.stdout.length} bytes pasted`);

    const incoming = largeText("in");
    await xclipIn(incoming);
    await otherProgramHolds(incoming);
    const read = await readText(app);
    assert.equal(read.ok, true, read.error);
    assert.ok(read.value === incoming, `${read.value.length} characters read`);
  });
});

describe("the clipboard in runs of their own: the Wayland fallback, and the end of the program", () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(() => desktop?.close());

  const closeAfterCopying = async (text) => {
    const app = await launch(desktop);
    assert.deepEqual(await writeText(app, text), { ok: true });
    await app.requestClose();
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    return app;
  };

  test("with a Wayland display that cannot be reached, X11 serves and the log says why", async () => {
    const missing = join(desktop.dir, "no-such-wayland-socket");
    // Its own run: a second launch on the same session would hand over to
    // the first and end.
    const fallback = await launch(desktop, { env: { WAYLAND_DISPLAY: missing } });
    try {
      await eventually(() => fallback.stdout.includes(FALLBACK_WARNING), { what: "the fallback warning" });
      const line = fallback.stdout.split("\n").find((l) => l.includes(FALLBACK_WARNING));
      assert.match(line, /\[corvel::clipboard\]\[WARN\] /);
      assert.ok(line.endsWith(`cannot connect to the Wayland display ${missing}: No such file or directory`), line);

      assert.deepEqual(await writeText(fallback, "through X11"), { ok: true });
      assert.equal((await output("xclip", ["-selection", "clipboard", "-o"], desktop.env)).stdout.toString(), "through X11");
      await fallback.requestClose();
      assert.deepEqual(await fallback.exited, { code: 0, signal: null });
    } finally {
      await fallback.kill();
    }
  });

  test("the text stays pasteable only when a clipboard manager takes it", async () => {
    await closeAfterCopying("gone with the program");
    assert.notEqual((await output("xclip", ["-selection", "clipboard", "-o"], desktop.env)).code, 0);

    const manager = await startPeer(desktop, "manager");
    const app = await closeAfterCopying("kept by the manager 🟩");
    const pasted = await output("xclip", ["-selection", "clipboard", "-o"], desktop.env);
    assert.equal(pasted.stdout.toString(), "kept by the manager 🟩");
    assert.ok(app.stdout.includes("Handed the clipboard text to the clipboard manager."), app.stdout);
    await manager.stop();
  });
});

// The clipboard service in a small program of its own (the full window needs
// an X server, which this compositor does not start), driven by JSON lines.
function startTool(env) {
  const proc = spawn(clipboardTool, [], { env, stdio: ["pipe", "pipe", "pipe"] });
  const tool = { proc, log: "", stderr: "", pending: new Map(), nextId: 1 };
  let buffer = "";
  proc.stdout.setEncoding("utf8").on("data", (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      if (!line.startsWith("{")) {
        tool.log += line + "\n";
        continue;
      }
      const answer = JSON.parse(line);
      tool.pending.get(answer.id)?.(answer.ok ? { ok: true, value: answer.value } : { ok: false, error: answer.error });
      tool.pending.delete(answer.id);
    }
  });
  proc.stderr.setEncoding("utf8").on("data", (chunk) => (tool.stderr += chunk));
  tool.exited = new Promise((resolvePromise) => proc.on("exit", (code) => resolvePromise(code)));
  tool.call = (command, args = {}) =>
    new Promise((resolvePromise) => {
      const id = tool.nextId++;
      tool.pending.set(id, resolvePromise);
      proc.stdin.write(JSON.stringify({ id, command, args }) + "\n");
    });
  tool.close = async () => {
    proc.stdin.end();
    return tool.exited;
  };
  return tool;
}

describe("the clipboard on a Wayland desktop (headless sway)", () => {
  let skipReason = "";
  let sway;
  let env;
  let tool;

  before(async () => {
    const missing = ["wl-copy", "wl-paste"].filter((name) => !commandExists(name));
    if (missing.length) {
      skipReason = `not installed: ${missing.join(", ")}`;
      return;
    }
    sway = await startSway();
    if (sway.skipReason) {
      skipReason = sway.skipReason;
      return;
    }
    const ourRuntime = join(sway.dir, "runtime");
    mkdirSync(ourRuntime, { mode: 0o700 });
    // No DISPLAY: only the Wayland clipboard can answer.
    env = {
      PATH: process.env.PATH,
      HOME: sway.dir,
      XDG_DATA_HOME: join(sway.dir, "data"),
      XDG_RUNTIME_DIR: ourRuntime,
      WAYLAND_DISPLAY: sway.socket,
      LANG: "C.UTF-8",
    };
    tool = startTool(env);
  });

  after(async () => {
    if (tool) await tool.close();
    await sway?.close?.();
  });

  const wlPaste = (...args) => output("wl-paste", ["--no-newline", ...args], env);
  const wlCopy = (input, ...args) => feed("wl-copy", args, input, env);
  const otherProgramHolds = (text) =>
    eventually(async () => (await wlPaste()).stdout.equals(Buffer.from(text)), { what: "wl-copy to own the clipboard" });

  test("text goes from the program to wl-paste and from wl-copy to the program unchanged", async (t) => {
    if (skipReason) return t.skip(skipReason);
    const card = "### Card 🟩\n\nDesc\n\n";
    assert.deepEqual(await tool.call("write_text", { text: card }), { ok: true, value: null });
    const pasted = await wlPaste();
    assert.equal(pasted.code, 0, pasted.stderr);
    assert.ok(pasted.stdout.equals(Buffer.from(card)), JSON.stringify(pasted.stdout.toString()));
    const types = (await output("wl-paste", ["--list-types"], env)).stdout.toString().split("\n");
    for (const type of ["text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING"]) {
      assert.ok(types.includes(type), `${type} in ${types}`);
    }
    assert.deepEqual(await tool.call("read_text"), { ok: true, value: card });

    const copied = "## List 🟥🟧🟨\r\n\n### ünïcödé\t✓\n";
    await wlCopy(copied);
    await otherProgramHolds(copied);
    assert.deepEqual(await tool.call("read_text"), { ok: true, value: copied });
    assert.ok(!tool.log.includes(FALLBACK_WARNING), tool.log);
  });

  test("a megabyte of text goes both ways", async (t) => {
    if (skipReason) return t.skip(skipReason);
    const outgoing = largeText("out");
    assert.deepEqual(await tool.call("write_text", { text: outgoing }), { ok: true, value: null });
    assert.ok((await wlPaste()).stdout.equals(Buffer.from(outgoing)));

    const incoming = largeText("in");
    await wlCopy(incoming);
    await otherProgramHolds(incoming);
    const read = await tool.call("read_text");
    assert.equal(read.ok, true, read.error);
    assert.ok(read.value === incoming, `${read.value.length} characters read`);
  });

  test("a cleared clipboard and one holding only an image read as 'not available'", async (t) => {
    if (skipReason) return t.skip(skipReason);
    await output("wl-copy", ["--clear"], env);
    await eventually(async () => (await wlPaste()).code !== 0, { what: "the clipboard to be empty" });
    assert.deepEqual(await tool.call("read_text"), { ok: false, error: NOT_AVAILABLE });

    await wlCopy(readFileSync(image), "--type", "image/png");
    await eventually(async () => (await wlPaste("--list-types")).stdout.toString().trim() === "image/png", {
      what: "the image on the clipboard",
    });
    assert.deepEqual(await tool.call("read_text"), { ok: false, error: NOT_AVAILABLE });
  });
});
