#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
build="${CORVEL_BUILD_DIR:-build}"
status=0
# Two at a time, apart from the real windows and the GoogleTest units,
# which run alone (RUN_SERIAL in tests/CMakeLists.txt).
ctest --test-dir "$build" --output-on-failure -j2 || status=$?

# The same code again under AddressSanitizer and UndefinedBehaviorSanitizer:
# the unit tests, a short run of every fuzz target and part of the window
# suite with leak checking (tests/CMakeLists.txt, tests/window/run_sanitized.sh).
CC=clang CXX=clang++ cmake -S . -B "$build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEL_SANITIZE=ON >/dev/null
cmake --build "$build/sanitize"
ctest --test-dir "$build/sanitize" --output-on-failure -j2 || status=$?
exit $status
