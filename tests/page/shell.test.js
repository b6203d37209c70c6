import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { decodeText, inTurnOnce, keptAsideIn, makeOrderedDelivery } from "../../page/src/shell.js";

test("channel messages reach the callback in index order, and the channel is forgotten at its end", () => {
  const cases = [
    { arrivals: [0, 1, 2], delivered: ["m0", "m1", "m2"] },
    { arrivals: [1, 0, 2], delivered: ["m0", "m1", "m2"] },
    { arrivals: [2, 1, 0], delivered: ["m0", "m1", "m2"] },
    { arrivals: [1, "end3", 2, 0], delivered: ["m0", "m1", "m2"], forgotten: true },
    { arrivals: [0, "end2", 1], delivered: ["m0", "m1"], forgotten: true },
    { arrivals: [1, 2], delivered: [] },
  ];
  for (const { arrivals, delivered, forgotten = false } of cases) {
    const seen = [];
    let forgot = false;
    const deliver = makeOrderedDelivery((message) => seen.push(message), () => (forgot = true));
    for (const arrival of arrivals) {
      if (typeof arrival === "string") deliver({ end: true, index: Number(arrival.slice(3)) });
      else deliver({ message: `m${arrival}`, index: arrival });
    }
    assert.deepEqual(seen, delivered, JSON.stringify(arrivals));
    assert.equal(forgot, forgotten, JSON.stringify(arrivals));
  }
});

test("bytes that are not UTF-8 are told apart from a clean text, whose byte-order mark is dropped", () => {
  const cases = [
    [[0xef, 0xbb, 0xbf, 0x23, 0x0d, 0x0a, 0x00], "#\r\n\0", true],
    [[0x41, 0xff, 0x42], "A\ufffdB", false],
    [[0xc0, 0xaf], "\ufffd\ufffd", false],
    [[0xe2, 0x82], "\ufffd", false],
    [[0xed, 0xa0, 0x80], "\ufffd\ufffd\ufffd", false],
    [[], "", true],
  ];
  for (const [bytes, text, clean] of cases) {
    assert.deepEqual(decodeText(new Uint8Array(bytes)), { text, clean }, JSON.stringify(bytes));
  }
});

// A file read in turn: "ask" asks for a read, "change" changes the file,
// "finish" lets the read under way end. Each read sees the file as it is
// when it starts; a read that fails (`failing`) fails for everyone it serves.
test("a read asked for while another waits for its turn is that one, and sees every change made before the ask", async () => {
  const cases = [
    { steps: ["ask", "change", "ask", "change", "ask", "ask"], reads: 2, seen: [0, 2, 2, 2] },
    { steps: ["ask", "finish", "change", "ask"], reads: 2, seen: [0, 1] },
    { steps: ["ask", "change", "ask", "finish", "change", "ask", "ask"], reads: 3, seen: [0, 1, 2, 2] },
    { steps: ["ask", "ask", "change", "ask"], failing: [1], reads: 2, seen: [0, "failed", "failed"] },
    { steps: ["ask", "ask", "finish", "finish", "ask"], failing: [1], reads: 3, seen: [0, "failed", 0] },
  ];
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  for (const { steps, failing = [], reads, seen } of cases) {
    const queues = new Map();
    const waiting = new Map();
    let version = 0;
    let started = 0;
    let running = 0;
    let mostAtOnce = 0;
    const gates = [];
    const read = async () => {
      const index = started++;
      running++;
      mostAtOnce = Math.max(mostAtOnce, running);
      const at = version;
      await new Promise((resolve) => gates.push(resolve));
      running--;
      if (failing.includes(index)) throw new Error("unreadable");
      return at;
    };
    const answers = [];
    const asked = [];
    for (const step of steps) {
      if (step === "ask") {
        asked.push(version);
        answers.push(inTurnOnce(queues, waiting, "board.md", read).catch(() => "failed"));
      } else if (step === "change") version++;
      else gates.shift()();
      await settle();
    }
    while (gates.length > 0 || running > 0) {
      gates.shift()?.();
      await settle();
    }
    const label = JSON.stringify(steps);
    const got = await Promise.all(answers);
    assert.deepEqual(got, seen, label);
    assert.equal(started, reads, label);
    assert.equal(mostAtOnce, 1, label);
    got.forEach((at, i) => at === "failed" || assert.ok(at >= asked[i], `${label}: read ${i} began before its ask`));
    assert.equal(waiting.size, 0, label);
  }
});

// The shell's own texts, read from its header as the page build reads them.
function shellText(constant) {
  const header = readFileSync(new URL("../../services/fs/file_io.h", import.meta.url), "utf8");
  const match = header.match(new RegExp(`\\b${constant}\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)"`));
  assert.ok(match, `services/fs/file_io.h defines ${constant}`);
  return JSON.parse(`"${match[1]}"`);
}

test("a refusal that says another program's save was kept aside names where, and no other answer does", () => {
  const texts = { changedOnDisk: shellText("kChangedOnDisk"), keptAside: shellText("kKeptAside") };
  const kept = "/home/u/.local/state/app.corvel.Corvel/displaced/host-12-0-board.md";
  const cases = [
    [texts.changedOnDisk + "/notes/board.md" + texts.keptAside + kept, kept],
    // A board whose own name holds the marker: the kept path is the last part.
    [texts.changedOnDisk + "/notes/a" + texts.keptAside + "b.md" + texts.keptAside + kept, kept],
    [texts.changedOnDisk + "/notes/board.md", undefined],
    [texts.changedOnDisk + "/notes/board.md" + texts.keptAside, undefined],
    ["forbidden path: /etc/passwd" + texts.keptAside + kept, undefined],
    [new Error(texts.changedOnDisk + "/notes/board.md" + texts.keptAside + kept), undefined],
  ];
  for (const [answer, expected] of cases) assert.equal(keptAsideIn(answer, texts), expected, String(answer));
  // Outside the page build the texts are unknown: nothing is recognised.
  assert.equal(keptAsideIn(cases[0][0]), undefined);
});
