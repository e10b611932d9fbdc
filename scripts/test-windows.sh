#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh) and hdf5.dll
# (scripts/build-hdf5-windows.sh, once), and runs the whole suite under Wine
# through CTest, in the project's own Wine prefix (build-win/wine); the HDF5
# tests use that hdf5.dll. Extra arguments go to ctest (-R <regex>, say).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-hdf5-windows.sh
# Configured again, so that the build finds the hdf5.dll made just now.
bash scripts/build-windows.sh

# shellcheck source=wine-session.sh
source scripts/wine-session.sh

# The tests read their HDF5 and CSV files back with h5py, h5dump and pandas,
# Linux programs that a Windows program under Wine cannot wait for; this
# server runs them for the tests (tests/support/host_readers.py) until the
# script ends.
readers="$PWD/build-win/host-readers"
rm -rf "$readers"
mkdir -m 700 -p "$readers"
/usr/bin/python3 tests/support/host_readers.py "$readers" "$WINEPREFIX" \
  > build-win/host-readers.log 2>&1 < /dev/null &
export VRK_HOST_READERS="Z:$readers"

# A Windows program that Wine fails to start ends at once with no output
# (about once in a run of the whole suite); such a test runs again, up to
# three times in all. A test that fails three times fails the run, and
# every earlier failure stays in the log above the summary.
ctest --test-dir build-win --output-on-failure -j "${VRK_JOBS:-2}" --repeat until-pass:3 "$@" < /dev/null
