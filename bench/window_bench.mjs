// The program in its real web view, on a private X server: drawing, saving,
// reading, the bridge, search, drag-over, start-up, memory and outside
// changes, each beside its reference measured in the same run.
//
//   node bench/window_bench.mjs BOARDS_DIR NATIVE_BUILD_DIR
//
// CORVEL_BUILD_DIR names the program's build (the shipped binary and the
// test driver, whose control socket runs scripts in the page).

import { execFile, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync, openSync, writeSync, closeSync } from "node:fs";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { binaries, dragPointer, launch, startDesktop } from "../tests/window/harness.mjs";
import { emit, median, repetitions } from "./lib/stats.mjs";

const execFileAsync = promisify(execFile);
const [boardsDir, nativeDir] = process.argv.slice(2).map((p) => resolve(p));
const reps = repetitions();
const progress = (text) => process.stderr.write(`window bench: ${text}\n`);

// --- native references -----------------------------------------------------

async function ioReference(args) {
  const { stdout } = await execFileAsync(
    join(nativeDir, "io-reference"),
    [...args, `--benchmark_repetitions=${reps}`, "--benchmark_format=json", "--benchmark_min_time=0.2"],
    { maxBuffer: 1 << 24 },
  );
  const byName = new Map();
  for (const run of JSON.parse(stdout).benchmarks) {
    if (run.run_type !== "iteration") continue;
    const name = run.name.replace(/\/real_time$/, "");
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name).push(run.real_time);
  }
  return byName;
}

// --- processes and memory --------------------------------------------------

