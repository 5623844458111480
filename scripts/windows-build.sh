#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows with mingw-w64 into build-win
# (or $WIN_BUILD_DIR). GoogleTest is built from Debian's source package with
# the same toolchain once and kept in the build tree; CLI11 (header only) is
# taken from the host's package through a prefix that holds nothing else.
# FIXTURES_DIR, when set, overrides where the peer-made fixtures are.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${WIN_BUILD_DIR:-build-win}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
TOOLCHAIN=$ROOT/cmake/toolchain-mingw.cmake
DEPS=$BUILD/_deps
mkdir -p "$DEPS"
# shellcheck source=jobs.sh
source "$ROOT/scripts/jobs.sh"

# GoogleTest, cross-built once per build tree.
GTEST_SRC=${GTEST_SRC:-/usr/src/googletest}
GTEST_PREFIX=$DEPS/googletest
if [[ ! -f $GTEST_PREFIX/lib/cmake/GTest/GTestConfig.cmake ]]; then
  echo "== cross-building GoogleTest from $GTEST_SRC"
  cmake -S "$GTEST_SRC" -B "$DEPS/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" >"$DEPS/googletest-build.log" 2>&1 ||
    { cat "$DEPS/googletest-build.log"; exit 1; }
  cmake --build "$DEPS/googletest-build" --target install -j"$JOBS" >>"$DEPS/googletest-build.log" 2>&1 ||
    { cat "$DEPS/googletest-build.log"; exit 1; }
fi

# CLI11: its package config places the headers in its own prefix's include/,
# so a copy of the config next to a link to the headers keeps the host's
# /usr/include (glibc's headers) out of the cross build.
CLI11_PREFIX=$DEPS/cli11
CLI11_CONFIG_DIR=$(dirname "$(ls /usr/share/cmake/CLI11/CLI11Config.cmake /usr/lib/cmake/CLI11/CLI11Config.cmake 2>/dev/null | head -1)")
CLI11_HEADERS=/usr/include/CLI
if [[ -d $CLI11_CONFIG_DIR && -d $CLI11_HEADERS ]]; then
  mkdir -p "$CLI11_PREFIX/share/cmake/CLI11" "$CLI11_PREFIX/include"
  cp "$CLI11_CONFIG_DIR"/*.cmake "$CLI11_PREFIX/share/cmake/CLI11/"
  ln -sfn "$CLI11_HEADERS" "$CLI11_PREFIX/include/CLI"
fi

EXTRA=()
[[ -n ${FIXTURES_DIR:-} ]] && EXTRA+=(-DFIXTURES_DIR="$FIXTURES_DIR")

echo "== configuring $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDGER_BUILD_BENCH=OFF "${EXTRA[@]}" \
  -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest" \
  -DCLI11_DIR="$CLI11_PREFIX/share/cmake/CLI11" >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; exit 1; }

echo "== building $BUILD"
# Keep going past a failing file, so one run lists every compile error.
cmake --build "$BUILD" -j"$JOBS" "$@" -- -k 0
