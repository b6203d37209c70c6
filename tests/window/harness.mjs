// Real-window test harness. Each desktop is a private X server (Xvfb) and a
// private D-Bus session bus, with HOME and the XDG directories in a fresh
// temporary folder. Programs launched on it are the real shell binary or the
// test driver (the same shell plus a control socket through which a test
// runs scripts in the real page). Input goes through XTest with xdotool.

import { spawn, execFile, execFileSync } from "node:child_process";
import { after, before } from "node:test";
import { mkdtempSync, mkdirSync, rmSync, existsSync, chmodSync, chownSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import pngjs from "pngjs";

const execFileAsync = promisify(execFile);

export const sourceDir = resolve(new URL("../..", import.meta.url).pathname);
export const buildDir = resolve(process.env.CORVEL_BUILD_DIR ?? join(sourceDir, "build"));
export const binaries = {
  corvel: join(buildDir, "corvel"),
  driver: join(buildDir, "tests", "corvel-test-driver"),
  closeWindow: join(buildDir, "tests", "close-window"),
  dragSource: join(buildDir, "tests", "drag-source"),
};
export const artifactsDir = join(sourceDir, "tests", "artifacts");

// The first line a stream carries. The stream is closed once it has come:
// processes that inherit the other end (services a bus starts, helpers an X
// server runs) can hold it open long after the one we started has gone,
// and a stream still being read keeps the test process alive.
function readFirstLine(stream) {
  return new Promise((resolvePromise, reject) => {
    let text = "";
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        stream.off("data", onData);
        stream.destroy();
        resolvePromise(text.slice(0, end).trim());
      }
    };
    stream.on("data", onData);
    stream.on("error", reject);
    stream.on("close", () => reject(new Error(`stream closed before a line: ${text}`)));
  });
}

// Ends a process we started and waits (bounded) until it has gone.
export async function stop(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((resolvePromise) => proc.once("exit", resolvePromise));
  proc.kill("SIGTERM");
  if ((await Promise.race([gone.then(() => true), sleep(5000)])) !== true) {
    proc.kill("SIGKILL");
    await Promise.race([gone, sleep(2000)]);
  }
}

// A private session bus: resolves with { address, proc }. The address comes
// on a descriptor of its own (3) and the bus's standard streams go nowhere,
// since the services it starts on demand (the accessibility bus, which the
// web process asks for) inherit them and may outlive it. With `config`, the
// bus reads that file instead of the standard session configuration.
export async function startSessionBus({ config } = {}) {
  const proc = spawn(
    "dbus-daemon",
    [config ? `--config-file=${config}` : "--session", "--nofork", "--print-address=3"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] },
  );
  return { proc, address: await readFirstLine(proc.stdio[3]) };
}

