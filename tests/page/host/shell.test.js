import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  decodeText,
  inTurnOnce,
  invoke,
  isChangedOnDisk,
  keptAsideIn,
  makeOrderedDelivery,
  readTextFile,
  writeTextFile,
} from "../../../page/src/host/shell.js";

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

// The bridge script the shell puts in the page (shell/bridge_script.cpp),
// run over a fetch that answers as the shell's page scheme does: a refusal
// is status 400 with its text as a JSON string, and its code and particulars,
// when it has them, in the refusal header as JSON in ASCII alone.
const bridgeSource = readFileSync(new URL("../../../shell/bridge_script.cpp", import.meta.url), "utf8");
const refusalHeader = readFileSync(new URL("../../../shell/bridge.h", import.meta.url), "utf8").match(
  /kRefusalHeader = "([^"]+)"/,
)[1];
const asciiJson = (value) =>
  JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));

function shellAnswering(answer) {
  const script = bridgeSource
    .match(/R"JS\(([\s\S]*?)\)JS"/)[1]
    .replaceAll("@ORIGIN@", "corvel://localhost")
    .replaceAll("@LABEL@", "main")
    .replaceAll("@REFUSAL_HEADER@", refusalHeader)
    .replaceAll("@KEY@", "key");
  const fetch = async () => {
    const headers = { "Content-Type": "application/json" };
    if (answer.refusal) headers[refusalHeader] = asciiJson(answer.refusal);
    return new Response(JSON.stringify(answer.text), { status: 400, headers });
  };
  globalThis.window = {};
  new Function("window", "fetch", script)(globalThis.window, fetch);
}

test("a refused save is told apart by its code and particulars, never by its text, which names the file", async () => {
  const changed = "the file changed on disk since it was read: ";
  const keptIn = "; another program's save of it is kept in ";
  const kept = "/home/u/.local/state/app.corvel.Corvel/displaced/host-12-0-board.md";
  const odd = "/notes/a" + keptIn + "b.md";
  const cases = [
    {
      what: "changed on disk",
      text: changed + "/notes/board.md",
      refusal: { code: "changed-on-disk", data: { path: "/notes/board.md" } },
      changedOnDisk: true,
    },
    {
      what: "changed on disk, another program's save kept aside",
      text: changed + "/notes/board.md" + keptIn + kept,
      refusal: { code: "changed-on-disk", data: { path: "/notes/board.md", kept } },
      changedOnDisk: true,
      kept,
    },
    {
      what: "a board whose name reads like a save kept aside, changed on disk",
      text: changed + odd,
      refusal: { code: "changed-on-disk", data: { path: odd } },
      changedOnDisk: true,
    },
    {
      what: "the same board, another program's save kept aside",
      text: changed + odd + keptIn + kept,
      refusal: { code: "changed-on-disk", data: { path: odd, kept } },
      changedOnDisk: true,
      kept,
    },
    {
      what: "a kept file outside ASCII",
      text: changed + "/notes/été.md" + keptIn + "/state/displaced/été.md",
      refusal: { code: "changed-on-disk", data: { path: "/notes/été.md", kept: "/state/displaced/été.md" } },
      changedOnDisk: true,
      kept: "/state/displaced/été.md",
    },
    {
      what: "a path out of the scope whose name reads like a change on disk",
      text: "forbidden path: /x/" + changed + "y" + keptIn + kept,
      refusal: { code: "forbidden-path", data: { path: "/x/" + changed + "y" + keptIn + kept } },
    },
    {
      what: "a failure without a code that reads like a change on disk",
      text: changed + "/notes/board.md" + keptIn + kept,
    },
  ];
  for (const c of cases) {
    shellAnswering(c);
    let error;
    await writeTextFile("/notes/board.md", "## Todo\n", { base: "## Old\n" }).catch((e) => (error = e));
    assert.equal(isChangedOnDisk(error), c.changedOnDisk ?? false, c.what);
    assert.equal(keptAsideIn(error), c.kept, c.what);
    // What the status line shows of a refusal is its text, exactly; any
    // refusal the save does not act on stays that text alone, as before.
    if (c.changedOnDisk) assert.equal(error.message, c.text, c.what);
    else assert.equal(error, c.text, c.what);
  }
  // Every other caller still gets the text alone, code or none.
  shellAnswering(cases[1]);
  await assert.rejects(invoke("plugin:fs|write_text_file", new Uint8Array(1)), (error) => error === cases[1].text);
  shellAnswering(cases[5]);
  await assert.rejects(readTextFile("/x/y.md"), (error) => error === cases[5].text);
  delete globalThis.window;
  // Nothing but a refusal is one.
  for (const error of [cases[1].text, new Error(cases[1].text), null, undefined, { code: "forbidden-path" }]) {
    assert.equal(isChangedOnDisk(error), false, String(error));
    assert.equal(keptAsideIn(error), undefined, String(error));
  }
});
