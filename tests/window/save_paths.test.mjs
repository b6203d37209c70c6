// The save's harder paths in the real program: a board with a second hard
// link rewritten in place on a full disk, and a save on a FUSE mount (which
// has no unnamed temporary files) killed half-way, then a start.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, existsSync, linkSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { eventually, launch, startDesktop } from "./harness.mjs";

const root = process.getuid?.() === 0;
const run = (command, ...args) => execFileSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });

const save = (app, path, text) =>
  app.eval(`try { await corvelTestHooks.shell.writeTextFile(${JSON.stringify(path)}, ${text}); return "saved"; }
    catch (error) { return String(error); }`);

describe("saves that cannot rename, or are cut short", { skip: !root && "mounting file systems needs root" }, () => {
  let desktop;
  const mounted = [];

  before(async () => {
    desktop = await startDesktop();
  });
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

  const inPlaceCopies = () => {
    const folder = join(desktop.home, ".local", "state", "app.corvel.Corvel", "in-place");
    return existsSync(folder) ? readdirSync(folder) : [];
  };

  test("a hard-linked board on a full ext2 disk keeps its old text and its link", async () => {
    const dir = join(desktop.dir, "ext2");
    mkdirSync(dir);
    const image = join(desktop.dir, "ext2.img");
    run("truncate", "-s", "4M", image);
    run("mke2fs", "-q", "-t", "ext2", image);
    run("mount", "-t", "ext2", "-o", "loop", image, dir);
    mounted.push(dir);
    const app = await launch(desktop);
    try {
      const board = join(dir, "board.md");
      const second = join(dir, "same-board.md");
      const old = "# Plans\n\n## Todo\n\n" + Array.from({ length: 300 }, (_, i) => `### Card ${i}\n\nnotes for card ${i}\n\n`).join("");
      writeFileSync(board, old);
      linkSync(board, second);
      const inode = statSync(board).ino;
      // Filled a block at a time: one large write stops at the first
      // allocation group it cannot fill and leaves room behind.
      const filler = join(dir, "filler");
      const fd = openSync(filler, "w");
      try {
        for (const block = Buffer.alloc(1024, 1); ; ) writeSync(fd, block);
      } catch {
        // the disk is full now, which is the point
      } finally {
        closeSync(fd);
      }

      // Longer than the room left: the rewrite runs out of blocks half-way.
      const grown = `${JSON.stringify(old)} + "### More\\n\\n" + "more words ".repeat(40000)`;
      const answer = await save(app, board, grown);
      assert.match(answer, /No space left on device \(os error 28\)/, "the save failed");
      assert.ok(readFileSync(board).equals(Buffer.from(old)), "the old text, byte for byte");
      assert.equal(statSync(board).ino, inode, "the same file");
      assert.equal(statSync(board).nlink, 2, "both names kept");
      assert.ok(readFileSync(second).equals(Buffer.from(old)), "the other name sees the old text");
      assert.deepEqual(inPlaceCopies(), [], "the copy of the old text went once it was back");
      assert.deepEqual(readdirSync(dir).sort(), ["board.md", "filler", "lost+found", "same-board.md"], "nothing left beside");

      // With room again the same save lands, in the same file.
      rmSync(filler);
      assert.equal(await save(app, board, grown), "saved");
      const text = readFileSync(board, "utf8");
      assert.ok(text.startsWith(old + "### More\n\nmore words "), "the new text");
      assert.equal(readFileSync(second, "utf8"), text);
      assert.equal(statSync(board).ino, inode);
      assert.deepEqual(inPlaceCopies(), []);
    } finally {
      await app.kill();
    }
  });

  // A signal while a save is being written: the program ends as the signal
  // ends it, but only once the save handed to its file workers has landed.
  test("a save under way when SIGTERM comes lands whole before the program ends", async () => {
    const under = join(desktop.dir, "bindfs-slow-under");
    const dir = join(desktop.home, "fuse-slow");
    mkdirSync(under);
    mkdirSync(dir);
    try {
      run("bindfs", "--no-allow-other", under, dir);
    } catch (error) {
      console.log(`# no FUSE mount here: ${error.stderr ?? error.message}`);
      return;
    }
    mounted.push(dir);
    const board = join(dir, "board.md");
    writeFileSync(board, "# Plans\n\n## Todo\n\n### Buy milk\n\n");
    const app = await launch(desktop);
    const size = 40 * 1024 * 1024;
    const pending = save(app, board, `"## Big\\n\\n" + "x".repeat(${size})`).catch(() => "gone");
    await eventually(() => readdirSync(dir).some((name) => name.startsWith(".~corvel-save-")), {
      timeout: 60000,
      interval: 5,
      what: "the save under way",
    });
    const signalled = Date.now();
    app.proc.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: null, signal: "SIGTERM" });
    console.log(`# the program ended ${Date.now() - signalled} ms after the signal`);
    await pending;
    await app.kill();
    const text = readFileSync(board, "latin1");
    assert.equal(text.length, 8 + size, "the whole new text");
    assert.ok(text.startsWith("## Big\n\nxxx") && text.endsWith("xxx"));
    assert.deepEqual(readdirSync(dir), ["board.md"], "nothing beside it");
  });

  test("a save on a FUSE mount killed half-way leaves nothing after the next start", async () => {
    const under = join(desktop.dir, "bindfs-under");
    const dir = join(desktop.home, "fuse");
    mkdirSync(under);
    mkdirSync(dir);
    try {
      run("bindfs", "--no-allow-other", under, dir);
    } catch (error) {
      console.log(`# no FUSE mount here: ${error.stderr ?? error.message}`);
      return;
    }
    mounted.push(dir);
    const board = join(dir, "board.md");
    writeFileSync(board, "# Plans\n\n## Todo\n\n### Buy milk\n\n");
    const app = await launch(desktop);
    // A save large enough to take a while through FUSE.
    const pending = save(app, board, `"## Big\\n\\n" + "x".repeat(150 * 1024 * 1024)`).catch(() => "gone");
    const temporary = await eventually(() => readdirSync(dir).find((name) => name.startsWith(".~corvel-save-")), {
      timeout: 60000,
      interval: 5,
      what: "the save's temporary file",
    });
    app.proc.kill("SIGKILL");
    await app.exited;
    await pending;
    await app.kill();
    assert.ok(temporary.endsWith(".tmp"), temporary);
    assert.ok(existsSync(join(dir, temporary)), "the killed save left its file");
    assert.equal(readFileSync(board, "utf8"), "# Plans\n\n## Todo\n\n### Buy milk\n\n", "the board as it was");

    const next = await launch(desktop);
    try {
      await eventually(() => readdirSync(dir).length === 1, { what: "the leftover swept", timeout: 20000 });
      assert.deepEqual(readdirSync(dir), ["board.md"]);
      const records = join(desktop.home, ".local", "state", "app.corvel.Corvel", "temporary");
      assert.deepEqual(existsSync(records) ? readdirSync(records) : [], [], "no record outlives its file");
    } finally {
      await next.kill();
    }
  });
});
