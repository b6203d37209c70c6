// The layer check against faults planted on purpose in a copy of the tree:
// each must fail the check with its own complaint, and the tree as it is
// must pass.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

const repo = new URL("../..", import.meta.url).pathname;
const script = join(repo, "tools/check-layers.mjs");
const copies = [];
after(() => copies.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

// A copy of what the check reads, with `plant` applied to it.
function treeWith(plant) {
  const dir = mkdtempSync(join(tmpdir(), "layers-"));
  copies.push(dir);
  for (const part of ["core", "config", "services", "shell", "page/src", "bench", "package.json"]) {
    cpSync(join(repo, part), join(dir, part), { recursive: true });
  }
  cpSync(join(repo, "tests"), join(dir, "tests"), {
    recursive: true,
    filter: (path) => !path.includes("/corpus") && !path.endsWith(".md"),
  });
  plant(dir);
  return spawnSync(process.execPath, [script], { cwd: dir, encoding: "utf8", timeout: 60_000 });
}

const append = (dir, file, text) => appendFileSync(join(dir, file), text);
const prepend = (dir, file, text) => writeFileSync(join(dir, file), text + readFileSync(join(dir, file), "utf8"));

test("the tree as it stands passes", () => {
  const run = treeWith(() => {});
  assert.equal(run.status, 0, run.stderr);
});

const PLANTED = [
  {
    name: "a pure module walking the document's nodes",
    plant: (dir) => append(dir, "page/src/rules/history.js", "\nexport const up = (node) => node.parentElement;\n"),
    says: /rules\/history\.js:\d+: a pure module reads "\.parentElement"/,
  },
  {
    name: "a pure module naming the document",
    plant: (dir) => append(dir, "page/src/rules/state.js", "\nexport const title = () => document.title;\n"),
    says: /rules\/state\.js:\d+: a pure module uses "document"/,
  },
  {
    name: "a pure module importing from above",
    plant: (dir) => prepend(dir, "page/src/rules/model.js", 'import { byId } from "../view/dom.js";\n'),
    says: /rules\/model\.js: reaches up from rules\/ to view\/dom\.js/,
  },
  {
    name: "saving importing the screen",
    plant: (dir) => prepend(dir, "page/src/files/save.js", 'import { logStatusEvent } from "../view/status.js";\n'),
    says: /files\/save\.js: reaches up from files\/ to view\/status\.js/,
  },
  {
    name: "a circle inside one folder",
    plant: (dir) => {
      prepend(dir, "page/src/rules/state.js", 'import { MAX_VERSIONS } from "./history.js";\n');
      prepend(dir, "page/src/rules/history.js", 'import { opened } from "./state.js";\n');
    },
    says: /import cycle .*history\.js.*state\.js|import cycle .*state\.js.*history\.js/,
  },
  {
    name: "a service including another service's header",
    plant: (dir) => prepend(dir, "services/opener/opener_service.cpp", '#include "file_io.h"\n'),
    says: /services\/opener\/opener_service\.cpp:1: .*file_io\.h/,
  },
  {
    name: "a service reaching another's header by a relative path",
    plant: (dir) => prepend(dir, "services/opener/opener_service.cpp", '#include "../fs/file_io.h"\n'),
    says: /services\/opener\/opener_service\.cpp:1: .*file_io\.h/,
  },
];

for (const { name, plant, says } of PLANTED) {
  test(`fails on ${name}`, () => {
    const run = treeWith(plant);
    assert.equal(run.status, 1);
    assert.match(run.stderr, says);
  });
}
