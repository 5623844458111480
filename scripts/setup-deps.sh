#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing.
# With --windows also what the Windows leg (scripts/windows-test.sh) needs.
set -euo pipefail
windows=0
[[ "${1:-}" == "--windows" ]] && windows=1
PKGS=(build-essential cmake ninja-build googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libjemalloc-dev)
# The Windows leg: a mingw-w64 cross compiler (posix thread model), Wine to run
# its test executables, and locales for the second (Cyrillic) run.
((windows)) && PKGS+=(g++-mingw-w64-x86-64-posix wine wine64 locales)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
if ((${#missing[@]})); then
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The Windows suite runs a second time under a Russian locale (ANSI 1251, OEM 866).
if ((windows)) && ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  if [[ -f /etc/locale.gen ]] && grep -q '^# *ru_RU.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $SUDO locale-gen >/dev/null
  else
    $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
  fi
fi
