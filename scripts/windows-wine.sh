# Wine environment for running the Windows build's programs. Source it:
#
#   source scripts/windows-wine.sh [BUILD_DIR]   # default build-win
#   wine_start                                   # prefix + services
#   wine build-win/tests/platform/platform_tests.exe
#   wine_stop
#
# The prefix lives in BUILD_DIR/wine-prefix, owned by the current user.
_wine_build=${1:-${WIN_BUILD_DIR:-build-win}}
mkdir -p "$_wine_build"
export WINEPREFIX
WINEPREFIX="$(cd "$_wine_build" && pwd)/wine-prefix"
# No debug channels; no Mono/Gecko installers at prefix creation; and no
# automatic debugger, which would turn a crashing program into exit code 0.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# No display: message boxes and the like must not wait for a window.
unset DISPLAY WAYLAND_DISPLAY
unset _wine_build

# Creates the prefix if needed and starts Wine's services, so that each test
# program starts in a fraction of a second and none inherits the service's
# output pipe.
wine_start() {
  # A persistent server stays up between programs until wine_stop (exit
  # status 2 means one already runs for this prefix).
  wineserver -p </dev/null >/dev/null 2>&1 || true
  if ! wineboot -i </dev/null >/dev/null 2>&1; then
    echo "wine_start: wineboot failed for $WINEPREFIX" >&2
    return 1
  fi
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
