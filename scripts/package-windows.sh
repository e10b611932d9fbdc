#!/usr/bin/env bash
# Makes build-win/vrktool-<version>-win64.zip: the Windows program (built by
# scripts/build-windows.sh), the README and, when it has been built
# (scripts/build-hdf5-windows.sh), hdf5.dll beside the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh
version=$(sed -n 's/^project(vrktool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage="build-win/package/vrktool-$version-win64"
rm -rf build-win/package && mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/vrktool.exe" build-win/vrktool.exe
cp README.md "$stage/"
hdf5=build-win/deps/hdf5/bin/hdf5.dll
if [ -f "$hdf5" ]; then
  cp "$hdf5" "$stage/"
else
  echo "package-windows: no $hdf5; the zip goes without it (scripts/build-hdf5-windows.sh builds it)"
fi
zip="build-win/vrktool-$version-win64.zip"
rm -f "$zip"
(cd build-win/package && zip -qr "../$(basename "$zip")" "vrktool-$version-win64")
echo "package-windows: $zip"
