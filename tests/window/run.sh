#!/usr/bin/env bash
# Runs real-window test files (every tests/window/*.test.mjs, or those named
# as arguments). A file that fails is run once more on its own before it
# counts as failed, since a loaded 2-core machine sometimes starves a web
# process past a test's wait. Prints the runner's summary lines and a
# closing count.
#
# No file can hold the suite: each runs under a time limit of its own
# (CORVEL_WINDOW_FILE_LIMIT seconds, 420 unless set), in a process group of
# its own, so that at the limit the test process and everything it started
# (X servers, buses, the program) are stopped together. A file that did not
# end is retried like a failed one, and named with "did not end" if it
# fails again.
set -u
cd "$(dirname "$0")/../.."
limit="${CORVEL_WINDOW_FILE_LIMIT:-420}"
if [ $# -gt 0 ]; then files=("$@"); else files=(tests/window/*.test.mjs); fi

# Runs one file; answers 0 when it passed and ended, 124 when it did not
# end within the limit, anything else when it failed.
run_file() {
  local file=$1 started status log
  started=$(date +%s)
  log=$(mktemp)
  # timeout(1) makes itself the leader of a new process group and signals
  # that whole group at the limit, and kills what is left 15 s later. The
  # test runner's own limit comes first, so that it can still report the
  # file; it stops only the file's process, though, so whatever the file
  # started and left behind is ended with the group afterwards.
  timeout --kill-after=15 "$limit" \
    node --test --test-concurrency=1 --test-timeout="$(((limit - 20) * 1000))" "$file" >"$log" 2>&1 &
  local group=$!
  wait "$group"
  status=$?
  kill -KILL -- "-$group" 2>/dev/null
  cat "$log"
  # 124: the limit passed; 137: killed after the grace period; the runner's
  # own limit marks the file (or a test in it) as timed out.
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || grep -q "failureType: 'testTimeoutFailure'" "$log"; then
    echo "$file did not end within its limit (stopped after $(($(date +%s) - started)) s)"
    status=124
  fi
  rm -f "$log"
  echo "$file: status $status after $(($(date +%s) - started)) s"
  return "$status"
}

passed=0
failed=0
failures=()
for file in "${files[@]}"; do
  if run_file "$file"; then
    passed=$((passed + 1))
    continue
  fi
  echo "retrying $file"
  run_file "$file"
  status=$?
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    if [ "$status" -eq 124 ]; then failures+=("$file (did not end)"); else failures+=("$file"); fi
  fi
done
for failure in "${failures[@]+"${failures[@]}"}"; do echo "failed: $failure"; done
echo "window test files: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
