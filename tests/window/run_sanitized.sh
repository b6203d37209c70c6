#!/usr/bin/env bash
# Runs the real-window suite once more against the programs of the sanitizer
# build (ASan + UBSan, LeakSanitizer at exit), so every service the shell has
# is driven under the sanitizers by real input.
#   run_sanitized.sh BUILD_DIR
# Every report of the sanitizers goes to a file; any such file fails the run.
set -u
cd "$(dirname "$0")/../.."
build=$1
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export CORVEL_BUILD_DIR="$build"
export CORVEL_SANITIZED=1
export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan:abort_on_error=0:detect_odr_violation=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/window/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
# Sanitized programs run several times slower: a file gets longer to end.
export CORVEL_WINDOW_FILE_LIMIT="${CORVEL_WINDOW_FILE_LIMIT:-600}"
# GLib's slice allocator would hide our blocks from the leak checker.
export G_SLICE=always-malloc

bash tests/window/run.sh
suite=$?
found=0
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  found=$((found + 1))
  echo "==== $report"
  cat "$report"
done
echo "sanitizer reports: $found"
[ "$suite" -eq 0 ] && [ "$found" -eq 0 ]