// Starts Xvfb and a session bus; returns the environment that points at them.
// With `home`, the desktop uses that home folder (another desktop's, to
// start the program again as the same user on a display of its own).
export async function startDesktop({ width = 1280, height = 800, home: givenHome } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "corvel-desktop-"));
  const home = givenHome ?? join(dir, "home");
  const runtime = join(dir, "runtime");
  for (const d of [home, runtime]) mkdirSync(d, { recursive: true });
  chmodSync(runtime, 0o700);

  const xvfb = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] },
  );
  const displayNumber = await readFirstLine(xvfb.stdio[3]);
  const display = `:${displayNumber}`;

  // No animations: a failed drop's slide-back would hold the next drag off,
  // and dialogs settle sooner.
  mkdirSync(join(home, ".config", "gtk-3.0"), { recursive: true });
  writeFileSync(join(home, ".config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");

  const { proc: bus, address: busAddress } = await startSessionBus();

  const env = { ...process.env };
  for (const key of Object.keys(env)) {
    if (key.startsWith("XDG_") || key.startsWith("DBUS_") || key === "WAYLAND_DISPLAY") delete env[key];
  }
  Object.assign(env, {
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    LANG: "C.UTF-8",
    // The web view's helper processes can outlive the program for a while
    // writing this cache, which would keep the folder from being removed.
    MESA_SHADER_CACHE_DISABLE: "true",
  });

  const desktop = {
    dir,
    home,
    display,
    env,
    apps: new Set(),
    // Moves the pointer and waits until it is there. (xdotool's --sync waits
    // for a motion that never comes when the pointer is there already.)
    async pointerTo(x, y) {
      const here = await desktop.xdotool("getmouselocation", "--shell");
      if (here.includes(`X=${Math.round(x)}\n`) && here.includes(`Y=${Math.round(y)}\n`)) return;
      await desktop.xdotool("mousemove", "--sync", Math.round(x), Math.round(y));
    },
    // A hand's movement: small steps a few milliseconds apart, in one
    // xdotool run, so the page sees a stream of moves rather than a jump.
    async glide(from, to, { steps = 12, stepMs = 8 } = {}) {
      const args = [];
      for (let i = 0; i <= steps; i++) {
        args.push("mousemove", Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
        if (i < steps) args.push("sleep", String(stepMs / 1000));
      }
      await desktop.xdotool(...args);
    },
    // The X screen as shown now, every window and the drag icon included,
    // saved as a PNG at `path`; resolves with the decoded image.
    async screenshot(path) {
      await execFileAsync("import", ["-window", "root", path], { env });
      return readPng(path);
    },
    async xdotool(...args) {
      const { stdout } = await execFileAsync("xdotool", args.map(String), { env });
      return stdout.trim();
    },
    // The X server ends at once, as when it crashes.
    killDisplay() {
      xvfb.kill("SIGKILL");
    },
    async close() {
      for (const app of desktop.apps) await app.kill();
      await stop(bus);
      await stop(xvfb);
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      } catch {
        // A web process that outlives the program may still be writing its
        // caches there; a leftover temporary folder fails no test.
      }
    },
  };
  return desktop;
}

class ControlClient {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    let buffer = "";
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf("\n")) >= 0) {
        const answer = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        const waiter = this.pending.get(answer.id);
        this.pending.delete(answer.id);
        if (!waiter) continue;
        if (answer.ok) waiter.resolve(answer.value);
        else waiter.reject(new Error(answer.error));
      }
    });
    socket.on("close", () => {
      for (const waiter of this.pending.values()) waiter.reject(new Error("the program closed its control socket"));
      this.pending.clear();
    });
  }
  request(op, fields = {}) {
    const id = this.nextId++;
    return new Promise((resolvePromise, reject) => {
      this.pending.set(id, { resolve: resolvePromise, reject });
      this.socket.write(JSON.stringify({ id, op, ...fields }) + "\n");
    });
  }
}

async function connectWhenReady(path, proc, deadline) {
  while (Date.now() < deadline) {
    if (proc.exitCode !== null) throw new Error(`the program exited with ${proc.exitCode} before it was ready`);
    if (existsSync(path)) {
      try {
        return await new Promise((resolvePromise, reject) => {
          const socket = connect(path);
          socket.once("connect", () => resolvePromise(socket));
          socket.once("error", reject);
        });
      } catch {
        // not listening yet
      }
    }
    await sleep(50);
  }
  throw new Error("the program did not open its control socket in time");
}

