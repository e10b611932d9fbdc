#!/usr/bin/env bash
# Cross-builds hdf5.dll for 64-bit Windows from Debian's hdf5 source package
# (the same 1.10 release the Linux build uses), once, into
# build-win/deps/hdf5/bin/hdf5.dll. The DLL carries zlib (for the deflate
# filter) and the MinGW run-time inside, so it needs only system DLLs.
# HDF5's build runs two of its own programs to learn the platform's
# number formats; under the toolchain's emulator they run in Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs="${VRK_JOBS:-2}"
deps="$root/build-win/deps"
out="$deps/hdf5"
[ -f "$out/bin/hdf5.dll" ] && exit 0
bash scripts/build-windows.sh > /dev/null

mkdir -p "$deps/src-hdf5"
source_dir=$(find "$deps/src-hdf5" -maxdepth 1 -mindepth 1 -type d -name 'hdf5-*' | head -n1)
if [ -z "$source_dir" ]; then
  (cd "$deps/src-hdf5" && apt-get source -qq hdf5 > "$deps/hdf5-source.log" 2>&1)
  source_dir=$(find "$deps/src-hdf5" -maxdepth 1 -mindepth 1 -type d -name 'hdf5-*' | head -n1)
fi

# One source file includes <sys/wait.h> whenever the configure check finds
# waitpid-like functions, which MinGW's headers half provide; an empty
# header satisfies it (the code paths that would use it are POSIX only).
mkdir -p "$deps/hdf5-shim/sys"
: > "$deps/hdf5-shim/sys/wait.h"

# shellcheck source=wine-session.sh
source scripts/wine-session.sh
build="$deps/build-hdf5"
mkdir -p "$build"
# HDF5 refuses to configure inside its source tree, so cmake runs from the
# build folder.
(cd "$build" && cmake "$source_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVRK_WIN_DEPS="$deps/prefix" \
  -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_C_FLAGS="-I$deps/hdf5-shim" \
  -DCMAKE_SHARED_LINKER_FLAGS="-static" -DCMAKE_EXE_LINKER_FLAGS="-static" \
  -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DONLY_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
  -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_EXAMPLES=OFF -DHDF5_BUILD_UTILS=OFF -DHDF5_BUILD_HL_LIB=OFF \
  -DHDF5_BUILD_CPP_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_JAVA=OFF \
  -DHDF5_ENABLE_Z_LIB_SUPPORT=ON -DHDF5_ENABLE_SZIP_SUPPORT=OFF \
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
  > "$deps/hdf5-build.log" 2>&1 < /dev/null)
cmake --build "$build" -j "$jobs" >> "$deps/hdf5-build.log" 2>&1 < /dev/null
cmake --install "$build" >> "$deps/hdf5-build.log" 2>&1 < /dev/null
# MinGW names the library libhdf5.dll; the program looks for hdf5.dll.
dll=$(find "$out/bin" -maxdepth 1 -iname '*hdf5*.dll' | head -n1)
[ "$(basename "$dll")" = hdf5.dll ] || mv "$dll" "$out/bin/hdf5.dll"
echo "build-hdf5-windows: $out/bin/hdf5.dll"
