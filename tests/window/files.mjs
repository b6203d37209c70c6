// File helpers the window tests share: files made read-only for root too,
// and a look into what the web view stored on disk.

import { execFileSync } from "node:child_process";
import { chmodSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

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
