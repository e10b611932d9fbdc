#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh) and runs the whole
# suite under Wine through CTest, in the project's own Wine prefix
# (build-win/wine). Extra arguments go to ctest (-R <regex>, say).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh

# shellcheck source=wine-session.sh
source scripts/wine-session.sh

ctest --test-dir build-win --output-on-failure -j "${VRK_JOBS:-2}" "$@" < /dev/null
