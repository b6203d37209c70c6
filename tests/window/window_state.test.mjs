// The window comes back where and how it was left: the state file written at
// exit and applied at the next start, with the real shell on a desktop
// without a window manager (so nothing moves or sizes the window but us and
// xdotool, and positions are the X window's own origin).

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { join } from "node:path";
import { binaries, eventually, launch, startDesktop } from "./harness.mjs";

const execFileAsync = promisify(execFile);

const FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"];
const NEUTRAL = { width: 0, height: 0, x: 0, y: 0, prev_x: 0, prev_y: 0, maximized: false, visible: true, decorated: true, fullscreen: false };

// The file's layout, written out by hand: two-space indentation, one member
// per line, fields in their fixed order, no trailing newline.
function layout(states) {
  const labels = Object.keys(states).sort();
  const blocks = labels.map((label) => {
    const members = FIELDS.map((f) => `    "${f}": ${states[label][f]}`).join(",\n");
    return `  ${JSON.stringify(label)}: {\n${members}\n  }`;
  });
  return `{\n${blocks.join(",\n")}\n}`;
}

describe("window state", () => {
  let desktop;
  let stateFile;

  before(async () => {
    desktop = await startDesktop();
    stateFile = join(desktop.env.XDG_CONFIG_HOME, "app.corvel.Corvel", ".window-state.json");
  });
  after(async () => desktop?.close());

  const writeState = (text) => {
    mkdirSync(join(desktop.env.XDG_CONFIG_HOME, "app.corvel.Corvel"), { recursive: true });
    writeFileSync(stateFile, text);
  };
  const readState = () => readFileSync(stateFile, "utf8");

  // Closes the window the way a window manager's close button does and waits
  // for the process to end.
  async function closeAndWait(app) {
    await app.requestClose();
    const { code } = await app.exited;
    assert.equal(code, 0);
    desktop.apps.delete(app);
    app.client?.socket.destroy();
  }

  // The X server's own view of the window: origin and size.
  async function xGeometry(app) {
    const text = await desktop.xdotool("getwindowgeometry", "--shell", await app.xid());
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, "m").exec(text)[1]);
    return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
  }

  test("first run without a file opens 800 x 600 and saves the geometry at exit", async () => {
    rmSync(stateFile, { force: true });
    const app = await launch(desktop);
    const geometry = await app.window();
    assert.equal(geometry.width, 800);
    assert.equal(geometry.height, 600);
    // What GTK reports is what the X server shows: no frame on this desktop.
    const x = await xGeometry(app);
    assert.deepEqual([x.x, x.y, x.width, x.height], [geometry.x, geometry.y, 800, 600]);
    await closeAndWait(app);
    assert.equal(
      readState(),
      layout({ main: { ...NEUTRAL, width: 800, height: 600, x: geometry.x, y: geometry.y } }),
    );
  });

  test("a moved and resized window comes back with that size and position", async () => {
    rmSync(stateFile, { force: true });
    const first = await launch(desktop);
    const start = await first.window();
    const xid = await first.xid();
    await desktop.xdotool("windowmove", "--sync", xid, 210, 130);
    await desktop.xdotool("windowsize", "--sync", xid, 640, 470);
    await eventually(async () => {
      const g = await first.window();
      return g.x === 210 && g.y === 130 && g.width === 640 && g.height === 470;
    }, { what: "the window to move and resize" });
    await closeAndWait(first);
    // The move left the start position in prev_x/prev_y.
    assert.equal(
      readState(),
      layout({ main: { ...NEUTRAL, width: 640, height: 470, x: 210, y: 130, prev_x: start.x, prev_y: start.y } }),
    );

    const second = await launch(desktop);
    const again = await second.window();
    assert.deepEqual([again.x, again.y, again.width, again.height], [210, 130, 640, 470]);
    const x = await xGeometry(second);
    assert.deepEqual([x.x, x.y, x.width, x.height], [210, 130, 640, 470]);
    await closeAndWait(second);
  });

  test("the shipped binary saves on a close request too", async () => {
    rmSync(stateFile, { force: true });
    const app = await launch(desktop, { control: false });
    const xid = await eventually(async () => {
      try {
        return (await desktop.xdotool("search", "--onlyvisible", "--name", "^Corvel$")).split("\n")[0] || null;
      } catch {
        return null;
      }
    }, { timeout: 30000, what: "the window" });
    await desktop.xdotool("windowmove", xid, 33, 44);
    await eventually(async () => /^X=33$/m.test(await desktop.xdotool("getwindowgeometry", "--shell", xid)), {
      what: "the window to move",
    });
    await execFileAsync(binaries.closeWindow, [xid], { env: desktop.env });
    const { code } = await app.exited;
    assert.equal(code, 0);
    desktop.apps.delete(app);
    const saved = JSON.parse(readState());
    assert.deepEqual(Object.keys(saved), ["main"]);
    assert.equal(saved.main.x, 33);
    assert.equal(saved.main.y, 44);
    assert.equal(saved.main.width, 800);
    assert.equal(saved.main.height, 600);
  });

  test("a maximized window opens at its pre-maximize position and size, then maximizes", async () => {
    // Without a window manager nothing can maximize a shown window, so the
    // maximized state is written here by hand and the restore half is
    // checked: GTK keeps the maximize request as the window's state and
    // announces it in _NET_WM_STATE.
    const saved = { ...NEUTRAL, width: 640, height: 480, x: 0, y: 0, prev_x: 150, prev_y: 90, maximized: true };
    writeState(layout({ main: saved }));
    const app = await launch(desktop);
    const x = await xGeometry(app);
    assert.deepEqual([x.x, x.y, x.width, x.height], [150, 90, 640, 480]);
    const { stdout } = await execFileAsync("xprop", ["-id", String(await app.xid()), "_NET_WM_STATE"], {
      env: desktop.env,
    });
    assert.match(stdout, /_NET_WM_STATE_MAXIMIZED_VERT/);
    assert.match(stdout, /_NET_WM_STATE_MAXIMIZED_HORZ/);
    await closeAndWait(app);
    // Still maximized at exit: size and position are not taken from the
    // window, and prev_x/prev_y keep the pre-maximize position.
    assert.equal(readState(), layout({ main: saved }));
  });

  test("a position on no monitor is not applied; the size still is", async () => {
    writeState(layout({ main: { ...NEUTRAL, width: 700, height: 500, x: 10000, y: 100, prev_x: 9000, prev_y: 50 } }));
    const app = await launch(desktop);
    const x = await xGeometry(app);
    assert.deepEqual([x.width, x.height], [700, 500]);
    assert.ok(x.x < 1280 && x.y < 800, `placed on the screen, at ${x.x},${x.y}`);
    await closeAndWait(app);
    const after = JSON.parse(readState()).main;
    assert.deepEqual([after.x, after.y, after.width, after.height], [x.x, x.y, 700, 500]);
  });

  test("a neutral state applies nothing", async () => {
    writeState(layout({ main: { ...NEUTRAL } }));
    const app = await launch(desktop);
    const geometry = await app.window();
    assert.deepEqual([geometry.width, geometry.height], [800, 600]);
    await closeAndWait(app);
    assert.equal(readState(), layout({ main: { ...NEUTRAL, width: 800, height: 600, x: geometry.x, y: geometry.y } }));
  });

  test("other windows' entries are written back unchanged", async () => {
    const other = { ...NEUTRAL, width: 300, height: 200, x: 5, y: 6, prev_x: 7, prev_y: 8, fullscreen: true };
    writeState(layout({ settings: other, main: { ...NEUTRAL, width: 820, height: 610, x: 40, y: 50 } }));
    const app = await launch(desktop);
    await closeAndWait(app);
    assert.equal(
      readState(),
      layout({ settings: other, main: { ...NEUTRAL, width: 820, height: 610, x: 40, y: 50 } }),
    );
  });

  for (const [what, text] of [
    ["not JSON", "{ this is not json"],
    ["missing fullscreen", layout({ main: { ...NEUTRAL, width: 500, height: 400, x: 100, y: 100 } }).replace(/,\n    "fullscreen": false/, "")],
    ["a repeated field", layout({ main: { ...NEUTRAL, width: 500, height: 400, x: 100, y: 100 } }).replace('"height": 400,', '"height": 400,\n    "width": 510,')],
  ]) {
    test(`a file with ${what} is ignored and rewritten at exit`, async () => {
      writeState(text);
      const app = await launch(desktop);
      const geometry = await app.window();
      assert.deepEqual([geometry.width, geometry.height], [800, 600]);
      assert.equal(readState(), text, "left alone while running");
      await closeAndWait(app);
      assert.equal(readState(), layout({ main: { ...NEUTRAL, width: 800, height: 600, x: geometry.x, y: geometry.y } }));
      assert.deepEqual(readdirSync(join(desktop.env.XDG_CONFIG_HOME, "app.corvel.Corvel")), [".window-state.json"]);
    });
  }
});

