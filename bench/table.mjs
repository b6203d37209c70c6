// Reads the rows the benchmark scripts printed (files named on the command
// line) and prints the one table: median (min–max), the reference's median
// from the same run, their ratio, the target and whether it is met.

import { readFileSync } from "node:fs";
import { median } from "./lib/stats.mjs";

const rows = [];
for (const file of process.argv.slice(2)) {
  for (const line of readFileSync(file, "utf8").split("\n")) {
    if (line.startsWith("BENCH-ROW ")) rows.push(JSON.parse(line.slice("BENCH-ROW ".length)));
  }
}

const number = (value) => {
  const digits = Math.abs(value) >= 100 ? 0 : Math.abs(value) >= 10 ? 1 : Math.abs(value) >= 1 ? 2 : 3;
  return value.toFixed(digits);
};

const table = [["Figure", "Median (min–max)", "Reference: median", "Ratio", "Target", "Met"]];
for (const row of rows) {
  const m = median(row.samples);
  const spread = `${number(m)} (${number(Math.min(...row.samples))}–${number(Math.max(...row.samples))}) ${row.unit}`;
  let reference = "—";
  let ratio = "—";
  let target = "report";
  let met = "—";
  if (row.reference) {
    const r = median(row.reference.samples);
    reference = `${row.reference.name}: ${number(r)} ${row.unit}`;
    if (row.target?.kind === "plus") {
      // A margin over the reference, in the figure's own unit.
      const over = m - r;
      ratio = `${over < 0 ? "−" : "+"}${number(Math.abs(over))}`;
      target = `≤ ref. + ${row.target.plus}`;
      met = over <= row.target.plus ? "yes" : "no";
    } else if (row.target?.kind === "equal") {
      target = "= reference";
      met = m === r ? "yes" : "no";
    } else if (row.target?.kind === "min") {
      const faster = r / m;
      ratio = `${number(faster)}× faster`;
      target = `≥ ${row.target.ratio}× faster`;
      met = faster >= row.target.ratio ? "yes" : "no";
    } else {
      const times = m / r;
      ratio = `${number(times)}×`;
      if (row.target) {
        target = `≤ ${row.target.ratio}×`;
        met = times <= row.target.ratio ? "yes" : "no";
      }
    }
  }
  table.push([row.figure, spread, reference, ratio, target, met]);
}

const widths = table[0].map((_, c) => Math.max(...table.map((r) => [...r[c]].length)));
const format = (r) => "| " + r.map((cell, c) => cell + " ".repeat(widths[c] - [...cell].length)).join(" | ") + " |";
console.log(format(table[0]));
console.log("|" + widths.map((w) => "-".repeat(w + 2)).join("|") + "|");
for (const r of table.slice(1)) console.log(format(r));
