#!/usr/bin/env node
// Holds every source file to its layer: what it may include (C++) or import
// (the page). The build runs this, so a change that reaches upwards fails
// to build. Run from the repository's root; prints each breach and exits 1.
//
// C++ layers, from the bottom: core and the program's fixed configuration;
// the services, each folder of services/ (one namespace) a layer of its own,
// beside the asset table; the shell; the tests and benchmarks on top. A file
// may use its own layer and the ones its layer lists: a service uses core,
// the configuration where it needs it, and its own folder, never another
// service's. The compiler sees to most of that through each library's
// include folders; this script also catches relative paths and names that
// reach another folder from the top. No include reaches up a layer, and the includes among the
// C++ files form no circle. Nothing below shell/ sees WebKit. The page's
// pure modules import only each other and never touch the document or the
// window, and no page module imports one that leads back to it.

import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { runInNewContext } from "node:vm";
import { parse } from "acorn";
import * as walk from "acorn-walk";

const root = process.cwd();
const problems = [];

// More particular folders first: a file belongs to the first that holds it.
// `rank` orders the layers; `uses` names the layers a file may include from.
const BELOW_WEBKIT = [/^webkit2\//, /^jsc\//, /^libsoup\//];
const BELOW_DESKTOP = [/^gtk\//, /^gdk\//, /^X11\//, /^wayland/, ...BELOW_WEBKIT];
// The service namespaces that know the program's name and its files' places.
const SERVICES_WITH_CONFIG = new Set(["logging", "single_instance", "window_state"]);
const SERVICES = readdirSync(join(root, "services"), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name)
  .sort()
  .map((name) => ({
    name: `services/${name}`,
    folder: `services/${name}/`,
    rank: 1,
    uses: ["core", ...(SERVICES_WITH_CONFIG.has(name) ? ["config"] : []), `services/${name}`],
    forbidden: BELOW_WEBKIT,
  }));
const LAYERS = [
  { name: "core", folder: "core/", rank: 0, uses: ["core"], forbidden: BELOW_DESKTOP },
  { name: "config", folder: "config/", rank: 0, uses: ["config"], forbidden: BELOW_DESKTOP },
  ...SERVICES,
  { name: "assets", folder: "shell/assets/", rank: 1, uses: ["assets"], forbidden: BELOW_DESKTOP },
  {
    name: "shell",
    folder: "shell/",
    rank: 2,
    uses: ["core", "config", ...SERVICES.map((service) => service.name), "assets", "shell"],
    forbidden: [],
  },
  { name: "tests", folder: "tests/", rank: 3, uses: null, forbidden: [] },
  { name: "benchmarks", folder: "bench/", rank: 3, uses: null, forbidden: [] },
];
const layerOf = (file) => LAYERS.find((layer) => file.startsWith(layer.folder)) ?? null;

// Headers the build generates, and the layer they belong to.
const GENERATED = new Map([["version.h", "config"]]);
// Where the compiler finds headers by name (the libraries' include folders,
// and the repository's root for the tests' own helpers).
const INCLUDE_ROOTS = ["core", ...SERVICES.map((service) => service.folder.slice(0, -1)), "config", "shell/assets", "shell", "."];

function sourceFiles(dir) {
  const out = [];
  if (!existsSync(join(root, dir))) return out;
  for (const entry of readdirSync(join(root, dir), { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules" && entry.name !== "corpus") out.push(...sourceFiles(path));
    } else if (/\.(h|cpp)$/.test(entry.name)) {
      out.push(path);
    }
  }
  return out;
}

// The file a quoted include names: beside the includer first, then the
// include roots. A name found under two roots is a trap (which one the
// compiler takes depends on the library), so it is reported.
function resolveInclude(from, name, where) {
  const beside = normalize(join(dirname(from), name));
  if (existsSync(join(root, beside))) return beside;
  const found = INCLUDE_ROOTS.map((dir) => normalize(join(dir, name))).filter((path) => existsSync(join(root, path)));
  if (found.length > 1) problems.push(`${where}: "${name}" could be any of ${found.join(", ")}`);
  return found[0] ?? null;
}

const cppFiles = ["core", "config", "services", "shell", "tests", "bench"].flatMap(sourceFiles);
const includes = new Map(cppFiles.map((file) => [file, []]));

for (const file of cppFiles) {
  const layer = layerOf(file);
  // A service belongs to a namespace: a file loose in services/ to none.
  if (!layer) {
    problems.push(`${file}: belongs to no layer (a service goes in its namespace's folder of services/)`);
    continue;
  }
  const lines = readFileSync(join(root, file), "utf8").split("\n");
  lines.forEach((line, index) => {
    const quoted = line.match(/^\s*#\s*include\s+"([^"]+)"/);
    const angled = line.match(/^\s*#\s*include\s+<([^>]+)>/);
    const where = `${file}:${index + 1}`;
    if (angled) {
      for (const pattern of layer.forbidden) {
        if (pattern.test(angled[1])) problems.push(`${where}: the ${layer.name} layer may not include <${angled[1]}>`);
      }
      return;
    }
    if (!quoted) return;
    const generated = GENERATED.get(quoted[1]);
    const target = generated ? null : resolveInclude(file, quoted[1], where);
    if (!generated && !target) {
      problems.push(`${where}: "${quoted[1]}" is no file of ours`);
      return;
    }
    const targetLayer = generated ? LAYERS.find((candidate) => candidate.name === generated) : layerOf(target);
    if (target) includes.get(file)?.push({ target, where });
    if (!targetLayer) {
      problems.push(`${where}: ${target} belongs to no layer`);
    } else if (targetLayer.rank > layer.rank) {
      problems.push(`${where}: reaches up from the ${layer.name} layer to ${target ?? quoted[1]} (${targetLayer.name})`);
    } else if (layer.uses && !layer.uses.includes(targetLayer.name)) {
      problems.push(`${where}: the ${layer.name} layer may not include ${target ?? quoted[1]} (${targetLayer.name})`);
    }
  });
}

// Circles among the includes (Tarjan's strongly connected components): each
// component of more than one file, or a file that includes itself, is one.
{
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const visit = (file) => {
    index.set(file, counter);
    low.set(file, counter);
    counter += 1;
    stack.push(file);
    onStack.add(file);
    for (const { target } of includes.get(file) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(file, Math.min(low.get(file), index.get(target)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== file);
    const selfInclude = (includes.get(file) ?? []).some(({ target }) => target === file);
    if (component.length > 1 || selfInclude) reportCircle(new Set(component));
  };
  // The shortest circle through the component's first file, named by its
  // include lines.
  const reportCircle = (members) => {
    const start = [...members].sort()[0];
    const cameBy = new Map();
    const queue = [start];
    while (queue.length > 0 && !cameBy.has(start)) {
      const at = queue.shift();
      for (const edge of includes.get(at)) {
        if (!members.has(edge.target) || cameBy.has(edge.target)) continue;
        cameBy.set(edge.target, { from: at, where: edge.where });
        queue.push(edge.target);
      }
    }
    const path = [];
    for (let at = start; path.length === 0 || at !== start; at = cameBy.get(at).from) path.unshift(cameBy.get(at).where);
    problems.push(`include circle among ${[...members].sort().join(", ")}: ${path.join(" -> ")}`);
  };
  for (const file of [...includes.keys()].sort()) if (!index.has(file)) visit(file);
}

// The page: each folder of page/src is a layer, ranked as the C++ folders
// are. A module imports from its own folder and the folders below it;
// main.js and the test interface, at the top, from all. `rules/` holds the
// board's rules: it imports only its own modules and the packages the page
// depends on, and touches no document, window or element.
const PAGE_DIR = "page/src";
const PAGE_LAYERS = [
  { folder: "rules", rank: 0 },
  { folder: "host", rank: 1 },
  { folder: "files", rank: 2 },
  { folder: "view", rank: 3 },
  { folder: "actions", rank: 4 },
  { folder: "", rank: 5 },
];
const pageLayerOf = (module) => {
  const folder = module.includes("/") ? module.slice(0, module.indexOf("/")) : "";
  return PAGE_LAYERS.find((layer) => layer.folder === folder) ?? null;
};
const PAGE_PACKAGES = new Set(Object.keys(JSON.parse(readFileSync(join(root, "package.json"), "utf8")).dependencies ?? {}));

function pageModules(dir = "") {
  const out = [];
  for (const entry of readdirSync(join(root, PAGE_DIR, dir), { withFileTypes: true })) {
    const path = dir ? `${dir}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...pageModules(path));
    else if (entry.name.endsWith(".js")) out.push(path);
  }
  return out.sort();
}

// What a pure module may name without declaring it: the language's own
// globals (those of a fresh context with no host at all), and the few
// timers and codecs every host has alike.
const LANGUAGE_GLOBALS = new Set([
  ...runInNewContext("Object.getOwnPropertyNames(globalThis)"),
  "setTimeout", "clearTimeout", "queueMicrotask", "TextEncoder", "TextDecoder", "structuredClone",
]);
// What only a document's nodes have: reading or calling any of these on
// whatever object is walking the document.
const NODE_MEMBERS = new Set([
  "parentElement", "parentNode", "childNodes", "firstChild", "lastChild", "firstElementChild",
  "lastElementChild", "nextSibling", "previousSibling", "nextElementSibling", "previousElementSibling",
  "childElementCount", "tagName", "nodeName", "nodeType", "ownerDocument", "isConnected", "classList",
  "className", "dataset", "attributes", "getAttribute", "setAttribute", "removeAttribute", "hasAttribute",
  "toggleAttribute", "appendChild", "removeChild", "insertBefore", "replaceChild", "replaceChildren",
  "replaceWith", "cloneNode", "closest", "matches", "querySelector", "querySelectorAll", "getElementById",
  "getElementsByClassName", "getElementsByTagName", "innerHTML", "outerHTML", "innerText", "textContent",
  "insertAdjacentElement", "insertAdjacentHTML", "insertAdjacentText", "focus", "blur", "scrollIntoView",
  "getBoundingClientRect", "getClientRects", "offsetTop", "offsetLeft", "offsetWidth", "offsetHeight",
  "offsetParent", "clientTop", "clientLeft", "clientWidth", "clientHeight", "scrollTop", "scrollLeft",
  "scrollWidth", "scrollHeight", "addEventListener", "removeEventListener", "dispatchEvent", "activeElement",
  "createElement", "createTextNode", "shadowRoot",
]);

// The names a module reads that it does not declare, and the members it
// reads by name, each with its line.
function pureModuleBreaches(file) {
  const text = readFileSync(join(root, file), "utf8");
  let tree;
  try {
    tree = parse(text, { ecmaVersion: "latest", sourceType: "module", locations: true });
  } catch (error) {
    return [`${file}: cannot be read: ${error.message}`];
  }
  const declared = new Set();
  const used = [];
  const members = [];
  walk.simple(tree, {
    VariablePattern: (node) => declared.add(node.name),
    Function: (node) => node.id && declared.add(node.id.name),
    Class: (node) => node.id && declared.add(node.id.name),
    ImportSpecifier: (node) => declared.add(node.local.name),
    ImportDefaultSpecifier: (node) => declared.add(node.local.name),
    ImportNamespaceSpecifier: (node) => declared.add(node.local.name),
    Identifier: (node) => used.push(node),
    MemberExpression: (node) => {
      if (!node.computed && node.property.type === "Identifier") members.push(node.property);
    },
  });
  const breaches = [];
  for (const node of used) {
    if (!declared.has(node.name) && !LANGUAGE_GLOBALS.has(node.name)) {
      breaches.push(`${file}:${node.loc.start.line}: a pure module uses "${node.name}", which is not the language's`);
    }
  }
  for (const node of members) {
    if (NODE_MEMBERS.has(node.name)) {
      breaches.push(`${file}:${node.loc.start.line}: a pure module reads ".${node.name}", which only a document's nodes have`);
    }
  }
  return breaches;
}

const pageImports = new Map();
for (const module of pageModules()) {
  const file = `${PAGE_DIR}/${module}`;
  const layer = pageLayerOf(module);
  if (!layer) {
    problems.push(`${file}: ${module.slice(0, module.indexOf("/"))}/ is no layer of the page`);
    continue;
  }
  const text = readFileSync(join(root, file), "utf8");
  const targets = [];
  for (const match of text.matchAll(/^\s*(?:import|export)\s[^;]*?from\s+"([^"]+)"|^\s*import\s+"([^"]+)"/gm)) {
    const spec = match[1] ?? match[2];
    if (!spec.startsWith(".")) {
      // A package the page depends on is a library, bundled with the page.
      if (!PAGE_PACKAGES.has(spec)) problems.push(`${file}: imports ${spec}, which is not among the page's dependencies`);
      continue;
    }
    const target = relative(PAGE_DIR, normalize(join(dirname(file), spec)));
    const targetLayer = pageLayerOf(target);
    if (!existsSync(join(root, PAGE_DIR, target))) {
      problems.push(`${file}: imports ${spec}, which is no module of the page`);
    } else if (!targetLayer || targetLayer.rank > layer.rank) {
      problems.push(`${file}: reaches up from ${layer.folder || "the top"}/ to ${target}`);
    } else if (layer.rank === 0 && targetLayer !== layer) {
      problems.push(`${file}: a pure module imports ${target}, which is not pure`);
    }
    targets.push(target);
  }
  pageImports.set(module, targets);
  if (layer.rank === 0) problems.push(...pureModuleBreaches(file));
}

// No circle among the page's modules, inside a folder included: a cycle is
// printed as the path that closes it.
// Depth-first, colouring modules on the path (1) and done (2).
const colour = new Map();
const path = [];
const cyclesSeen = new Set();
function visit(name) {
  colour.set(name, 1);
  path.push(name);
  for (const target of pageImports.get(name) ?? []) {
    if (colour.get(target) === 1) {
      const cycle = [...path.slice(path.indexOf(target)), target];
      const key = [...cycle.slice(0, -1)].sort().join(" ");
      if (!cyclesSeen.has(key)) {
        cyclesSeen.add(key);
        problems.push(`${PAGE_DIR}: import cycle ${cycle.join(" -> ")}`);
      }
    } else if (!colour.has(target) && pageImports.has(target)) {
      visit(target);
    }
  }
  path.pop();
  colour.set(name, 2);
}
for (const name of pageImports.keys()) if (!colour.has(name)) visit(name);

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  console.error(`${problems.length} layering breach(es)`);
  process.exit(1);
}
