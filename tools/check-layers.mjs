#!/usr/bin/env node
// Holds every source file to its layer: what it may include (C++) or import
// (the page). The build runs this, so a change that reaches upwards fails
// to build. Run from the repository's root; prints each breach and exits 1.
//
// C++ layers, from the bottom: shell/core, services, shell. A file may use
// its own layer and those below; the log, window-state and single-instance
// services in shell/ use the bottom layer only, like any service. Nothing
// below shell/ sees WebKit. The page's pure modules import only each other
// and never touch the document or the window.

import { existsSync, readFileSync, readdirSync } from "node:fs";
import { basename, dirname, join, normalize, relative } from "node:path";

const root = process.cwd();
const problems = [];

const layerOf = (file) => {
  if (file.startsWith("shell/core/")) return "core";
  if (file.startsWith("services/")) return "services";
  if (file.startsWith("shell/")) return "shell";
  return null;
};
const SHELL_SERVICES = new Set(["logging", "window_state", "single_instance"]);
// Fixed configuration the shell's own services may read.
const SHELL_SERVICE_EXTRAS = new Set(["shell/config.h"]);
const MAY_USE = {
  core: new Set(["core"]),
  services: new Set(["core", "services"]),
  shell: new Set(["core", "services", "shell"]),
};
const FORBIDDEN_SYSTEM = {
  core: [/^gtk\//, /^gdk\//, /^webkit2\//, /^jsc\//, /^libsoup\//, /^X11\//, /^wayland/],
  services: [/^webkit2\//, /^jsc\//, /^libsoup\//],
  shell: [],
};

function sourceFiles(dir) {
  const out = [];
  for (const entry of readdirSync(join(root, dir), { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(h|cpp)$/.test(entry.name)) out.push(path);
  }
  return out;
}

const generated = new Set(["version.h", "assets_data.h"]);
const includeRoots = ["shell/core", "services", "shell"];

// The file a quoted include names: beside the includer first, then the
// include roots (where the compiler would find it from some layer).
function resolveInclude(from, name) {
  const beside = normalize(join(dirname(from), name));
  if (existsSync(join(root, beside))) return beside;
  for (const dir of includeRoots) {
    const candidate = join(dir, name);
    if (existsSync(join(root, candidate))) return candidate;
  }
  return null;
}

for (const file of [...sourceFiles("shell"), ...sourceFiles("services")]) {
  const layer = layerOf(file);
  const stem = basename(file).replace(/\.(h|cpp)$/, "");
  const shellService = layer === "shell" && SHELL_SERVICES.has(stem);
  const lines = readFileSync(join(root, file), "utf8").split("\n");
  lines.forEach((line, index) => {
    const quoted = line.match(/^\s*#\s*include\s+"([^"]+)"/);
    const angled = line.match(/^\s*#\s*include\s+<([^>]+)>/);
    const where = `${file}:${index + 1}`;
    if (angled) {
      for (const pattern of FORBIDDEN_SYSTEM[shellService ? "services" : layer]) {
        if (pattern.test(angled[1])) problems.push(`${where}: the ${layer} layer may not include <${angled[1]}>`);
      }
      return;
    }
    if (!quoted) return;
    if (generated.has(quoted[1])) return;
    const target = resolveInclude(file, quoted[1]);
    if (!target) {
      problems.push(`${where}: "${quoted[1]}" is no file of ours`);
      return;
    }
    const targetLayer = layerOf(target);
    if (shellService) {
      const own = target.replace(/\.(h|cpp)$/, "") === file.replace(/\.(h|cpp)$/, "");
      if (targetLayer !== "core" && !own && !SHELL_SERVICE_EXTRAS.has(target)) {
        problems.push(`${where}: the ${stem} service uses the bottom layer only, not ${target}`);
      }
    } else if (!MAY_USE[layer].has(targetLayer)) {
      problems.push(`${where}: the ${layer} layer may not include ${target} (${targetLayer})`);
    }
  });
}

// The page: modules that hold the board's rules and nothing of the screen.
const PURE = new Set(
  readFileSync(join(root, "tools/pure-modules.txt"), "utf8")
    .split("\n")
    .map((line) => line.replace(/#.*/, "").trim())
    .filter(Boolean),
);
const PAGE_PACKAGES = new Set(Object.keys(JSON.parse(readFileSync(join(root, "package.json"), "utf8")).dependencies ?? {}));
const DOM_WORDS = /\b(document|window|navigator|localStorage|requestAnimationFrame|HTMLElement|Element|Node|querySelector(All)?|getElementById|addEventListener)\b/;
for (const name of PURE) {
  const file = join("page/src", name);
  if (!existsSync(join(root, file))) {
    problems.push(`${file}: listed as pure but missing`);
    continue;
  }
  // Comments and strings may name the document; code may not.
  const code = readFileSync(join(root, file), "utf8")
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/\/\/.*$/gm, "")
    .replace(/`(?:\\[\s\S]|[^`\\])*`|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'/g, '""');
  const dom = code.match(DOM_WORDS);
  if (dom) problems.push(`${file}: a pure module uses "${dom[0]}"`);
  for (const match of readFileSync(join(root, file), "utf8").matchAll(/^\s*import\s[^;]*?from\s+"([^"]+)"/gm)) {
    // A package the page depends on is a library, bundled with the page.
    if (!match[1].startsWith(".")) {
      if (!PAGE_PACKAGES.has(match[1])) problems.push(`${file}: imports ${match[1]}, which is not among the page's dependencies`);
      continue;
    }
    const imported = relative("page/src", normalize(join(dirname(file), match[1])));
    if (!PURE.has(imported)) problems.push(`${file}: a pure module imports ${imported}, which is not pure`);
  }
}

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  console.error(`${problems.length} layering breach(es)`);
  process.exit(1);
}
