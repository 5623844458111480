#!/usr/bin/env bash
# The Windows leg: cross-builds everything with mingw-w64 (scripts/windows-build.sh)
# and runs the whole test suite under Wine twice, under Wine's default locale
# (ANSI code page 1252, OEM 437) and under ru_RU.UTF-8 (1251, 866), so that
# code relying on the process's current code pages fails one of the runs.
# Fails when the build or either run fails. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${WIN_BUILD_DIR:-build-win}
export WIN_BUILD_DIR=$BUILD
RU_LOCALE=ru_RU.UTF-8
# shellcheck source=jobs.sh
source scripts/jobs.sh
started=$SECONDS

./scripts/windows-build.sh
built=$SECONDS

# shellcheck source=windows-wine.sh
source scripts/windows-wine.sh "$BUILD"
trap wine_stop EXIT
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "windows-test: locale $RU_LOCALE is missing (scripts/setup-deps.sh --windows generates it)" >&2
  exit 1
fi

FAILED_LISTS=()
run_suite() {  # label, then env assignments for the run
  local label=$1
  shift
  local log="$BUILD/ctest-${#FAILED_LISTS[@]}.log"
  FAILED_LISTS+=("$log")
  echo "== Windows tests under Wine, $label"
  # Under Wine on a busy machine a test program very rarely fails to start
  # at all (it ends at once without a line of output, about once in a few
  # thousand starts), so a failed test runs once more; a test that fails
  # twice fails the leg.
  env "$@" ctest --test-dir "$BUILD" -j"$JOBS" --output-on-failure --no-tests=error \
    --repeat until-pass:2 -LE soak "${CTEST_ARGS[@]}" 2>&1 | tee "$log"
}

# The failed tests of each run, repeated at the end where a reader of a long
# CI log looks first.
print_failures() {
  local log
  for log in "${FAILED_LISTS[@]}"; do
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$log"
  done
}

CTEST_ARGS=("$@")
status=0
wine_start
booted=$SECONDS
run_suite "default locale (code pages 1252/437)" LC_ALL=C.UTF-8 || status=1
# The code pages of a Wine process follow its Unix locale; restart the
# services so nothing started under the first run's locale lingers.
wine_stop
wine_start
run_suite "$RU_LOCALE (code pages 1251/866)" LC_ALL=$RU_LOCALE || status=1
wine_stop
trap - EXIT

echo "== Windows leg: build $((built - started)) s, Wine start $((booted - built)) s," \
  "tests $((SECONDS - booted)) s, total $((SECONDS - started)) s"
if ((status != 0)); then
  print_failures >&2
  echo "windows-test: FAILED (see the runs above)" >&2
fi
exit $status