// With a window manager (openbox) the window can be maximized as a person
// does it, so the saving half of a maximized quit is checked too.
describe("window state under a window manager", () => {
  let desktop;
  let stateFile;
  let wm;

  before(async () => {
    desktop = await startDesktop();
    stateFile = join(desktop.env.XDG_CONFIG_HOME, "app.corvel.Corvel", ".window-state.json");
    wm = spawn("openbox", ["--sm-disable"], { env: desktop.env, stdio: "ignore" });
    desktop.apps.add({ kill: async () => wm.kill() });
    await eventually(async () => {
      try {
        const { stdout } = await execFileAsync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: desktop.env });
        return stdout.includes("window id");
      } catch {
        return false;
      }
    }, { what: "the window manager" });
  });
  after(async () => desktop?.close());

  const netState = async (app) =>
    (await execFileAsync("xprop", ["-id", String(await app.xid()), "_NET_WM_STATE"], { env: desktop.env })).stdout;
  const isMaximized = async (app) => /MAXIMIZED_VERT/.test(await netState(app)) && /MAXIMIZED_HORZ/.test(await netState(app));

  test("quit while maximized keeps the size and position from before, and comes back maximized", async () => {
    rmSync(stateFile, { force: true });
    const first = await launch(desktop);
    const xid = await first.xid();
    await desktop.xdotool("windowsize", "--sync", xid, 640, 480);
    await desktop.xdotool("windowmove", xid, 200, 150);
    // The window has its new place and size once the program has heard of
    // both (without a window manager the origin is exactly where it went).
    await eventually(async () => {
      const g = await first.window();
      return g.width === 640 && g.height === 480 && g.x === 200 && g.y === 150;
    }, { what: "the window to move and resize" });
    const before = await first.window();
    await execFileAsync(binaries.closeWindow, ["--maximize", String(xid)], { env: desktop.env });
    await eventually(() => isMaximized(first), { what: "the window to be maximized" });
    await eventually(async () => (await first.window()).width > 640, { what: "the maximized size" });
    const maximized = await first.window();
    await first.requestClose();
    assert.equal((await first.exited).code, 0);
    desktop.apps.delete(first);

    const saved = JSON.parse(readFileSync(stateFile, "utf8")).main;
    assert.equal(saved.maximized, true);
    assert.deepEqual([saved.width, saved.height], [640, 480], "the last size before maximizing");
    assert.deepEqual([saved.prev_x, saved.prev_y], [before.x, before.y], "the position before maximizing");
    assert.deepEqual([saved.x, saved.y], [maximized.x, maximized.y], "the maximized window's position");

    const second = await launch(desktop);
    await eventually(() => isMaximized(second), { what: "the window to come back maximized" });
    await second.requestClose();
    assert.equal((await second.exited).code, 0);
    desktop.apps.delete(second);
    const again = JSON.parse(readFileSync(stateFile, "utf8")).main;
    assert.deepEqual([again.maximized, again.width, again.height, again.prev_x, again.prev_y], [true, 640, 480, before.x, before.y]);
  });
});