function childrenOf() {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// Resident memory of a process and everything it started, in MB.
function treeRssMb(pid) {
  const children = childrenOf();
  let kb = 0;
  const stack = [pid];
  while (stack.length > 0) {
    const p = stack.pop();
    try {
      const status = readFileSync(`/proc/${p}/status`, "utf8");
      const match = status.match(/^VmRSS:\s+(\d+)/m);
      if (match) kb += Number(match[1]);
    } catch {
      continue;
    }
    stack.push(...(children.get(p) ?? []));
  }
  return kb / 1024;
}

// Starts `command`, resolves with the milliseconds until a line of its
// standard output contains `marker`, and the process.
function startUntil(command, args, env, marker) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const proc = spawn(command, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${command} never printed ${marker}`)), 120000);
    proc.stdout.setEncoding("utf8").on("data", (chunk) => {
      text += chunk;
      if (text.includes(marker)) {
        clearTimeout(timer);
        proc.stdout.removeAllListeners("data");
        proc.stdout.resume();
        resolve({ ms: performance.now() - start, proc });
      }
    });
    proc.on("error", reject);
  });
}

async function stop(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((resolve) => proc.once("exit", resolve));
  proc.kill("SIGTERM");
  await Promise.race([exited, sleep(5000)]);
  if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
  // The web view's helper processes end with their parent; give them that.
  await sleep(300);
}

// Each start gets data directories of its own, so no run restores tabs or
// finds caches that another run left.
function freshEnv(desktop) {
  const home = mkdtempSync(join(desktop.dir, "start-"));
  return {
    ...desktop.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
  };
}

async function startupAndMemory(desktop, files) {
  const minimal = join(nativeDir, "minimal-window");
  const startup = { figure: [], reference: [] };
  const memory = { figure: [], reference: [] };
  const facesMemory = [];
  const settle = 1500;
  // One start of each first: the disk cache then holds both programs.
  for (let r = -1; r < reps; r++) {
    const a = await startUntil(binaries.corvel, [files.small], freshEnv(desktop), "Done opening");
    await stop(a.proc);
    const b = await startUntil(minimal, [], freshEnv(desktop), "loaded");
    await sleep(settle);
    const minimalRss = treeRssMb(b.proc.pid);
    await stop(b.proc);
    const c = await startUntil(binaries.corvel, [files.large], freshEnv(desktop), "Done opening");
    await sleep(settle);
    const corvelRss = treeRssMb(c.proc.pid);
    await stop(c.proc);
    // The faces in sight drawn, and kept.
    const d = await startUntil(binaries.corvel, [files.described], freshEnv(desktop), "Done opening");
    await sleep(settle);
    const facesRss = treeRssMb(d.proc.pid);
    await stop(d.proc);
    if (r < 0) continue;
    startup.figure.push(a.ms);
    startup.reference.push(b.ms);
    memory.figure.push(corvelRss);
    memory.reference.push(minimalRss);
    facesMemory.push(facesRss);
    progress(`start-up ${a.ms.toFixed(0)} / ${b.ms.toFixed(0)} ms, memory ${corvelRss.toFixed(0)} / ${minimalRss.toFixed(0)} MB, with faces ${facesRss.toFixed(0)} MB`);
  }
  return [
    {
      figure: "start-up to a 100-card board drawn",
      unit: "ms",
      samples: startup.figure,
      reference: { name: "minimal window", samples: startup.reference },
      target: { kind: "max", ratio: 1.3 },
    },
    {
      figure: "memory, all processes, 10k-card board",
      unit: "MB",
      samples: memory.figure,
      reference: { name: "minimal window", samples: memory.reference },
      target: { kind: "max", ratio: 1.5 },
    },
    {
      figure: "memory, all processes, 10k described cards with faces",
      unit: "MB",
      samples: facesMemory,
      reference: { name: "minimal window", samples: memory.reference },
      target: { kind: "max", ratio: 1.5 },
    },
  ];
}

// --- inside the page -------------------------------------------------------

const PAGE_HELPERS = `
  const hooks = globalThis.corvelTestHooks;
  const board = document.getElementById("board");
  const layout = () => void document.body.offsetHeight;
  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
`;

async function loadText(app, path) {
  await app.eval(`globalThis.benchText = await corvelTestHooks.shell.readTextFile(${JSON.stringify(path)});
    globalThis.benchBoard = corvelTestHooks.query.boardOf(benchText); return benchText.length;`);
}

async function drawRows(app, files) {
  const rows = [];
  // The described board is timed until the faces in sight are drawn, and
  // its plain loop then waits as many frames.
  for (const [label, path, faces] of [["1k", files.medium, false], ["10k", files.large, false], ["10k", files.described, true]]) {
    await loadText(app, path);
    const result = await app.eval(`${PAGE_HELPERS}
      const EDITABLE = "data-is-text-and-title-editable";
      // The same list and card buttons with the same attributes (a title's
      // own direction, a card's place for screen readers), in one plain
      // loop over the already parsed board.
      function plainLoop() {
        const fragment = document.createDocumentFragment();
        let listNumber = 0;
        for (const list of benchBoard.lists) {
          const section = document.createElement("section");
          section.className = "section";
          section.draggable = true;
          section.setAttribute("role", "group");
          const title = document.createElement("button");
          title.className = "list-title";
          title.setAttribute("data-title", list.title);
          title.setAttribute("data-description", list.description);
          title.setAttribute(EDITABLE, "true");
          title.dir = "auto";
          title.textContent = list.title;
          section.append(title);
          const place = " card_of_" + list.cards.length + " card_list_" + ++listNumber;
          let at = 0;
          for (const card of list.cards) {
            const button = document.createElement("button");
            button.className = "card";
            button.draggable = true;
            button.setAttribute("data-title", card.title);
            button.setAttribute(EDITABLE, "true");
            button.dir = "auto";
            if (card.description !== undefined) button.setAttribute("data-description", card.description);
            button.textContent = card.title;
            button.setAttribute("aria-describedby", "card_at_" + ++at + place);
            section.append(button);
          }
          const add = document.createElement("button");
          add.className = "addCard";
          add.textContent = "Add card";
          section.append(add);
          fragment.append(section);
        }
        board.replaceChildren(fragment);
      }
      const faces = ${faces};
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const figure = [], reference = [];
      let drawnFaces = 0;
      for (let r = -1; r < ${reps}; r++) {
        board.replaceChildren(); layout(); await nextFrame();
        let t = performance.now();
        await hooks.act.setSource(benchText); layout();
        // Until the faces in sight are drawn: the lists near the window are
        // found in one frame, their cards in the next.
        let frames = 0;
        if (faces) {
          while (frames < 20 && !document.querySelector("#board .card-face")) { await frame(); frames++; }
          layout();
        }
        const drawn = performance.now() - t;
        drawnFaces = document.querySelectorAll("#board .card-face").length;
        board.replaceChildren(); layout(); await nextFrame();
        t = performance.now();
        plainLoop(); layout();
        for (let f = 0; f < frames; f++) await frame();
        const plain = performance.now() - t;
        if (r >= 0) { figure.push(drawn); reference.push(plain); }
      }
      if (faces && drawnFaces === 0) throw new Error("no face was drawn");
      // Empty, and the page knows it: the next file opened is drawn.
      await hooks.act.setSource("");
      return { figure, reference };`);
    rows.push({
      figure: faces ? `draw a board with faces (setSource), ${label} described cards` : `draw a board (setSource), ${label} cards`,
      unit: "ms",
      samples: result.figure,
      reference: { name: "plain DOM loop", samples: result.reference },
      target: { kind: "max", ratio: 1.5 },
    });
  }
  return rows;
}

// Typing in the editor on a 10k-card board, by real keys: from each key's
// press to the next frame drawn after the page took it. With the drafts that
// keep the typing on disk, and beside it the same typing with the drafts'
// command answered in the page at once (the program as it was without
// them), in the same run.
async function typingRows(app, desktop, files, dir) {
  const target = join(dir, "typing-10k.md");
  copyFileSync(files.large, target);
  await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(target)}]);`);
  const measure = async () => {
    await app.eval(`${PAGE_HELPERS}
      document.getElementById("status_bar").textContent = "";
      const cards = board.querySelectorAll(".card");
      hooks.act.openEditCardModal(cards[cards.length >> 1]);
      const field = document.getElementById("editorModalWindow_title");
      field.focus();
      const timing = (globalThis.benchTyping = { samples: [], pressed: [] });
      field.onkeydown = (event) => timing.pressed.push(performance.now());
      field.oninput = () => {
        const pressed = timing.pressed.shift();
        requestAnimationFrame(() => timing.samples.push(performance.now() - pressed));
      };
      return true;`);
    const keys = 40;
    await app.type("x".repeat(keys));
    await app.waitFor(`return globalThis.benchTyping.samples.length >= ${keys};`);
    const samples = await app.eval(`const field = document.getElementById("editorModalWindow_title");
      field.onkeydown = null; field.oninput = null;
      document.getElementById("editorModalWindow").close();
      await corvelTestHooks.act.saveDomStateAsSource();
      return globalThis.benchTyping.samples.slice(5);`);
    return samples;
  };
  const withDrafts = [];
  const without = [];
  for (let r = 0; r < Math.max(2, Math.ceil(reps / 2)); r++) {
    withDrafts.push(...(await measure()));
    await app.interceptCommand("plugin:drafts|put", 'return new Response("null", { headers: { "Content-Type": "application/json" } });');
    without.push(...(await measure()));
    await app.interceptCommand("plugin:drafts|put", null);
  }
  await app.eval(`corvelTestHooks.act.closeFile(${JSON.stringify(target)});`);
  void desktop;
  return [
    {
      figure: "typing in the editor, key to frame, 10k cards",
      unit: "ms",
      samples: withDrafts,
      reference: { name: "no drafts sent", samples: without },
      target: { kind: "max", ratio: 1.1 },
    },
  ];
}

