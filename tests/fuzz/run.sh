#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its seed corpus.
#   run.sh BINARY SEED_DIR WORK_DIR SECONDS
# New inputs go to WORK_DIR/corpus, crashes to WORK_DIR/ as crash-*; the
# seed folder in the repository is only read. Prints the executions made.
set -euo pipefail
binary=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus"
# Absolute: a target may change its working directory.
binary=$(realpath "$binary") seeds=$(realpath "$seeds") work=$(realpath "$work")
log="$work/last-run.log"
status=0
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$log"
  echo "$(basename "$binary"): failed with status $status; the input is in $work/"
  exit "$status"
fi
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "$(basename "$binary"): ${execs:-?} executions in ${seconds}s, corpus $(ls "$work/corpus" | wc -l) new inputs"
