// Builds the page into the shell's asset table: bundles page/src into one
// script and the style sheet with esbuild, names every output after a hash of
// its content, points the document at those names, compresses each file with
// Brotli and writes a C++ source holding the table.
//
//   node tools/build-page.mjs --out <dir>
//
// Writes <dir>/assets_data.cpp (only when its content changed, so an
// unchanged page does not relink the program) and the plain files under
// <dir>/page/ for inspection.

import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants as zlib } from "node:zlib";
import * as esbuild from "esbuild";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const outIndex = process.argv.indexOf("--out");
if (outIndex < 0 || !process.argv[outIndex + 1]) {
  console.error("usage: node tools/build-page.mjs --out <dir>");
  process.exit(2);
}
const outDir = resolve(process.argv[outIndex + 1]);

// Texts the page recognises in the shell's answers, read from the shell's own
// definitions so that each is written once: name in the page -> header and
// C++ constant.
const SHELL_TEXTS = {
  CORVEL_CHANGED_ON_DISK: ["services/fs/file_io.h", "kChangedOnDisk"],
  CORVEL_KEPT_ASIDE: ["services/fs/file_io.h", "kKeptAside"],
};

function shellTexts() {
  const define = {};
  for (const [name, [header, constant]] of Object.entries(SHELL_TEXTS)) {
    const source = readFileSync(join(root, header), "utf8");
    const match = source.match(new RegExp(`\\b${constant}\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)"`));
    if (!match) throw new Error(`${header} defines no ${constant} as a plain string literal`);
    // A C++ string literal of printable text with simple escapes reads the
    // same as JSON.
    define[name] = JSON.stringify(JSON.parse(`"${match[1]}"`));
  }
  return define;
}

const hash8 = (bytes) => createHash("sha256").update(bytes).digest("hex").slice(0, 8);

async function bundle(entryPoint, loader) {
  const result = await esbuild.build({
    entryPoints: [join(root, entryPoint)],
    bundle: true,
    // Whitespace and syntax only: function names stay readable in the
    // stack frames the page sends to the log.
    minifyWhitespace: true,
    minifySyntax: true,
    format: loader === "js" ? "esm" : undefined,
    target: loader === "js" ? ["es2022"] : undefined,
    define: loader === "js" ? shellTexts() : undefined,
    sourcemap: "external",
    sourcesContent: true,
    write: false,
    outdir: "out",
    logLevel: "warning",
    legalComments: "none",
  });
  const code = result.outputFiles.find((f) => !f.path.endsWith(".map")).text;
  const map = JSON.parse(result.outputFiles.find((f) => f.path.endsWith(".map")).text);
  // esbuild ends the code with a mapping comment naming its own file; the
  // hashed name is only known once the content without it is hashed.
  const body = code.replace(/\n?(\/\/# sourceMappingURL=|\/\*# sourceMappingURL=)[^\n]*\n?$/, "");
  map.sources = map.sources.map((s) => s.replace(/^(\.\.\/)+/, ""));
  return { body, map };
}

function withMapping(kind, name, body) {
  return kind === "js"
    ? `${body}\n//# sourceMappingURL=${name}.map\n`
    : `${body}\n/*# sourceMappingURL=${name}.map */\n`;
}

const files = new Map();

for (const [kind, entry] of [["js", "page/src/main.js"], ["css", "page/style.css"]]) {
  const { body, map } = await bundle(entry, kind);
  const name = `corvel.${hash8(body)}.${kind}`;
  map.file = name;
  files.set(`/${name}`, Buffer.from(withMapping(kind, name, body)));
  files.set(`/${name}.map`, Buffer.from(JSON.stringify(map)));
}

const icon = readFileSync(join(root, "page/icon.svg"));
const iconName = `icon.${hash8(icon)}.svg`;
files.set(`/${iconName}`, icon);

const nameOf = (suffix) => [...files.keys()].find((k) => k.startsWith("/corvel.") && k.endsWith(suffix));
let html = readFileSync(join(root, "page/index.html"), "utf8");
const replacements = [
  ['href="/icon.svg"', `href="/${iconName}"`],
  ['href="/style.css"', `href="${nameOf(".css")}"`],
  ['src="/src/main.js"', `src="${nameOf(".js")}"`],
];
for (const [from, to] of replacements) {
  if (!html.includes(from)) {
    console.error(`page/index.html does not contain ${from}`);
    process.exit(1);
  }
  html = html.replace(from, to);
}
files.set("/index.html", Buffer.from(html));

// The table is searched by binary search, so it is emitted sorted by key
// (byte order, which is what std::string_view compares).
const keys = [...files.keys()].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));

const pageDir = join(outDir, "page");
rmSync(pageDir, { recursive: true, force: true });
mkdirSync(pageDir, { recursive: true });

const arrays = [];
const rows = [];
keys.forEach((key, i) => {
  const plain = files.get(key);
  writeFileSync(join(pageDir, key.slice(1)), plain);
  const packed = brotliCompressSync(plain, {
    params: { [zlib.BROTLI_PARAM_QUALITY]: 11, [zlib.BROTLI_PARAM_SIZE_HINT]: plain.length },
  });
  const lines = [];
  for (let at = 0; at < packed.length; at += 24) {
    lines.push("    " + [...packed.subarray(at, at + 24)].map((b) => `${b},`).join(""));
  }
  arrays.push(`const unsigned char kData${i}[] = {\n${lines.join("\n")}\n};`);
  rows.push(`    {${JSON.stringify(key)}, kData${i}, sizeof kData${i}, ${plain.length}},`);
});

const source = `// Generated by tools/build-page.mjs from page/. Do not edit.
#include "assets.h"

namespace corvel::assets {
namespace {

${arrays.join("\n\n")}

const Entry kEntries[] = {
${rows.join("\n")}
};

}  // namespace

std::span<const Entry> entries() { return kEntries; }

}  // namespace corvel::assets
`;

mkdirSync(outDir, { recursive: true });
const target = join(outDir, "assets_data.cpp");
if (!existsSync(target) || readFileSync(target, "utf8") !== source) writeFileSync(target, source);
for (const key of keys) console.log(`${key} ${files.get(key).length}`);