// A save that writes: one card of the 10k retitled through the editor, as
// typing does, then saved; the title alternates, so every save writes. Its
// parts are timed apart: the board serialised and encoded, the base's
// digest; the rest is the bridge and the shell's write. A save of a board
// with no change (which writes nothing) is its own row.
async function saveRows(app, files, dir) {
  const target = join(dir, "save-10k.md");
  copyFileSync(files.large, target);
  await loadText(app, files.large);
  const result = await app.eval(`${PAGE_HELPERS}
    await hooks.act.openListOfFiles([${JSON.stringify(target)}]);
    await hooks.act.saveDomStateAsSource();
    const unchanged = [];
    for (let r = 0; r < ${reps}; r++) {
      const t = performance.now();
      await hooks.act.saveDomStateAsSource();
      unchanged.push(performance.now() - t);
    }
    const cards = board.querySelectorAll(".card");
    const card = cards[cards.length >> 1];
    const original = card.getAttribute("data-title");
    hooks.act.openEditCardModal(card);
    const field = document.getElementById("editorModalWindow_title");
    const retitle = (title) => {
      field.value = title;
      field.dispatchEvent(new Event("input"));
    };
    const samples = [];
    const serialised = [];
    const hashed = [];
    for (let r = -1; r < ${reps}; r++) {
      retitle(original + " edited");
      let t = performance.now();
      await hooks.act.saveDomStateAsSource();
      const took = performance.now() - t;
      retitle(original);
      t = performance.now();
      const bytes = new TextEncoder().encode(hooks.query.boardText());
      const encoded = performance.now() - t;
      t = performance.now();
      await crypto.subtle.digest("SHA-256", bytes);
      const digest = performance.now() - t;
      await hooks.act.saveDomStateAsSource();
      // The first round warms up.
      if (r < 0) continue;
      samples.push(took);
      serialised.push(encoded);
      hashed.push(digest);
    }
    document.getElementById("editorModalWindow").close();
    await hooks.act.saveDomStateAsSource();
    hooks.act.closeFile(${JSON.stringify(target)});
    return { samples, unchanged, serialised, hashed };`);
  // The reference writes exactly what the page wrote.
  const written = join(dir, "save-10k-written.md");
  copyFileSync(target, written);
  const native = await ioReference(["--write", `${target}=${written}`]);
  return [
    {
      figure: "save (saveDomStateAsSource), 10k cards, one edited",
      unit: "ms",
      samples: result.samples,
      reference: { name: "C++ write", samples: [...native.values()][0] },
      target: { kind: "max", ratio: 3 },
    },
    // The page's share of a save; the rest is the bridge and the write.
    { figure: "save: board serialised and encoded", unit: "ms", samples: result.serialised },
    { figure: "save: SHA-256 of the board in the page", unit: "ms", samples: result.hashed },
    { figure: "save, 10k cards, nothing changed (no write)", unit: "ms", samples: result.unchanged },
  ];
}

