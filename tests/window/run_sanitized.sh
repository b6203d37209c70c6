#!/usr/bin/env bash
# Runs a representative part of the real-window suite against the programs of
# the sanitizer build (ASan + UBSan, LeakSanitizer at exit): start-up and the
# served page, the bridge and file access, file watching, window state, the
# single instance and reveal and exit. A whole run under ASan would take
# three times as long on two cores for little more coverage of our own code,
# which these files already drive through every service.
#   run_sanitized.sh BUILD_DIR
# Every report of the sanitizers goes to a file; any such file fails the run.
set -u
cd "$(dirname "$0")/../.."
build=$1
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export CORVEL_BUILD_DIR="$build"
export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan:abort_on_error=0:detect_odr_violation=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/window/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
# GLib's slice allocator would hide our blocks from the leak checker.
export G_SLICE=always-malloc

files=(foundation bridge_files watch window_state single_instance reveal_exit)
passed=0
failed=0
for name in "${files[@]}"; do
  file="tests/window/$name.test.mjs"
  if node --test --test-concurrency=1 "$file"; then
    passed=$((passed + 1))
  elif echo "retrying $file" && node --test --test-concurrency=1 "$file"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "sanitized window test files: $passed passed, $failed failed"
found=0
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  found=$((found + 1))
  echo "==== $report"
  cat "$report"
done
echo "sanitizer reports: $found"
[ "$failed" -eq 0 ] && [ "$found" -eq 0 ]
