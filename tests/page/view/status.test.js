import { test, describe, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import * as state from "../../../page/src/rules/state.js";
import * as status from "../../../page/src/view/status.js";

// Stand-ins for the status line element and for the shell's bridge: only
// what the page touches. The bridge answers the log commands with
// `logAnswer`, which by default never settles.
let bar;
let logged;
let logAnswer;
let consoleCalls;

globalThis.document = { getElementById: (id) => (id === "status_bar" ? bar : null) };
globalThis.window = {
  __CORVEL_IPC__: {
    invoke(command, args) {
      if (command !== "plugin:log|log") throw new Error(`unexpected command ${command}`);
      logged.push(args.message);
      return logAnswer();
    },
  },
};

beforeEach(() => {
  mock.timers.enable({ apis: ["setTimeout"] });
  bar = { textContent: "", className: "" };
  logged = [];
  logAnswer = () => new Promise(() => {});
  consoleCalls = [];
  for (const method of ["info", "error"]) {
    mock.method(console, method, (...args) => consoleCalls.push([method, ...args]));
  }
});

afterEach(() => {
  mock.timers.reset();
  mock.restoreAll();
});

const shown = () => [bar.textContent, bar.className];

describe("the status line", () => {
  test("a message shows as info, goes to the console and the log, and hides after five seconds", () => {
    bar.className = "hidden extra";
    status.logStatusEvent("Card drag saved");
    assert.deepEqual(shown(), ["Card drag saved", "info"]);
    assert.deepEqual(consoleCalls, [["info", "Card drag saved"]]);
    assert.deepEqual(logged, ["Card drag saved"]);
    mock.timers.tick(4999);
    assert.deepEqual(shown(), ["Card drag saved", "info"]);
    mock.timers.tick(1);
    assert.deepEqual(shown(), ["Card drag saved", "hidden"]);
    assert.equal(state.hideStatusTimeout(), null);
  });

  test("a second message two seconds later restarts the countdown", () => {
    status.logStatusEvent("Loading /a.md");
    mock.timers.tick(2000);
    status.logStatusEvent("Nothing to paste", "error");
    mock.timers.tick(4999);
    assert.deepEqual(shown(), ["Nothing to paste", "error"]);
    mock.timers.tick(1);
    assert.deepEqual(shown(), ["Nothing to paste", "hidden"]);
  });

  test("a notice stays on the line while progress lines go to the log; an error replaces it", () => {
    status.logStatusEvent("Restored unsaved changes to /a.md", "notice");
    status.logStatusEvent("Opening file : /a.md");
    status.logStatusEvent("Done opening : /a.md");
    assert.deepEqual(shown(), ["Restored unsaved changes to /a.md", "notice"]);
    assert.deepEqual(logged, ["Restored unsaved changes to /a.md", "Opening file : /a.md", "Done opening : /a.md"]);
    mock.timers.tick(5000);
    status.logStatusEvent("Loaded /b.md");
    assert.deepEqual(shown(), ["Loaded /b.md", "info"]);
    status.logStatusEvent("Restored unsaved changes to /b.md", "notice");
    status.logStatusEvent("Not saved: /b.md: disk full", "error");
    assert.deepEqual(shown(), ["Not saved: /b.md: disk full", "error"]);
    status.logStatusEvent("Loaded /c.md");
    assert.deepEqual(shown(), ["Loaded /c.md", "info"]);
  });

  test("a type without a console method still shows, under that class", () => {
    status.logStatusEvent("odd", "no-such-method");
    assert.deepEqual(shown(), ["odd", "no-such-method"]);
    assert.deepEqual(consoleCalls, []);
  });

  test("the log gets the text as a string; the console and the line get it as given", () => {
    const error = new Error("boom");
    status.logStatusEvent(error);
    status.logStatusEvent(42);
    assert.deepEqual(logged, ["Error: boom", "42"]);
    assert.equal(consoleCalls[0][1], error);
    assert.equal(bar.textContent, 42);
  });

  test("the log call is not awaited", () => {
    let finish;
    logAnswer = () => new Promise((resolve) => (finish = resolve));
    assert.equal(status.logStatusEvent("Welcome to Corvel"), undefined);
    assert.deepEqual(shown(), ["Welcome to Corvel", "info"]);
    finish();
  });

  test("a failed log call rejects with text only, so it can never reach the line", async () => {
    const cases = [
      [() => Promise.reject("permission denied"), "permission denied"],
      [() => Promise.reject(new TypeError("Load failed")), "TypeError: Load failed"],
      [() => Promise.reject(new Error("logger is broken")), "Error: logger is broken"],
      [() => Promise.reject(), undefined],
    ];
    for (const [sent, reason] of cases) {
      await assert.rejects(status.settleLog(sent()), (r) => r === reason);
    }
    assert.equal(await status.settleLog("not a promise"), "not a promise");

  });
});

describe("errors", () => {
  test("only a non-empty string message reaches the line, in red; everything goes to the console", () => {
    const cases = [
      [new Error("Save failed"), ["Save failed", "error"]],
      [{ message: "from an object" }, ["from an object", "error"]],
      ["failed to open file: No such file or directory (os error 2)", ["", ""]],
      [new Error(""), ["", ""]],
      [{ message: 7 }, ["", ""]],
      [null, ["", ""]],
      [undefined, ["", ""]],
    ];
    for (const [value, expected] of cases) {
      bar.textContent = "";
      bar.className = "";
      consoleCalls.length = 0;
      status.showError(value);
      assert.deepEqual(shown(), expected, String(value));
      assert.deepEqual(consoleCalls[0], ["error", value]);
    }
  });

  test("window errors and unhandled rejections reach showError, with a fallback for missing reasons", () => {
    const win = new EventTarget();
    win.document = {};
    status.installErrorHandlers(win);
    assert.equal(win.document.onerror, status.showError);

    const error = new Error("Task failed");
    win.onerror("Uncaught Error: Task failed", "corvel.js", 1, 2, error);
    assert.deepEqual(shown(), ["Task failed", "error"]);
    win.onerror("Script error.", "", 0, 0, undefined);
    assert.deepEqual(consoleCalls.at(-1), ["error", "Script error."]);

    const reject = (reason) => {
      const event = new Event("unhandledrejection");
      event.reason = reason;
      win.dispatchEvent(event);
      return consoleCalls.at(-1);
    };
    bar.textContent = "";
    for (const missing of [undefined, null, ""]) {
      assert.deepEqual(reject(missing), ["error", "An error happened"]);
    }
    assert.deepEqual(reject("permission denied"), ["error", "permission denied"]);
    assert.deepEqual(shown(), ["", "error"], "string reasons stay off the line");
    reject(new Error("Read failed"));
    assert.deepEqual(shown(), ["Read failed", "error"]);
  });
});
