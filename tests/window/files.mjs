// File helpers the window tests share: files made read-only for root too,
// and a look into what the web view stored on disk.

import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// A tmpfs mounted at `dir` (made if missing) with the mount `options`, for
// the test `t` alone: once it ends, `desktop` is closed and the mount goes.
// Needs root.
export function mountTmpfs(t, desktop, dir, options) {
  mkdirSync(dir, { recursive: true });
  execFileSync("mount", ["-t", "tmpfs", "-o", options, "tmpfs", dir], { stdio: "ignore" });
  t.after(async () => {
    await desktop.close().catch(() => {});
    try {
      execFileSync("umount", ["-l", dir], { stdio: "ignore" });
    } catch {
      // Gone with the desktop's folder already.
    }
  });
  return dir;
}

// A file system with room for nothing more: `dir` made a small tmpfs that
// holds `files` (name: text), then filled. Yields the filler, whose
// removal makes room again.
export function fullFileSystem(t, desktop, dir, files) {
  mountTmpfs(t, desktop, dir, "size=256k");
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  const filler = join(dir, "filler");
  try {
    writeFileSync(filler, Buffer.alloc(1024 * 1024, 1));
  } catch {
    // Full now, which is the point.
  }
  return filler;
}

// Root may write a file whatever its mode; the immutable flag stops root too.
export function makeReadOnly(file) {
  chmodSync(file, 0o444);
  if (process.getuid?.() === 0) execFileSync("chattr", ["+i", file]);
}

export function makeWritable(file) {
  if (process.getuid?.() === 0) execFileSync("chattr", ["-i", file]);
  chmodSync(file, 0o644);
}

// Whether a file below `dir` holds `value` as UTF-16, the way the web view
// keeps local storage values in its database.
export function storedBelow(dir, value) {
  const bytes = Buffer.from(value, "utf16le");
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true, recursive: true });
  } catch {
    return false;
  }
  return entries.some((entry) => {
    if (!entry.isFile()) return false;
    try {
      return readFileSync(join(entry.parentPath ?? entry.path, entry.name)).includes(bytes);
    } catch {
      return false; // removed while looking
    }
  });
}
