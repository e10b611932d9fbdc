#!/usr/bin/env bash
# Builds vrktool, merges the example recordings in examples/ into one file and
# describes the result. The merge runs over a temporary copy, so the sidecar
# files it leaves beside the recordings never land in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh > /dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R examples/. "$work/"
./build/vrktool merge "$work" "$work/merged.vrk"
./build/vrktool info "$work/merged.vrk"
