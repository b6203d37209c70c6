import { test } from "node:test";
import assert from "node:assert/strict";
import { makeOrderedDelivery } from "../../page/src/shell.js";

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