async function readRows(app, files, dir) {
  const big = join(dir, "read-100mb.md");
  const piece = readFileSync(files.huge);
  const fd = openSync(big, "w");
  for (let i = 0; i < 10; i++) writeSync(fd, piece);
  closeSync(fd);
  const rows = [];
  // The bytes alone, before the page decodes them: what the web view's
  // custom-scheme transfer costs.
  const bytesOnly = await app.eval(`
    const samples = [];
    for (let r = -1; r < ${reps}; r++) {
      const t = performance.now();
      const bytes = await corvelTestHooks.shell.invoke("plugin:fs|read_text_file", { path: ${JSON.stringify(files.huge)} });
      if (r >= 0) samples.push(performance.now() - t);
      if (bytes.byteLength === 0) throw new Error("empty");
    }
    return samples;`);
  for (const [label, path] of [["10 MB", files.huge], ["100 MB", big]]) {
    const samples = await app.eval(`
      const samples = [];
      for (let r = -1; r < ${reps}; r++) {
        const t = performance.now();
        const text = await corvelTestHooks.shell.readTextFile(${JSON.stringify(path)});
        if (r >= 0) samples.push(performance.now() - t);
        if (text.length === 0) throw new Error("empty");
      }
      return samples;`);
    const native = await ioReference(["--read", path]);
    rows.push({
      figure: `read a ${label} file (readTextFile)`,
      unit: "ms",
      samples,
      reference: { name: "C++ read", samples: [...native.values()][0] },
      target: { kind: "max", ratio: 3 },
    });
  }
  rows.push({ figure: "read a 10 MB file: bytes through the bridge alone", unit: "ms", samples: bytesOnly });
  return rows;
}

