// Shared by every benchmark script: timing helpers and the row format that
// bench/run.mjs turns into the table.
//
// A row: { figure, unit, samples, reference?: { name, samples }, target?:
// { ratio, kind: "max" | "min" | "equal" } or { kind: "plus", plus } }. With
// kind "max" the figure must be at most `ratio` times the reference; with
// "min" the reference must be at least `ratio` times the figure (the figure
// is that many times faster); with "equal" (counts) the figure must equal the
// reference; with "plus" it must be at most `plus` (in its unit) above it.

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export const now = () => Number(process.hrtime.bigint()) / 1e6;

export function timeIt(fn) {
  const start = now();
  fn();
  return now() - start;
}

export function collectGarbage() {
  if (typeof globalThis.gc === "function") globalThis.gc();
}

/** Writes rows for the runner: one JSON line each, marked so logs can mix in. */
export function emit(rows) {
  for (const row of [].concat(rows)) process.stdout.write("BENCH-ROW " + JSON.stringify(row) + "\n");
}

export function repetitions() {
  const n = Number(process.env.BENCH_REPETITIONS ?? 5);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 5;
}
