# Sourced by the scripts that run Windows programs: the project's own Wine
# prefix (build-win/wine, created on first use), one persistent Wine server
# for the whole script (it would otherwise start and stop with every
# program, ~3 s each), warmed up by one program, and stopped again when the
# script exits. Wine's helper processes inherit the descriptors of the
# program that starts them and would hold a pipe open for as long as they
# run, so the warm-up starts them with nothing but files attached; later
# programs may then be piped.
wine_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="$wine_root/build-win/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$wine_root/build-win"
wine_log="$wine_root/build-win/wine.log"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: creating the prefix $WINEPREFIX"
  wineboot --init > "$wine_log" 2>&1 < /dev/null
  # The new prefix's registry is written when the server wineboot started
  # ends; a second server cannot start while it runs.
  wineserver --wait
fi
wineserver --persistent
trap 'wineserver --kill > /dev/null 2>&1 || true' EXIT
wine cmd /c exit >> "$wine_log" 2>&1 < /dev/null
