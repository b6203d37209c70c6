// Watching board files from the real page: what the page hears about its
// own saves and other programs' writes, the refusals, stopping, and a save
// by renaming a new file onto the name.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, startDesktop } from "./harness.mjs";

const CONTENT = { modify: { kind: "data", mode: "any" } };
const CLOSED_AFTER_WRITE = { access: { kind: "close", mode: "write" } };
const REMOVED = { remove: { kind: "file" } };

// Nothing can be waited for to show that an event never comes. Instead a
// second watch, or a second file of the same watch, is written after the
// writes in question: once its events are in, anything those writes caused
// has come through the same kernel and the same delay before them.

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

  // Starts a watch in the page the way the board does (on one path or an
  // array of them); its events collect in the page under a fresh name, which
  // is returned.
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
  // the close it sends (seen at the bridge's transport).
  const stopAndWaitForClose = async (name) => {
    await app.interceptCommand(
      "plugin:resources|close",
      "const answer = send(); globalThis.closeAnswered = answer.then(() => true); return answer;",
    );
    try {
      return await app.eval(`
        globalThis.closeAnswered = null;
        globalThis.testWatches[${JSON.stringify(name)}].stop();
        return await globalThis.closeAnswered;`);
    } finally {
      await app.interceptCommand("plugin:resources|close", null);
    }
  };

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
    // Written after each burst: its report comes after all of the burst's.
    const marker = join(files, "burst-marker.md");
    writeFileSync(marker, "## M\n");
    const { name, ok, error } = await startWatch([spelled, marker]);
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
      const markedBefore = (await eventsOf(name)).length;
      writeFileSync(marker, `## M${burst}\n`);
      await app.waitFor(`
        return globalThis.testWatches[${JSON.stringify(name)}].events.slice(${markedBefore}).some(
          (e) => JSON.stringify(e.type) === ${JSON.stringify(JSON.stringify(CLOSED_AFTER_WRITE))} &&
                 JSON.stringify(e.paths) === ${JSON.stringify(JSON.stringify([marker]))});`);
      const events = (await eventsOf(name)).slice(seenBefore).filter((e) => JSON.stringify(e.paths) !== JSON.stringify([marker]));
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
    const control = await startWatch(path);
    assert.ok(control.ok, control.error);
    for (let i = 0; i < 3; i++) writeFileSync(path, `## C${i}\n`);
    await waitForEvent(control.name, CLOSED_AFTER_WRITE, path);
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
    const control = await startWatch(path);
    assert.ok(control.ok, control.error);
    writeFileSync(path, "## Newer\n");
    await waitForEvent(control.name, CLOSED_AFTER_WRITE, path);
    const later = (await eventsOf(name)).slice(afterRemoval);
    assert.deepEqual(later, [], "the new file under the old name is not watched");
  });
});