// Launches the program on a desktop. With `control` (the default) it runs
// the test driver and waits for the page; otherwise the shipped binary.
// With `detached`, the program leads a process group of its own, as a
// program started from a terminal does (Ctrl+C reaches that group).
export async function launch(desktop, { args = [], cwd, env = {}, control = true, waitForPage = true, detached = false } = {}) {
  const socketPath = join(desktop.dir, `control-${Date.now()}-${Math.random().toString(16).slice(2)}.sock`);
  const binary = control ? binaries.driver : binaries.corvel;
  const proc = spawn(binary, args, {
    cwd: cwd ?? desktop.home,
    env: { ...desktop.env, ...(control ? { CORVEL_TEST_CONTROL: socketPath } : {}), ...env },
    stdio: ["ignore", "pipe", "pipe"],
    detached,
  });
  const app = {
    proc,
    stdout: "",
    stderr: "",
    exited: new Promise((resolvePromise) => proc.on("exit", (code, signal) => resolvePromise({ code, signal }))),
  };
  proc.stdout.setEncoding("utf8").on("data", (t) => (app.stdout += t));
  proc.stderr.setEncoding("utf8").on("data", (t) => (app.stderr += t));
  desktop.apps.add(app);

  app.kill = async () => {
    desktop.apps.delete(app);
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill("SIGTERM");
      await Promise.race([app.exited, sleep(5000)]);
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
    }
    app.client?.socket.destroy();
    // The web view's helper processes inherit these and can live on for a
    // moment after the program; nothing they print is read any more.
    proc.stdout.destroy();
    proc.stderr.destroy();
  };

  if (!control) return app;

  app.client = new ControlClient(await connectWhenReady(socketPath, proc, Date.now() + 30000));
  // Runs `body` as the body of an async function in the page; resolves with
  // its result (JSON-serialisable values only).
  app.eval = (body) => app.client.request("eval", { body });
  app.window = () => app.client.request("window");
  app.snapshot = (path) => app.client.request("snapshot", { path });
  // Polls `body` until it returns a truthy value.
  app.waitFor = async (body, { timeout = 20000, interval = 50 } = {}) => {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await app.eval(body);
        if (last) return last;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${body} (last: ${last})`);
      await sleep(interval);
    }
  };
  // Until `path` is the opened file, drawn and watched: its open is over.
  app.fileOpened = (path, options) =>
    app.waitFor(
      `const { query } = corvelTestHooks; const path = ${JSON.stringify(path)};
       return query.opened() === path && query.watching() === path;`,
      options,
    );
  // A board of its own for one test: the text (or `text(round)`, with the
  // count of boards this program has opened so far) written to a file of a
  // new name in `dir` (the home folder), opened as the only tab, drawn and
  // watched, the editor closed and the status line empty. A new name and
  // text each time, so that opening it always draws it anew. Resolves with
  // { file, text, round }.
  let boards = 0;
  app.freshBoard = async (text, { name = "board", dir = desktop.home } = {}) => {
    const round = ++boards;
    const file = join(dir, `${name}-${round}.md`);
    const content = typeof text === "function" ? text(round) : text;
    writeFileSync(file, content);
    await app.eval(`document.getElementById("editorModalWindow").close();
      await corvelTestHooks.act.openListOfFiles([${JSON.stringify(file)}]);`);
    await app.waitFor(`const { query } = corvelTestHooks; const path = ${JSON.stringify(file)};
      return query.opened() === path && query.watching() === path && query.source() === ${JSON.stringify(content)};`);
    await app.eval('document.getElementById("status_bar").textContent = "";');
    return { file, text: content, round };
  };
  // Until no autosave waits for its timer and every board write has been
  // answered.
  app.savesSettled = (options) => app.waitFor("return corvelTestHooks.query.savesSettled();", options);
  // Runs `send` (real input) and waits until the page has dispatched `count`
  // more events of `type` ("keyup", "mouseup", "click", "dblclick", ...),
  // with `key` only those of that KeyboardEvent key (case ignored). The
  // count is taken by a listener on the window in the bubbling phase, the
  // last to hear an event, so the page's own listeners have run by then.
  app.handled = async (type, send, { key, count = 1, timeout } = {}) => {
    const name = JSON.stringify(key === undefined ? type : `${type}:${key.toLowerCase()}`);
    const before = await app.eval(`
      const seen = (globalThis.__testHandled ??= { counts: {}, types: new Set() });
      if (!seen.types.has(${JSON.stringify(type)})) {
        seen.types.add(${JSON.stringify(type)});
        window.addEventListener(${JSON.stringify(type)}, (event) => {
          for (const n of [event.type, event.key === undefined ? null : event.type + ":" + event.key.toLowerCase()]) {
            if (n !== null) seen.counts[n] = (seen.counts[n] ?? 0) + 1;
          }
        });
      }
      return seen.counts[${name}] ?? 0;`);
    await send();
    await app.waitFor(`return (globalThis.__testHandled.counts[${name}] ?? 0) >= ${before + count};`, { timeout });
  };
  // Stands between the page and the shell for one command, at the bridge's
  // transport (the page's fetch): `handler` is the body of an async function
  // of (init, send) whose result is taken as the shell's response; send()
  // passes the request on. A handler of null lets the command through again.
  app.interceptCommand = (command, handler) =>
    app.eval(`
      const table = (globalThis.__testIntercepts ??= (() => {
        const handlers = new Map();
        const realFetch = window.fetch;
        window.fetch = (url, init) => {
          const name = decodeURIComponent(String(url).split("/ipc/")[1] ?? "");
          const handler = handlers.get(name);
          return handler ? handler(init, () => realFetch(url, init)) : realFetch(url, init);
        };
        return handlers;
      })());
      ${handler === null ? `table.delete(${JSON.stringify(command)});` : `table.set(${JSON.stringify(command)}, async (init, send) => { ${handler} });`}
      return true;`);
  app.xid = async () => (await app.window()).xid;
  // Real keyboard input: gives the window the keyboard, then types keys.
  app.key = async (...keys) => {
    const xid = await app.xid();
    await desktop.xdotool("windowfocus", "--sync", xid);
    await desktop.xdotool("key", "--delay", "40", ...keys);
  };
  // A key pressed and released while modifiers stay held, released last (as
  // a person does; `xdotool key ctrl+x` lets go of the modifier first).
  app.chord = async (modifiers, key) => {
    const xid = await app.xid();
    await desktop.xdotool("windowfocus", "--sync", xid);
    const held = [].concat(modifiers);
    for (const modifier of held) await desktop.xdotool("keydown", modifier);
    await desktop.xdotool("key", key);
    for (const modifier of held.reverse()) await desktop.xdotool("keyup", modifier);
  };
  app.type = async (text) => {
    const xid = await app.xid();
    await desktop.xdotool("windowfocus", "--sync", xid);
    await desktop.xdotool("type", "--delay", "30", text);
  };
  // Screen point of a page point (the web view fills the window, which has
  // no frame on this desktop).
  app.screenPoint = async (x, y) => {
    const geometry = await app.window();
    return { x: Math.round(geometry.x + x), y: Math.round(geometry.y + y) };
  };
  // Starts noting where and when the page last saw the pointer (a drag-over
  // during a drag, a mouse move otherwise), and whether a drag has left the
  // window since.
  app.followPointer = () =>
    app.eval(`
      if (!globalThis.__testPointer) {
        const at = (globalThis.__testPointer = { x: NaN, y: NaN, time: -Infinity, left: false });
        const note = (event) => Object.assign(at, { x: event.clientX, y: event.clientY, time: performance.now(), left: false });
        window.addEventListener("dragover", note);
        window.addEventListener("mousemove", note);
        window.addEventListener("dragleave", (event) => {
          if (event.relatedTarget === null) at.left = true;
        });
      }`);
  // Waits until the page has seen the pointer at a screen point (after
  // followPointer), so that a drop or a click there lands where the test
  // means it to. A drag reports a position only when the pointer moves, and
  // the web view may pass over the last one while the page is busy with the
  // one before: when the page has not seen the point for a while, the
  // pointer steps off it and back, as a hand would.
  // A point outside the window counts as seen once a drag has left it.
  // Resolves true, or, with `required` false, false when the page never saw
  // the pointer there (a dialog of the program holding the pointer).
  app.pointerSeenAt = async ({ x, y }, { attempts = 10, required = true } = {}) => {
    const geometry = await app.window();
    const [px, py] = [x - geometry.x, y - geometry.y];
    const inside = px >= 0 && py >= 0 && px < geometry.width && py < geometry.height;
    const seen = inside
      ? `const at = globalThis.__testPointer; return Math.abs(at.x - ${px}) <= 2 && Math.abs(at.y - ${py}) <= 2;`
      : "return globalThis.__testPointer.left;";
    for (let attempt = 1; ; attempt++) {
      try {
        await app.waitFor(seen, { timeout: 1000 });
        return true;
      } catch (error) {
        if (attempt === attempts) {
          if (!required) return false;
          const at = await app.eval("return globalThis.__testPointer;");
          throw new Error(`the page did not see the pointer at ${x},${y} (last ${JSON.stringify(at)} in the page)`);
        }
        await desktop.xdotool("mousemove", x + 1, y + 1, "mousemove", x, y);
      }
    }
  };
  // Centre of the first element matching `selector`, in screen coordinates.
  // A freshly drawn list takes pointer input only once a frame has found it
  // in sight (lists out of sight are skipped), so the point is taken after
  // two frames: a click right after a redraw then lands on what it aims at.
  app.center = async (selector) => {
    const point = await app.eval(`
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const element = document.querySelector(${JSON.stringify(selector)});
      if (!element) return null;
      const r = element.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    if (!point) throw new Error(`nothing matches ${selector}`);
    return app.screenPoint(point.x, point.y);
  };
  // A real click (XTest) at a screen point, or on an element's centre.
  app.clickAt = async ({ x, y }, { button = 1, repeat = 1 } = {}) => {
    await desktop.pointerTo(x, y);
    await desktop.xdotool("click", "--repeat", repeat, "--delay", 80, button);
  };
  app.click = async (selector, options) => app.clickAt(await app.center(selector), options);
  // Presses button 1 at a screen point and holds it, once the page has seen
  // the press. Right after a drag has ended the web view sometimes lets a
  // press go by unseen; the press is then let go and made again.
  app.pressAt = async ({ x, y }) => {
    await desktop.xdotool("windowfocus", "--sync", String(await app.xid()));
    await desktop.pointerTo(x, y);
    await app.eval(`if (!globalThis.__testPresses) {
        globalThis.__testPresses = { count: 0 };
        document.addEventListener("mousedown", () => globalThis.__testPresses.count++, true);
      }
      globalThis.__testPresses.seen = globalThis.__testPresses.count;`);
    for (let attempt = 1; ; attempt++) {
      await desktop.xdotool("mousedown", 1);
      try {
        await app.waitFor("return globalThis.__testPresses.count > globalThis.__testPresses.seen;", { timeout: 1500 });
        return;
      } catch (error) {
        if (attempt === 3) throw error;
        console.log(`# the page missed press ${attempt} at ${x},${y}; pressing again`);
        await desktop.xdotool("mouseup", 1);
        await sleep(300);
      }
    }
  };

  // The program's other shown windows (its dialogs) as the driver sees
  // them: titles, labels, buttons, entries, list rows with screen centres.
  app.toplevels = () => app.client.request("toplevels");
  // The main window's own widgets around the web view (a notice and its button).
  app.mainWindow = () => app.client.request("main");
  // Polls until one of them satisfies `test`, and resolves with it.
  app.waitForToplevel = (test, { timeout = 20000, what = "a dialog" } = {}) =>
    eventually(async () => (await app.toplevels()).find(test), { timeout, what });
  // Real keys or text to one X window (a dialog), which gets the keyboard.
  app.keyTo = async (xid, ...keys) => {
    await desktop.xdotool("windowfocus", "--sync", xid);
    await desktop.xdotool("key", "--delay", "40", ...keys);
  };
  app.typeTo = async (xid, text) => {
    await desktop.xdotool("windowfocus", "--sync", xid);
    await desktop.xdotool("type", "--delay", "30", text);
  };
  // A real click at a screen point (`repeat` 2: a double click), with
  // modifier keys held (`keys`: "ctrl", "shift"). GTK reads the modifiers
  // only in the window with the keyboard: name it as `window` (an X id).
  // The pointer first steps beside the point, since `mousemove --sync` waits
  // for a movement and a pointer already there would make none.
  app.clickScreen = async ({ x, y }, { keys = [], repeat = 1, window } = {}) => {
    if (window !== undefined) await desktop.xdotool("windowfocus", "--sync", window);
    const down = keys.flatMap((key) => ["keydown", key]);
    const up = keys.flatMap((key) => ["keyup", key]);
    await desktop.xdotool("mousemove", x + 1, y + 1, "mousemove", "--sync", x, y, ...down,
      "click", "--repeat", repeat, "--delay", 80, 1, ...up);
  };
  // The close-window request of `requestClose`, for any X window.
  app.closeWindow = async (xid) => {
    await execFileAsync(binaries.closeWindow, [String(xid)], { env: desktop.env });
  };
  // Asks the window to close the way a window manager's close button does.
  app.requestClose = async () => {
    await execFileAsync(binaries.closeWindow, [String(await app.xid())], { env: desktop.env });
  };

  if (waitForPage) {
    await app.waitFor(
      'return document.readyState === "complete" && !!(globalThis.corvelTestHooks && globalThis.corvelTestHooks.query)',
      { timeout: 30000 },
    );
  }
  return app;
}

