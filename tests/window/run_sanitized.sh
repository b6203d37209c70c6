#!/usr/bin/env bash
# Runs the real-window suite once more against the programs of the sanitizer
# build (ASan + UBSan, LeakSanitizer at exit), so every service the shell has
# is driven under the sanitizers by real input.
#   run_sanitized.sh BUILD_DIR
# Every report of the sanitizers goes to a file; any such file fails the run.
#
# The files whose work is the page's own (keys, focus, looks, the
# accessibility tree, undo) are left out here: what they ask of the shell is
# the same few reads, saves and watches that the files run here drive
# harder, and leaving them out keeps the whole CI run within its time. They
# run in the normal window suite. A new file runs here unless named below.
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

page_only=(accessibility calm_keys editor_tabs history install keyboard keyboard_moves keyboard_only look
  status_search tabs_look usability)
files=()
for file in tests/window/*.test.mjs; do
  name=$(basename "$file" .test.mjs)
  skip=0
  for left_out in "${page_only[@]}"; do [ "$name" = "$left_out" ] && skip=1; done
  [ "$skip" -eq 0 ] && files+=("$file")
done
bash tests/window/run.sh "${files[@]}"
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
