#!/usr/bin/env bash
# Installs what is missing, builds, and starts Corvel on the files given, or
# on the sample board when none are.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
if [ $# -eq 0 ]; then set -- samples/board.md; fi
exec "${CORVEL_BUILD_DIR:-build}/corvel" "$@"