// A suite's desktop and program: started before its first test, closed after
// its last; `ready(desktop, app)` receives both.
export function withApp(ready, { desktop: desktopOptions, launch: launchOptions } = {}) {
  let desktop;
  before(async () => {
    desktop = await startDesktop(desktopOptions);
    ready(desktop, await launch(desktop, launchOptions));
  });
  after(() => desktop?.close());
}

// Splits what `stream` prints into lines: the first resolves the promise
// returned, every later one goes to `onLine`.
function readLines(stream, onLine) {
  return new Promise((resolvePromise, reject) => {
    let pending = "";
    let first = true;
    stream.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (first) {
          first = false;
          resolvePromise(line.trim());
        } else {
          onLine(line);
        }
      }
    });
    stream.on("error", reject);
    stream.on("close", () => first && reject(new Error(`stream closed before a line: ${pending}`)));
  });
}

// A second X client whose button drags `uris` as text/uri-list, like a file
// manager. Resolves once its window is mapped. `ended` counts the drags
// from it that have finished, dropped or not.
export async function startDragSource(desktop, uris, { x = 900, y = 100 } = {}) {
  const proc = spawn(binaries.dragSource, uris, { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
  proc.stdout.setEncoding("utf8");
  const source = { xid: null, center: { x: x + 100, y: y + 100 }, ended: 0, close: () => proc.kill() };
  source.xid = await readLines(proc.stdout, (line) => {
    if (line === "\\end") source.ended++;
  });
  await desktop.xdotool("windowmove", "--sync", source.xid, x, y);
  desktop.apps.add({ kill: () => stop(proc) });
  return source;
}

// A second X client whose button takes text drops, like a text editor.
// `drops` holds every text dropped on it so far, `at` the last position a
// drag over it reported (screen coordinates), or null.
export async function startDropTarget(desktop, { x = 900, y = 100 } = {}) {
  const proc = spawn(binaries.dragSource, ["--accept-text"], { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
  proc.stdout.setEncoding("utf8");
  const target = { xid: null, center: { x: x + 100, y: y + 100 }, drops: [], at: null, close: () => proc.kill() };
  const escapes = { "\\": "\\", n: "\n", r: "\r" };
  target.xid = await readLines(proc.stdout, (line) => {
    if (line.startsWith("\\at ")) {
      const [px, py] = line.slice(4).split(" ").map(Number);
      target.at = { x: px, y: py };
    } else {
      target.drops.push(line.replace(/\\(.)/g, (_, c) => escapes[c]));
    }
  });
  await desktop.xdotool("windowmove", "--sync", target.xid, x, y);
  desktop.apps.add({ kill: () => stop(proc) });
  return target;
}

// A real pointer drag through XTest onto `app`'s window: press at `from`,
// move in small steps `pause` ms apart, and release at `to` (screen
// coordinates) once the page has seen the pointer there. With `mustLand`
// false (random input) it lets go after a few tries all the same.
export async function dragPointer(desktop, from, to, { app, steps = 25, pause = 30, mustLand = true } = {}) {
  await app.followPointer();
  await desktop.pointerTo(from.x, from.y);
  await desktop.xdotool("mousedown", 1);
  await desktop.glide(from, to, { steps, stepMs: pause });
  await app.pointerSeenAt(to, mustLand ? {} : { attempts: 3, required: false });
  await desktop.xdotool("mouseup", 1);
}

// The first of the program's other windows (dialogs) that `accept` picks,
// once two looks in a row describe it the same: its widgets stand still.
export async function settledToplevel(app, accept, what = "a dialog", timeout = 30000) {
  let previous = "";
  return eventually(
    async () => {
      const found = (await app.toplevels()).find(accept);
      const text = JSON.stringify(found ?? null);
      const stable = found !== undefined && text === previous;
      previous = text;
      return stable && found;
    },
    { what, timeout },
  );
}

// A PNG file decoded: { width, height, data } with four bytes a pixel.
export function readPng(path) {
  return pngjs.PNG.sync.read(readFileSync(path));
}

// [r, g, b] of one pixel of a decoded image.
export function pixelAt(image, x, y) {
  const i = (image.width * y + x) * 4;
  return [image.data[i], image.data[i + 1], image.data[i + 2]];
}

// The contrast ratio of two sRGB colours ([r, g, b], 0 to 255), from their
// relative luminance as WCAG defines it: 1 to 21.
export function contrastRatio(a, b) {
  const luminance = (rgb) => {
    const [r, g, bl] = rgb.map((c) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// Waits for a condition checked in Node (files on disk, output lines).
// Every process below `pid` (the web view's helpers below the program).
export async function descendants(pid) {
  const { stdout } = await execFileAsync("ps", ["-e", "-o", "pid=,ppid="]);
  const children = new Map();
  for (const line of stdout.trim().split("\n")) {
    const [child, parent] = line.trim().split(/\s+/).map(Number);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(child);
  }
  const found = [];
  const walk = (at) => {
    for (const child of children.get(at) ?? []) {
      found.push(child);
      walk(child);
    }
  };
  walk(pid);
  return found;
}

export async function eventually(check, { timeout = 20000, interval = 50, what = "a condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

const WAYLAND_USER = "corvel-wayland-test";

export function commandExists(name) {
  try {
    execFileSync("sh", ["-c", `command -v ${name}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// A headless Wayland desktop: sway on a socket of its own, with no X server
// beside it. Resolves with { dir, socket (an absolute path, which WAYLAND_DISPLAY
// may hold), proc, close() }, or with { skipReason } where it cannot run.
// sway refuses to run as root, so there it runs as an ordinary user made
// for this (and removed again by close()).
export async function startSway() {
  const missing = ["sway"].filter((name) => !commandExists(name));
  if (missing.length) return { skipReason: `not installed: ${missing.join(", ")}` };
  const dir = mkdtempSync(join(tmpdir(), "corvel-wayland-"));
  chmodSync(dir, 0o755);
  const swayRuntime = join(dir, "sway-runtime");
  mkdirSync(swayRuntime, { mode: 0o700 });
  writeFileSync(join(dir, "sway.config"), "output * bg #000000 solid_color\n", { mode: 0o644 });
  let createdUser = false;
  const cleanUp = () => {
    if (createdUser) execFileSync("userdel", [WAYLAND_USER], { stdio: "ignore" });
    rmSync(dir, { recursive: true, force: true });
  };
  let ids = {};
  if (process.getuid() === 0) {
    try {
      execFileSync("id", ["-u", WAYLAND_USER], { stdio: "ignore" });
    } catch {
      try {
        execFileSync("useradd", ["--system", "--no-create-home", "--shell", "/usr/sbin/nologin", WAYLAND_USER], { stdio: "ignore" });
        createdUser = true;
      } catch (error) {
        cleanUp();
        return { skipReason: `cannot create a user for sway: ${error.message}` };
      }
    }
    const uid = Number(execFileSync("id", ["-u", WAYLAND_USER]).toString());
    const gid = Number(execFileSync("id", ["-g", WAYLAND_USER]).toString());
    chownSync(swayRuntime, uid, gid);
    ids = { uid, gid };
  }
  const proc = spawn("sway", ["-c", join(dir, "sway.config")], {
    ...ids,
    cwd: dir,
    env: {
      PATH: process.env.PATH,
      HOME: dir,
      XDG_RUNTIME_DIR: swayRuntime,
      WLR_BACKENDS: "headless",
      WLR_LIBINPUT_NO_DEVICES: "1",
      WLR_RENDERER: "pixman",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  proc.stdout.setEncoding("utf8").on("data", (t) => (log += t));
  proc.stderr.setEncoding("utf8").on("data", (t) => (log += t));
  const exited = new Promise((resolvePromise) => proc.on("exit", resolvePromise));
  let socket;
  try {
    socket = await eventually(
      () => (proc.exitCode !== null ? "exited" : readdirSync(swayRuntime).find((name) => /^wayland-\d+$/.test(name))),
      { timeout: 15000, what: "sway's socket" },
    );
  } catch {
    socket = undefined;
  }
  const stopSway = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill();
      await Promise.race([exited, sleep(5000)]);
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
    }
  };
  if (!socket || socket === "exited") {
    await stopSway();
    cleanUp();
    return { skipReason: `sway did not start here: ${log.trim().split("\n").slice(-3).join(" | ")}` };
  }
  return {
    dir,
    socket: join(swayRuntime, socket),
    proc,
    // Ends the compositor, as a crash of it would end every client's display.
    stop: stopSway,
    async close() {
      await stopSway();
      cleanUp();
    },
  };
}
