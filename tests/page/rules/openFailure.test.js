import { test } from "node:test";
import assert from "node:assert/strict";
import { openFailureMessage } from "../../../page/src/rules/openFailure.js";

// The shell's answers to a read, as it words them, and the line the user
// gets for each: the file named, and the reason in words.
test("a failed or refused read becomes one line naming the file and why", () => {
  const cases = [
    // Outside the scope: the name is what it refuses.
    ["/home/ann/notes.txt", "forbidden path: /home/ann/notes.txt", "Corvel opens only Markdown files (.md, .mkd, .markdown)"],
    ["/home/ann/notes", "forbidden path: /home/ann/notes", "Corvel opens only Markdown files (.md, .mkd, .markdown)"],
    ["/home/ann/notes.md.bak", "forbidden path: /home/ann/notes.md.bak", "Corvel opens only Markdown files (.md, .mkd, .markdown)"],
    // A Markdown name in a hidden folder, or hidden itself.
    ["/home/ann/.notes/todo.md", "forbidden path: /home/ann/.notes/todo.md", "Corvel does not open hidden files or files in hidden folders"],
    ["/home/ann/.todo.markdown", "forbidden path: /home/ann/.todo.markdown", "Corvel does not open hidden files or files in hidden folders"],
    // A Markdown name the scope still refuses (a link to another kind of
    // file): no made-up reason.
    ["/home/ann/./link.MKD", "forbidden path: /home/ann/./link.MKD", "Corvel may not open this file"],
    // The operating system's reason, without the shell's wording around it.
    [
      "/home/ann/gone.md",
      "failed to open file at path: /home/ann/gone.md with error: No such file or directory (os error 2)",
      "No such file or directory (os error 2)",
    ],
    [
      "/home/ann/dir.md",
      "failed to read file as text at path: /home/ann/dir.md with error: Is a directory (os error 21)",
      "Is a directory (os error 21)",
    ],
    // Anything else is passed on as it is: an error object's message too.
    [
      "/home/ann/../a.md",
      "Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`",
      "Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`",
    ],
    ["/home/ann/a.md", new Error("the bridge is gone"), "the bridge is gone"],
  ];
  for (const [path, error, reason] of cases) {
    assert.equal(openFailureMessage(path, error), `Cannot open ${path}: ${reason}`, String(error));
  }
});
