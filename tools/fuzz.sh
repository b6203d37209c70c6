#!/usr/bin/env bash
# Builds the sanitizer tree and runs every fuzz target for longer than the
# tests do: tools/fuzz.sh [SECONDS_PER_TARGET [TARGET...]] (default 600 s
# each, all targets). What a run discovers stays in
# build/sanitize/tests/fuzz/work/<target>/corpus and is reused by the next
# run; a crash leaves its input as crash-* beside it. To keep a useful new
# input as a seed, copy it into tests/fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
build="${CORVEL_BUILD_DIR:-build}/sanitize"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_SANITIZE=ON >/dev/null
cmake --build "$build"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/tests/fuzz/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi
status=0
for target in "${targets[@]}"; do
  bash tests/fuzz/run.sh "$build/tests/fuzz/fuzz_$target" "tests/fuzz/corpus/$target" \
    "$build/tests/fuzz/work/$target" "$seconds" || status=1
done
exit $status
