#!/usr/bin/env bash
# Release packages in dist/:
#   ledger-rebuild-VERSION-linux-x64.tar.gz    ledger-rebuild, dbftool, README.md
#   ledger-rebuild-VERSION-windows-x64.zip     ledger-rebuild.exe, dbftool.exe, README.md
# VERSION is the CMake project's version (CMakeLists.txt); the programs'
# --version adds the git commit they were built from.
#
#   scripts/package.sh [linux|windows]...     # both when none is named
#
# Linux: a Release build in build-release (or $RELEASE_BUILD_DIR) with the C++
# runtime and jemalloc linked in, so the programs need only the C library.
# Windows: the mingw-w64 cross build of scripts/windows-build.sh (build-win,
# or $WIN_BUILD_DIR), whose programs are fully static.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DIST=$ROOT/dist
# shellcheck source=jobs.sh
source scripts/jobs.sh
kinds=("$@")
((${#kinds[@]})) || kinds=(linux windows)

# The project's version as CMake read it from its project() line.
cached_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# stage DIR NAME FILE...: copies the files into a fresh DIST/NAME.
stage() {
  local name=$1
  shift
  rm -rf "${DIST:?}/$name"
  mkdir -p "$DIST/$name"
  cp "$@" README.md "$DIST/$name/"
}

package_linux() {
  local build=${RELEASE_BUILD_DIR:-build-release}
  local extra=()
  local jemalloc
  jemalloc=$(find /usr/lib /usr/lib64 -name 'libjemalloc_pic.a' 2>/dev/null | head -1 || true)
  [[ -n $jemalloc ]] && extra+=(-DJEMALLOC_LIBRARY="$jemalloc")
  echo "== configuring $build"
  mkdir -p "$build"
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEDGER_BUILD_BENCH=OFF \
    -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc -s" "${extra[@]}" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
  echo "== building ledger-rebuild and dbftool in $build"
  cmake --build "$build" -j"$JOBS" --target ledger-rebuild dbftool
  local version name
  version=$(cached_version "$build")
  name=ledger-rebuild-$version-linux-x64
  stage "$name" "$build/src/ledger-rebuild" "$build/tools/dbftool"
  tar -C "$DIST" -czf "$DIST/$name.tar.gz" "$name"
  rm -rf "${DIST:?}/$name"
  echo "== $DIST/$name.tar.gz"
}

package_windows() {
  local build=${WIN_BUILD_DIR:-build-win}
  WIN_BUILD_DIR=$build ./scripts/windows-build.sh --target ledger-rebuild dbftool
  local version name
  version=$(cached_version "$build")
  name=ledger-rebuild-$version-windows-x64
  stage "$name" "$build/src/ledger-rebuild.exe" "$build/tools/dbftool.exe"
  x86_64-w64-mingw32-strip "$DIST/$name/"*.exe
  rm -f "$DIST/$name.zip"
  (cd "$DIST" && cmake -E tar cf "$name.zip" --format=zip "$name")
  rm -rf "${DIST:?}/$name"
  echo "== $DIST/$name.zip"
}

mkdir -p "$DIST"
for kind in "${kinds[@]}"; do
  case $kind in
    linux) package_linux ;;
    windows) package_windows ;;
    *) echo "package.sh: unknown package '$kind' (linux or windows)" >&2; exit 2 ;;
  esac
done
