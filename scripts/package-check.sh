#!/usr/bin/env bash
# Tries the release packages in dist/ (scripts/package.sh) as an installer
# would: unpacks each into a fresh folder, checks that --version names the
# project's version, and lets the packaged programs generate a small sample
# databank and rebuild its ledger (exit code 1). The Windows package runs
# under Wine, in the prefix of scripts/windows-wine.sh.
#
#   scripts/package-check.sh [linux|windows]...   # both when none is named
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
kinds=("$@")
((${#kinds[@]})) || kinds=(linux windows)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The one package of a kind in dist/.
package_of() {
  local found
  found=$(ls "$ROOT"/dist/ledger-rebuild-*-"$1" 2>/dev/null | head -1)
  [[ -n $found ]] || { echo "package-check: no dist/ledger-rebuild-*-$1 (run scripts/package.sh)" >&2; exit 1; }
  echo "$found"
}

# expect_version VERSION_OUTPUT PACKAGE: the program's --version line names
# the version in the package's file name.
expect_version() {
  local version
  version=$(basename "$2" | sed -E 's/^ledger-rebuild-([0-9][0-9.]*)-.*/\1/')
  if [[ $1 != "ledger-rebuild $version (commit "* ]]; then
    echo "package-check: --version says '$1', the package is $version" >&2
    exit 1
  fi
}

# expect_rebuilt CODE WHAT: a rebuild ends with 1.
expect_rebuilt() {
  if [[ $1 != 1 ]]; then
    echo "package-check: $2 ended with $1, not 1" >&2
    exit 1
  fi
  echo "== $2: the sample databank was rebuilt"
}

check_linux() {
  local pkg dir
  pkg=$(package_of linux-x64.tar.gz)
  mkdir -p "$WORK/linux"
  tar -C "$WORK/linux" -xzf "$pkg"
  dir=$(echo "$WORK"/linux/ledger-rebuild-*)
  expect_version "$("$dir/ledger-rebuild" --version)" "$pkg"
  "$dir/dbftool" gen "$WORK/linux-bank" --operations 3000 --accounts 80 --months 6 --seed 1 >/dev/null
  local code=0
  "$dir/ledger-rebuild" "$WORK/linux-bank/" >/dev/null || code=$?
  expect_rebuilt "$code" "$(basename "$pkg")"
}

check_windows() {
  local pkg dir
  pkg=$(package_of windows-x64.zip)
  mkdir -p "$WORK/windows"
  (cd "$WORK/windows" && cmake -E tar xf "$pkg")
  dir=$(echo "$WORK"/windows/ledger-rebuild-*)
  # shellcheck source=windows-wine.sh
  source scripts/windows-wine.sh "${WIN_BUILD_DIR:-build-win}"
  wine_start
  local version bank code=0
  version=$(wine "$dir/ledger-rebuild.exe" --version | tr -d '\r')
  expect_version "$version" "$pkg"
  wine "$dir/dbftool.exe" gen "$(winepath -w "$WORK/windows-bank")" --operations 3000 --accounts 80 --months 6 \
    --seed 1 >/dev/null
  bank="$(winepath -w "$WORK/windows-bank")\\"
  wine "$dir/ledger-rebuild.exe" "$bank" >/dev/null || code=$?
  wine_stop
  expect_rebuilt "$code" "$(basename "$pkg") under Wine"
}

for kind in "${kinds[@]}"; do
  case $kind in
    linux) check_linux ;;
    windows) check_windows ;;
    *) echo "package-check: unknown package '$kind' (linux or windows)" >&2; exit 2 ;;
  esac
done
