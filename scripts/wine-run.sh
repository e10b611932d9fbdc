#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix
# (build-win/wine), never the user's ~/.wine. CTest runs the Windows test
# programs through this script (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build-win/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No installer prompts for the .NET and HTML engines the tool never uses.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
