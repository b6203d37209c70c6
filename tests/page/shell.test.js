import { test } from "node:test";
import assert from "node:assert/strict";
import { decodeText, makeOrderedDelivery } from "../../page/src/shell.js";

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
