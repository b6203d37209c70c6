// Typing the autosave has not written yet reaches the file however the
// program is ended: the window closed, a logout's signals, an interrupt.

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, startDesktop } from "./harness.mjs";

const BOARD = "# Plans\n\n## Todo\n\n### Buy milk\n\n### Call Bob\n\n";

const endings = [
  { how: "the window manager closes the window", end: (app) => app.requestClose(), exit: { code: 0, signal: null } },
  { how: "SIGTERM", end: (app) => app.proc.kill("SIGTERM"), exit: { code: null, signal: "SIGTERM" } },
  { how: "SIGHUP", end: (app) => app.proc.kill("SIGHUP"), exit: { code: null, signal: "SIGHUP" } },
  { how: "SIGINT", end: (app) => app.proc.kill("SIGINT"), exit: { code: null, signal: "SIGINT" } },
];

test("typing is saved before the program ends", async (t) => {
  for (const { how, end, exit } of endings) {
    await t.test(how, async () => {
      // A desktop each: no tabs kept from the case before.
      const desktop = await startDesktop();
      t.after(() => desktop.close());
      const dir = join(desktop.home, "boards");
      mkdirSync(dir, { recursive: true });
      const file = join(dir, "board.md");
      writeFileSync(file, BOARD);
      const app = await launch(desktop, { args: [file] });
      await app.fileOpened(file, { timeout: 30000 });
      await app.click('#board .card[data-title="Call Bob"]');
      await app.waitFor('return document.activeElement?.id === "editorModalWindow_title";');
      await app.key("End");
      await app.type(" soon");
      await app.waitFor('return [...document.querySelectorAll("#board .card")].at(-1)?.getAttribute("data-title") === "Call Bob soon";');
      // Well within the autosave's two seconds.
      const typed = Date.now();
      assert.equal(readFileSync(file, "utf8"), BOARD, "nothing saved before the end");
      await end(app);
      const ended = await app.exited;
      assert.ok(Date.now() - typed < 5000, "the end was not held up");
      assert.deepEqual(ended, exit);
      assert.equal(readFileSync(file, "utf8"), BOARD.replace("Call Bob", "Call Bob soon"));
    });
  }
});