async function bridgeRows(app) {
  const samples = await app.eval(`
    const samples = [];
    for (let r = -1; r < ${reps}; r++) {
      const t = performance.now();
      await Promise.all(Array.from({ length: 10000 }, () =>
        corvelTestHooks.shell.invoke("plugin:event|unlisten", { event: "bench", eventId: 0 })));
      if (r >= 0) samples.push(10000 / ((performance.now() - t) / 1000));
    }
    return samples;`);
  // One call at a time: the least any command costs the page, saves and
  // reads included. The page's clock has a resolution of a millisecond, so
  // each sample is the mean of a run of calls.
  const alone = await app.eval(`
    const samples = [];
    for (let r = -1; r < ${reps}; r++) {
      const t = performance.now();
      for (let i = 0; i < 200; i++) await corvelTestHooks.shell.invoke("plugin:event|unlisten", { event: "bench", eventId: 0 });
      if (r >= 0) samples.push((performance.now() - t) / 200);
    }
    return samples;`);
  return [
    { figure: "bridge round trips, 10,000 in flight", unit: "calls/s", samples },
    { figure: "one bridge call alone, round trip", unit: "ms", samples: alone },
  ];
}

async function searchAndDragRows(app, files) {
  await loadText(app, files.large);
  const search = await app.eval(`${PAGE_HELPERS}
    await hooks.act.setSource(benchText); layout(); await nextFrame();
    const field = document.getElementById("search");
    const samples = [];
    const words = ["invoice", "Ü", "release notes", "🟩", "server", "zzz"];
    for (let r = -1; r < ${reps}; r++) {
      const t = performance.now();
      field.value = words[(r + 1) % words.length];
      field.dispatchEvent(new Event("input"));
      await nextFrame();
      if (r >= 0) samples.push(performance.now() - t);
      hooks.act.clearSearch(); layout(); await nextFrame();
    }
    return samples;`);
  const drag = await app.eval(`${PAGE_HELPERS}
    layout(); await nextFrame();
    const sections = board.querySelectorAll("section");
    const dragged = sections[0].querySelector(".card");
    // A card deep in the board, hovered alternately above and below its
    // middle: every event moves the dragged card, the dearest case.
    const hoveredList = sections[Math.floor(sections.length / 2)];
    const cards = hoveredList.querySelectorAll(".card");
    const hovered = cards[Math.floor(cards.length / 2)];
    dragged.classList.add("dragged");
    const samples = [];
    const events = 400;
    for (let r = -1; r < ${reps}; r++) {
      const rect = hovered.getBoundingClientRect();
      const t = performance.now();
      for (let i = 0; i < events; i++) {
        const y = i % 2 === 0 ? rect.top + 1 : rect.bottom - 1;
        hovered.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, clientX: rect.left + 2, clientY: y }));
      }
      if (r >= 0) samples.push(((performance.now() - t) * 1000) / events);
      await nextFrame();
    }
    dragged.classList.remove("dragged");
    await hooks.act.setSource("");
    return samples;`);
  return [
    { figure: "search filter, 10k cards, to the next frame", unit: "ms", samples: search },
    { figure: "one dragover handling, 10k cards", unit: "µs", samples: drag },
  ];
}

