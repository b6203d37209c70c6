// Watching board files from the real page: what the page hears about its
// own saves and other programs' writes, the refusals, stopping, and a save
// by renaming a new file onto the name.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launch, startDesktop } from "./harness.mjs";

const CONTENT = { modify: { kind: "data", mode: "any" } };
const CLOSED_AFTER_WRITE = { access: { kind: "close", mode: "write" } };
const REMOVED = { remove: { kind: "file" } };

// Longer than the page's delay plus a tick, so anything still on its way
// would have arrived. It bounds a wait; nothing measures it.
const QUIET = 800;

describe("file watching in the real window", () => {
  let desktop;
  let app;
  let files;
  let next = 0;

  before(async () => {
    desktop = await startDesktop();
    files = join(desktop.home, "boards");
    mkdirSync(files, { recursive: true });
    app = await launch(desktop);
  });
  after(() => desktop?.close());

  // Starts a watch in the page the way the board does; its events collect
  // in the page under a fresh name, which is returned.
  async function startWatch(path) {
    const name = `w${next++}`;
    const outcome = await app.eval(`
      const watches = (globalThis.testWatches ??= {});
      const entry = (watches[${JSON.stringify(name)}] = { events: [] });
      try {
        entry.stop = await corvelTestHooks.shell.watch(${JSON.stringify(path)}, (event) => entry.events.push(event), { delayMs: 200 });
        return { ok: true };
      } catch (error) {
        return { ok: false, error: typeof error === "string" ? error : String(error) };
      }`);
    return { name, ...outcome };
  }

  const eventsOf = (name) => app.eval(`return globalThis.testWatches[${JSON.stringify(name)}].events;`);
  const has = (events, type, path) =>
    events.some((e) => JSON.stringify(e.type) === JSON.stringify(type) && JSON.stringify(e.paths) === JSON.stringify([path]));
  const waitForEvent = (name, type, path) =>
    app.waitFor(`
      return globalThis.testWatches[${JSON.stringify(name)}].events.some(
        (e) => JSON.stringify(e.type) === ${JSON.stringify(JSON.stringify(type))} &&
               JSON.stringify(e.paths) === ${JSON.stringify(JSON.stringify([path]))});`);

  // Calls the page's stop function and waits until the shell has answered
  // the close it sends.
  const stopAndWaitForClose = (name) =>
    app.eval(`
      const ipc = window.__CORVEL_IPC__;
      const original = ipc.invoke;
      let closing;
      ipc.invoke = (command, ...rest) => {
        const answer = original.call(ipc, command, ...rest);
        if (command === "plugin:resources|close") closing = answer;
        return answer;
      };
      try {
        globalThis.testWatches[${JSON.stringify(name)}].stop();
      } finally {
        ipc.invoke = original;
      }
      await closing;
      return true;`);

  // The save replaces the file through a rename, so the watched file goes
  // away: the page's board then watches the new file (see the reload tests).
  test("the page's own save is reported as the removal of the file it replaced", async () => {
    const path = join(files, "own.md");
    writeFileSync(path, "## Todo\n");
    const { name, ok, error } = await startWatch(path);
    assert.ok(ok, error);
    await app.eval(`await corvelTestHooks.shell.writeTextFile(${JSON.stringify(path)}, "## Todo\\n\\n### Card\\n");`);
    await waitForEvent(name, REMOVED, path);
    for (const event of await eventsOf(name)) {
      assert.deepEqual(event.paths, [path]);
      assert.deepEqual(event.attrs, {});
    }
    assert.equal(readFileSync(path, "utf8"), "## Todo\n\n### Card\n");
  });

  test("ten quick writes from another program are one content change, under the path as given", async () => {
    const path = join(files, "burst.md");
    writeFileSync(path, "## A\n");
    // A "." component stays in the events: paths are never canonicalised.
    const spelled = `${files}/./burst.md`;
    const { name, ok, error } = await startWatch(spelled);
    assert.ok(ok, error);
    // The debouncer hands out what is due at each of its ticks, so a burst
    // that happens to straddle a tick is rightly two changes, one per tick.
    // Collapsing shows in a burst that falls within one tick; a busy
    // machine can stretch a few bursts, not every one of them.
    const perBurst = [];
    for (let burst = 0; burst < 6 && !perBurst.includes(1); burst++) {
      const seenBefore = (await eventsOf(name)).length;
      for (let i = 0; i < 10; i++) writeFileSync(path, `## A\n\n### Card ${burst}.${i}\n`);
      // Wait for the burst's last report, then for anything of it still held back.
      await app.waitFor(`
        const events = globalThis.testWatches[${JSON.stringify(name)}].events.slice(${seenBefore});
        return events.some((e) => JSON.stringify(e.type) === ${JSON.stringify(JSON.stringify(CLOSED_AFTER_WRITE))});`);
      await sleep(QUIET);
      const events = (await eventsOf(name)).slice(seenBefore);
      assert.ok(events.every((e) => JSON.stringify(e.paths) === JSON.stringify([spelled])), JSON.stringify(events));
      const changes = events.filter((e) => has([e], CONTENT, spelled)).length;
      assert.ok(changes >= 1 && changes < 10, `burst ${burst}: ${changes} content changes`);
      perBurst.push(changes);
    }
    assert.ok(perBurst.includes(1), `content changes per burst: ${perBurst.join(", ")}`);
  });

  test("a missing file and a file outside the scope are refused", async () => {
    const missing = join(files, "missing.md");
    const notes = join(files, "notes.txt");
    writeFileSync(notes, "x");
    assert.deepEqual(await startWatch(missing).then(({ ok, error }) => ({ ok, error })), {
      ok: false,
      error: `No path was found. about ["${missing}"]`,
    });
    assert.deepEqual(await startWatch(notes).then(({ ok, error }) => ({ ok, error })), {
      ok: false,
      error: `forbidden path: ${notes}`,
    });
  });

  test("once the close is answered, further writes reach nobody", async () => {
    const path = join(files, "stopped.md");
    writeFileSync(path, "## A\n");
    const { name, ok, error } = await startWatch(path);
    assert.ok(ok, error);
    writeFileSync(path, "## B\n");
    await waitForEvent(name, CLOSED_AFTER_WRITE, path);
    assert.equal(await stopAndWaitForClose(name), true);
    const before = (await eventsOf(name)).length;
    for (let i = 0; i < 3; i++) writeFileSync(path, `## C${i}\n`);
    await sleep(QUIET);
    assert.equal((await eventsOf(name)).length, before);
  });

  test("saving by renaming a new file onto the name reports the removal and ends the watch", async () => {
    const path = join(files, "renamed.md");
    writeFileSync(path, "## Old\n");
    const { name, ok, error } = await startWatch(path);
    assert.ok(ok, error);
    // What `sed -i` and many editors do.
    const temporary = join(files, ".renamed.md.tmp");
    writeFileSync(temporary, "## New\n");
    renameSync(temporary, path);
    await waitForEvent(name, REMOVED, path);
    const afterRemoval = (await eventsOf(name)).length;
    writeFileSync(path, "## Newer\n");
    await sleep(QUIET);
    const later = (await eventsOf(name)).slice(afterRemoval);
    assert.deepEqual(later, [], "the new file under the old name is not watched");
  });
});
