#!/usr/bin/env bash
# Builds everything and rebuilds the ledger of a databank:
#   scripts/run.sh [DIR [FULL]]
# Without DIR, generates a small sample databank in a work directory and
# rebuilds that. The exit code is the rebuild's (1 on success; see README).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$root/build}"
# shellcheck source=jobs.sh
source "$root/scripts/jobs.sh"

# Install the Debian packages only when something the build needs is missing.
missing=0
for p in build-essential cmake ninja-build libgtest-dev libbenchmark-dev libcli11-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing=1
done
if ((missing)); then
  "$root/scripts/setup-deps.sh"
fi

cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS"

find_program() {
  local p
  p="$(find "$BUILD_DIR" -name "$1" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)"
  if [[ -z "$p" ]]; then
    echo "run.sh: $1 was not built in $BUILD_DIR" >&2
    exit 2
  fi
  echo "$p"
}
rebuild="$(find_program ledger-rebuild)"

if (($# == 0)); then
  dbftool="$(find_program dbftool)"
  sample="${SAMPLE_DIR:-${TMPDIR:-/tmp}/ledger-sample}"
  rm -rf "$sample"
  "$dbftool" gen "$sample" --operations 3000 --accounts 80 --months 6 --seed 1
  set -- "$sample/"
fi

echo "ledger-rebuild $*"
status=0
"$rebuild" "$@" || status=$?
echo
echo "exit code $status"
# 1 is the run's success code.
((status == 1)) && exit 0
exit "$status"