// With `unsavedEdit`, the board holds an edit of its own (the last card
// retitled, not yet saved) when the file changes, so the redraw shows the
// three-way merge of the two.
async function outsideChange(app, files, dir, unsavedEdit) {
  const path = join(dir, unsavedEdit ? "outside-merge-1k.md" : "outside-1k.md");
  copyFileSync(files.medium, path);
  await app.eval(`await corvelTestHooks.act.openListOfFiles([${JSON.stringify(path)}]); return true;`);
  await app.waitFor(`return document.querySelectorAll("#board .card").length > 0`);
  const base = readFileSync(path, "utf8");
  const samples = [];
  for (let r = -1; r < reps; r++) {
    if (unsavedEdit) {
      await app.eval(`const card = [...document.querySelectorAll("#board .card")].at(-1);
        card.setAttribute("data-title", card.getAttribute("data-title") + " edited ${r + 2}");
        return true;`);
    }
    await app.eval(`globalThis.benchRedrawn = 0;
      const observer = new MutationObserver(() => {
        observer.disconnect();
        requestAnimationFrame(() => { globalThis.benchRedrawn = Date.now(); });
      });
      observer.observe(document.getElementById("board"), { childList: true });
      return true;`);
    // Another process (this one) writes the file the program shows.
    const text = base.replace("### ", `### Changed outside ${r + 2} `);
    const written = Date.now();
    writeFileSync(path, text);
    const redrawn = await app.waitFor(`return globalThis.benchRedrawn`, { interval: 20 });
    if (r >= 0) samples.push(redrawn - written);
    // Let the watch's own events for this write (and the merge's save) pass
    // before the next one.
    await sleep(600);
    await app.waitFor("return corvelTestHooks.query.savesSettled();");
  }
  return samples;
}

async function outsideChangeRows(app, files, dir) {
  const row = (figure, samples) => ({
    figure,
    unit: "ms",
    samples,
    reference: { name: "200 ms debounce", samples: [200] },
    target: { kind: "max", ratio: 1.35 },
  });
  return [
    row("outside change to redrawn board, 1k cards", await outsideChange(app, files, dir, false)),
    row("outside change merged with an unsaved edit, 1k cards", await outsideChange(app, files, dir, true)),
  ];
}

// --- processor time at rest ------------------------------------------------

const CLOCK_TICKS = Number((await execFileAsync("getconf", ["CLK_TCK"])).stdout);
const IDLE_SECONDS = 20;

// Processor time (user and system) a process and everything it started
// have used so far, in clock ticks.
function treeTicks(pid) {
  const children = childrenOf();
  let ticks = 0;
  const stack = [pid];
  while (stack.length > 0) {
    const p = stack.pop();
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      continue;
    }
    stack.push(...(children.get(p) ?? []));
  }
  return ticks;
}

// The share of one core the process tree uses over the next IDLE_SECONDS,
// in per cent.
async function coreShare(pid) {
  const before = treeTicks(pid);
  await sleep(IDLE_SECONDS * 1000);
  return ((treeTicks(pid) - before) / CLOCK_TICKS / IDLE_SECONDS) * 100;
}

// Pointer moves a hand makes: press, a glide with the button held, release,
// and the pointer left where it stopped.
async function pressAndGlide(desktop, from, to) {
  await desktop.pointerTo(from.x, from.y);
  await desktop.xdotool("mousedown", 1);
  await desktop.glide(from, to, { steps: 25, stepMs: 30 });
  await desktop.xdotool("mouseup", 1);
}

