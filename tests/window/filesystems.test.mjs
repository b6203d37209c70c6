// Saves on the file systems people keep notes on, in the real window: local
// disks, memory file systems, a FUSE mount (as sshfs, rclone or an encrypted
// folder are) and old formats that cannot reserve blocks. Every save lands
// whole, keeps the file's mode and owner, and goes through a link to the
// board it names.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chownSync, chmodSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, launch, startDesktop } from "./harness.mjs";

const root = process.getuid?.() === 0;
const run = (command, ...args) => execFileSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });

// Each entry mounts a file system on `dir` (an empty folder); false where
// this machine's kernel or tools cannot.
const fileSystems = {
  "the home folder's disk": () => true,
  tmpfs: (dir) => run("mount", "-t", "tmpfs", "tmpfs", dir),
  ramfs: (dir) => run("mount", "-t", "ramfs", "ramfs", dir),
  "ext2 image": (dir, images) => loopImage(dir, images, "ext2", "16M", ["mke2fs", "-q", "-t", "ext2"]),
  "xfs image": (dir, images) => loopImage(dir, images, "xfs", "320M", ["mkfs.xfs", "-q"]),
  "btrfs image": (dir, images) => loopImage(dir, images, "btrfs", "160M", ["mkfs.btrfs", "-q"]),
  "FUSE (bindfs)": (dir, images) => {
    const under = join(images, "bindfs-under");
    mkdirSync(under);
    run("bindfs", "--no-allow-other", under, dir);
  },
};

function loopImage(dir, images, type, size, mkfs) {
  const image = join(images, `${type}.img`);
  run("truncate", "-s", size, image);
  run(mkfs[0], ...mkfs.slice(1), image);
  run("mount", "-t", type, "-o", "loop", image, dir);
}

describe("saves on every file system", { skip: !root && "mounting file systems needs root" }, () => {
  let desktop;
  let app;
  const mounted = [];
  const available = new Map();

  before(async () => {
    desktop = await startDesktop();
    const images = join(desktop.dir, "images");
    mkdirSync(images);
    let index = 0;
    for (const [name, mount] of Object.entries(fileSystems)) {
      const dir = join(desktop.home, "boards", `fs${++index}`);
      mkdirSync(dir, { recursive: true });
      try {
        mount(dir, images);
        if (name !== "the home folder's disk") mounted.push(dir);
        available.set(name, dir);
      } catch (error) {
        console.log(`# ${name} cannot be mounted here: ${error.stderr ?? error.message}`);
      }
    }
    app = await launch(desktop);
  });
  // Unmounted first, so that clearing the desktop's folder never meets a
  // mount point in use.
  after(async () => {
    for (const dir of mounted.reverse()) {
      try {
        run("umount", "-l", dir);
      } catch (error) {
        console.log(`# ${dir} did not unmount: ${error.stderr ?? error.message}`);
      }
    }
    await desktop?.close();
  });

  const save = (path, text) =>
    app.eval(`try { await corvelTestHooks.shell.writeTextFile(${JSON.stringify(path)}, ${JSON.stringify(text)}); return "saved"; }
      catch (error) { return String(error); }`);

  const OLD = "# Plans\n\n## Todo\n\n### Buy milk\n\nfrom the corner shop\n\n### Call Bob\n\n";
  const saves = [
    { name: "grows", text: OLD + "### Write the report\n\nby Friday\n\n" },
    { name: "shrinks", text: "## Todo\n\n### Buy milk\n\n" },
    { name: "same length", text: OLD.replace("Bob", "Ann") },
    { name: "empties", text: "" },
  ];

  for (const name of Object.keys(fileSystems)) {
    test(name, async (t) => {
      const dir = available.get(name);
      if (!dir) return t.skip("not on this machine");
      const board = join(dir, "board.md");
      for (const { name: shape, text } of saves) {
        writeFileSync(board, OLD);
        chmodSync(board, 0o640);
        let owner = { uid: 1234, gid: 2345 };
        try {
          chownSync(board, owner.uid, owner.gid);
        } catch {
          owner = statSync(board); // a file system that keeps its own owners
        }
        assert.equal(await save(board, text), "saved", `${shape}: the answer`);
        assert.equal(readFileSync(board, "utf8"), text, `${shape}: the bytes on disk`);
        const after = statSync(board);
        assert.equal(after.mode & 0o7777, 0o640, `${shape}: the mode`);
        assert.deepEqual([after.uid, after.gid], [owner.uid, owner.gid], `${shape}: the owner`);
      }

      const fresh = join(dir, "new.md");
      assert.equal(await save(fresh, "## New\n"), "saved", "new file: the answer");
      assert.equal(readFileSync(fresh, "utf8"), "## New\n");
      assert.equal(statSync(fresh).mode & 0o777, 0o666 & ~process.umask(), "new file: 0666 less the umask");

      const link = join(dir, "link.md");
      writeFileSync(board, OLD);
      chmodSync(board, 0o600);
      symlinkSync("board.md", link);
      assert.equal(await save(link, "## Through the link\n"), "saved", "link: the answer");
      assert.ok(lstatSync(link).isSymbolicLink(), "link: still a link");
      assert.equal(readFileSync(board, "utf8"), "## Through the link\n", "link: the board it names");
      assert.equal(statSync(board).mode & 0o7777, 0o600, "link: the board's mode");

      assert.deepEqual(readdirSync(dir).filter((entry) => !/^(board|new|link)\.md$|^lost\+found$/.test(entry)), [],
        "nothing left beside the boards");
    });
  }

  test("a colour tag pressed on a board on a FUSE mount is saved", async (t) => {
    const dir = available.get("FUSE (bindfs)");
    if (!dir) return t.skip("no FUSE here");
    const board = join(dir, "keys.md");
    writeFileSync(board, OLD);
    await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(board)}]);`);
    await app.fileOpened(board);
    await app.eval(`document.querySelector('#board .card[data-title="Call Bob"]').focus();`);
    await app.key("4");
    await eventually(() => readFileSync(board, "utf8").includes("### Call Bob \u{1F7E5}\n"), { what: "the tag on disk" });
  });
});
