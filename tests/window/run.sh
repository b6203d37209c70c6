#!/usr/bin/env bash
# Runs every real-window test file; a file that fails is run once more on
# its own before it counts as failed, since a loaded 2-core machine
# sometimes starves a web process past a test's wait. Prints the runner's
# summary lines and a closing count.
set -u
cd "$(dirname "$0")/../.."
passed=0
failed=0
for file in tests/window/*.test.mjs; do
  if node --test --test-concurrency=1 "$file"; then
    passed=$((passed + 1))
  elif echo "retrying $file" && node --test --test-concurrency=1 "$file"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "window test files: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
