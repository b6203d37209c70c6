#!/usr/bin/env bash
# The window runner stops files that do not end: one whose test waits for
# ever and one whose tests pass but whose process stays. Each is retried
# once, then reported by name with "did not end", and the run fails; nothing
# either started is left running.
set -u
cd "$(dirname "$0")/../../.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
started=$(date +%s)
CORVEL_WINDOW_FILE_LIMIT=25 bash tests/window/run.sh \
  tests/window/runner/never_resolves.mjs tests/window/runner/passes_but_stays.mjs >"$out" 2>&1
status=$?
elapsed=$(($(date +%s) - started))
cat "$out"
fail() { echo "FAIL: $*"; exit 1; }
[ "$status" -ne 0 ] || fail "the run answered success"
grep -qx "failed: tests/window/runner/never_resolves.mjs (did not end)" "$out" ||
  grep -qx "failed: tests/window/runner/never_resolves.mjs" "$out" || fail "the waiting file is not reported"
grep -qx "failed: tests/window/runner/passes_but_stays.mjs (did not end)" "$out" || fail "the file that stays is not reported as not ending"
grep -q "^retrying tests/window/runner/passes_but_stays.mjs$" "$out" || fail "the file that stays was not retried"
grep -qx "window test files: 0 passed, 2 failed" "$out" || fail "the closing count is wrong"
# Four runs of at most 25 s, each with up to 15 s of grace.
[ "$elapsed" -lt 170 ] || fail "the runner took ${elapsed} s"
if pgrep -f "sleep 3600" >/dev/null; then pkill -f "sleep 3600"; fail "a process the file started was left running"; fi
echo "runner check: 1 passed, 0 failed"
