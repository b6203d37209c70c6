// The installed program as a desktop sees it: the window a launcher starts
// must carry the class its desktop entry names, or docks and task switchers
// show it as an unknown program apart from its launcher; and the icon the
// window names must be the one the install put into the icon theme.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { buildDir, eventually, launch, startDesktop } from "./harness.mjs";

const execFileAsync = promisify(execFile);

// One key of the [Desktop Entry] group.
function entryKey(text, key) {
  const match = text.match(new RegExp(`^${key}=(.*)$`, "m"));
  assert.ok(match, `the desktop entry has no ${key}`);
  return match[1];
}

async function xprop(desktop, xid, ...args) {
  const { stdout } = await execFileAsync("xprop", ["-id", String(xid), ...args], { env: desktop.env });
  return stdout.trim();
}

describe("installed into the user's ~/.local", () => {
  let desktop;
  let entry;
  let xid;
  before(async () => {
    desktop = await startDesktop();
    const prefix = join(desktop.home, ".local");
    await execFileAsync("cmake", ["--install", buildDir, "--prefix", prefix]);
    entry = readFileSync(join(prefix, "share", "applications", "app.corvel.Corvel.desktop"), "utf8");
    await launch(desktop, { control: false });
    xid = await eventually(
      async () => {
        try {
          return (await desktop.xdotool("search", "--onlyvisible", "--name", "^Corvel$")).split("\n")[0];
        } catch {
          return null; // xdotool fails while nothing matches
        }
      },
      { timeout: 30000, what: "the program's window" },
    );
  });
  after(() => desktop?.close());

  test("the window's WM_CLASS is the entry's StartupWMClass, as instance and class", async () => {
    const wmClass = entryKey(entry, "StartupWMClass");
    const out = await xprop(desktop, xid, "WM_CLASS");
    const names = [...out.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual(names, [wmClass, wmClass], out);
  });

  test("the window's icon comes from the installed theme icon the entry names", async () => {
    // GTK only sets the icon's pixels when the theme resolves the name the
    // window asks for, so an icon there means the names agree.
    assert.equal(entryKey(entry, "Icon"), "app.corvel.Corvel");
    const out = await xprop(desktop, xid, "-notype", "-f", "_NET_WM_ICON", "32c", " $0 $1", "_NET_WM_ICON");
    const match = out.match(/^_NET_WM_ICON (\d+) (\d+)/);
    assert.ok(match, `the window has no icon: ${out}`);
    assert.ok(Number(match[1]) > 0 && Number(match[2]) > 0, out);
  });
});
