#!/usr/bin/env bash
# Builds what the benchmarks need, runs every one of them several times and
# prints one table. Benchmarks only measure: nothing here fails on time.
#
#   bench/run.sh                     5 repetitions of everything
#   BENCH_REPETITIONS=7 bench/run.sh
#   BENCH_FULL=1 bench/run.sh        also the general Markdown parser on the
#                                    100k-card board (slow)
#   BENCH_ONLY=draw,save bench/run.sh  only the figures named: parse, history,
#                                    merge, draw, save, typing, read, bridge,
#                                    search, outside, start, idle
#   BENCH_IDLE_REPETITIONS=3         20-second processor-time samples at rest
set -euo pipefail
cd "$(dirname "$0")/.."
build="${CORVEL_BUILD_DIR:-build}"
export CORVEL_BUILD_DIR="$build"

tools/setup.sh
tools/build.sh
cmake -S bench/native -B "$build/bench-native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/bench-native"

out="$build/bench-out"
mkdir -p "$out"
node bench/generate.mjs "$build/bench-boards" >/dev/null

node --expose-gc --max-old-space-size=8192 bench/node_bench.mjs "$build/bench-boards" | tee "$out/node.txt" | { grep -v '^BENCH-ROW' || true; }
node bench/corpus_bench.mjs tests/page/corpus | tee "$out/corpus.txt" | { grep -v '^BENCH-ROW' || true; }
node bench/window_bench.mjs "$build/bench-boards" "$build/bench-native" | tee "$out/window.txt" | { grep -v '^BENCH-ROW' || true; }

echo
echo "Benchmarks on $(. /etc/os-release && echo "$PRETTY_NAME"), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
node bench/table.mjs "$out/node.txt" "$out/corpus.txt" "$out/window.txt"