async function idleRows(desktop, files, dir) {
  const minimal = join(nativeDir, "minimal-window");
  const idleReps = Math.max(1, Number(process.env.BENCH_IDLE_REPETITIONS ?? 3));
  const rest = { figure: [], reference: [] };
  const afterDrag = { figure: [], reference: [] };
  // Long enough for start-up work and the status line's fading to be over.
  const settle = 7000;
  for (let r = 0; r < idleReps; r++) {
    const bare = await startUntil(minimal, [], freshEnv(desktop), "loaded");
    await sleep(settle);
    rest.reference.push(await coreShare(bare.proc.pid));
    // The bare window has nothing to drag; it gets the same pointer moves.
    await pressAndGlide(desktop, { x: 100, y: 100 }, { x: 400, y: 300 });
    afterDrag.reference.push(await coreShare(bare.proc.pid));
    await stop(bare.proc);

    const board = join(dir, `idle-${r}.md`);
    copyFileSync(files.small, board);
    const env = freshEnv(desktop);
    const app = await launch(desktop, { args: [board], env });
    try {
      await app.fileOpened(board);
      await sleep(settle);
      rest.figure.push(await coreShare(app.proc.pid));
      const from = await app.center("#board section:nth-of-type(1) .card");
      const to = await app.center("#board section:nth-of-type(2) .card:nth-of-type(3)");
      await dragPointer(desktop, from, to, { app });
      await app.savesSettled();
      afterDrag.figure.push(await coreShare(app.proc.pid));
    } finally {
      await app.kill();
    }
    progress(`processor at rest ${rest.figure.at(-1).toFixed(2)} / ${rest.reference.at(-1).toFixed(2)} %, ` +
      `after a drag ${afterDrag.figure.at(-1).toFixed(2)} / ${afterDrag.reference.at(-1).toFixed(2)} %`);
  }
  return [
    {
      figure: `processor time at rest, ${IDLE_SECONDS} s, all processes`,
      unit: "% core",
      samples: rest.figure,
      reference: { name: "bare window", samples: rest.reference },
      target: { kind: "plus", plus: 0.5 },
    },
    {
      figure: `processor time after a drag, ${IDLE_SECONDS} s, all processes`,
      unit: "% core",
      samples: afterDrag.figure,
      reference: { name: "bare window", samples: afterDrag.reference },
      target: { kind: "plus", plus: 0.5 },
    },
  ];
}

// --- main ------------------------------------------------------------------

const files = {
  small: join(boardsDir, "board-100-lf.md"),
  medium: join(boardsDir, "board-1000-lf.md"),
  large: join(boardsDir, "board-10000-lf.md"),
  huge: join(boardsDir, "board-100000-lf.md"),
  described: join(boardsDir, "board-described-10000-lf.md"),
};
const only = process.env.BENCH_ONLY ? process.env.BENCH_ONLY.split(",") : null;
const wanted = (name) => !only || only.includes(name);

const desktop = await startDesktop();
const rows = [];
try {
  const dir = join(desktop.home, "boards");
  mkdirSync(dir, { recursive: true });
  const app = await launch(desktop);
  try {
    if (wanted("draw")) { progress("drawing"); rows.push(...(await drawRows(app, files))); }
    if (wanted("save")) { progress("saving"); rows.push(...(await saveRows(app, files, dir))); }
    if (wanted("typing")) { progress("typing"); rows.push(...(await typingRows(app, desktop, files, dir))); }
    if (wanted("read")) { progress("reading"); rows.push(...(await readRows(app, files, dir))); }
    if (wanted("bridge")) { progress("bridge"); rows.push(...(await bridgeRows(app))); }
    if (wanted("search")) { progress("search and drag"); rows.push(...(await searchAndDragRows(app, files))); }
    if (wanted("outside")) { progress("outside change"); rows.push(...(await outsideChangeRows(app, files, dir))); }
  } finally {
    await app.kill();
  }
  if (wanted("start")) { progress("start-up and memory"); rows.push(...(await startupAndMemory(desktop, files))); }
  if (wanted("idle")) { progress("processor time at rest"); rows.push(...(await idleRows(desktop, files, dir))); }
} finally {
  await desktop.close();
}
emit(rows);
void median;
