// Kept out of the suite: a test that waits for ever, as a test stuck on a
// condition that never comes would. The runner must stop it and say so.
import { test } from "node:test";

test("waits for ever", () => new Promise(() => setInterval(() => {}, 1000)));
