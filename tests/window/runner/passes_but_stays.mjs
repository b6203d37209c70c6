// Kept out of the suite: every test passes, but a child process the file
// started keeps running with its output piped to the test process, which
// therefore never exits, the way a leaked handle kept a finished file alive.
import { test } from "node:test";
import { spawn } from "node:child_process";

test("passes", () => {
  const child = spawn("sleep", ["3600"], { stdio: ["ignore", "pipe", "ignore"] });
  child.stdout.on("data", () => {});
});
