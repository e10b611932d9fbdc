#!/usr/bin/env bash
# Builds vrktool and runs it on the example recordings in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh > /dev/null
./build/vrktool
