import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { MAX_VERSIONS, recordVersion, undoStacks, versionText } from "../../../page/src/rules/history.js";

let paths = 0;
const freshPath = () => `/boards/${++paths}.md`;
const texts = (path) => undoStacks.get(path).versions.map(versionText);

describe("recording versions", () => {
  test("versions within 2000 ms merge, but never into the oldest", () => {
    const path = freshPath();
    const steps = [
      // [time, text, versions after, index after]
      [0, "opened", ["opened"], 0],
      [1500, "second", ["opened", "second"], 1],
      [3000, "third", ["opened", "third"], 1],
      [4999, "fourth", ["opened", "fourth"], 1],
      [6998, "fifth", ["opened", "fifth"], 1],
      [8998, "sixth", ["opened", "fifth", "sixth"], 2],
    ];
    for (const [now, text, expected, index] of steps) {
      recordVersion(path, text, { now });
      assert.deepEqual(texts(path), expected, `at ${now}`);
      assert.equal(undoStacks.get(path).index, index, `at ${now}`);
    }
    // A merge takes the newer time, the paths and the text.
    assert.equal(undoStacks.get(path).versions[2].time, 8998);
  });

  test("a settled version is appended and nothing merges into it", () => {
    const path = freshPath();
    recordVersion(path, "a", { now: 0 });
    recordVersion(path, "b", { now: 100 });
    recordVersion(path, "outside", { now: 200, settled: true });
    recordVersion(path, "saved right after", { now: 300 });
    assert.deepEqual(texts(path), ["a", "b", "outside", "saved right after"]);
  });

  test("the 101st version drops the oldest and the index stays on the newest", () => {
    const path = freshPath();
    for (let i = 0; i <= MAX_VERSIONS; i++) recordVersion(path, `v${i}`, { now: i * 5000 });
    const history = undoStacks.get(path);
    assert.equal(history.versions.length, MAX_VERSIONS);
    assert.equal(versionText(history.versions[0]), "v1");
    assert.equal(history.index, MAX_VERSIONS - 1);
  });

  test("recording after an undo discards what redo could reach", () => {
    const path = freshPath();
    for (let i = 0; i < 4; i++) recordVersion(path, `v${i}`, { now: i * 5000 });
    undoStacks.get(path).index = 1;
    recordVersion(path, "new", { now: 50000 });
    assert.deepEqual(texts(path), ["v0", "v1", "new"]);
    assert.equal(undoStacks.get(path).index, 2);
  });

  test("every text comes back exactly", () => {
    const path = freshPath();
    const long = Array.from({ length: 5000 }, (_, i) => `line ${i}`).join("\n");
    const cases = ["", "\n", "\n\n", "a", "## A\r\n\r\n### b\n\n\n", long, long + "\n", "x\n" + long, "\u2028\n\u0000"];
    cases.forEach((text, i) => {
      recordVersion(path, text, { now: i * 5000 });
      assert.equal(versionText(undoStacks.get(path).versions.at(-1)), text, JSON.stringify(text.slice(0, 20)));
    });
  });
});

test("a hundred versions of a 1 MB board cost little more than one", () => {
  setFlagsFromString("--expose-gc");
  const gc = runInNewContext("gc");
  const heap = () => {
    gc();
    gc();
    return process.memoryUsage().heapUsed;
  };
  const lines = [];
  let size = 0;
  for (let i = 0; size < 1_000_000; i++) {
    lines.push(i % 7 === 0 ? `### Card number ${i} with a title` : `Description line ${i} of a card, some words`);
    size += lines.at(-1).length + 1;
  }
  const path = freshPath();
  for (let v = 0; v < 100; v++) {
    if (v > 0) lines[(v * 37) % lines.length] = `Changed line ${v}`;
    recordVersion(path, lines.join("\n"), { now: v * 5000 });
  }
  const history = undoStacks.get(path);
  assert.equal(history.versions.length, 100);
  assert.equal(versionText(history.versions[99]), lines.join("\n"));
  // Measured by taking versions away, so that everything else on the heap
  // is the same in every measurement.
  const all = heap();
  history.versions.length = 1;
  const oneLeft = heap();
  history.versions.length = 0;
  const none = heap();
  const one = oneLeft - none;
  const hundred = all - none;
  // A copy per version would be a hundred times one; the bench measures
  // the exact ratio, this guards the sharing itself.
  assert.ok(hundred < one * 2, `one version ${one} bytes, a hundred ${hundred} bytes`);
});
