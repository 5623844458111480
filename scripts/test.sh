#!/usr/bin/env bash
# Builds everything and runs every test, JOBS at a time (default: the
# number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=jobs.sh
source scripts/jobs.sh
./scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
# The soak test (label soak, a hundred rebuilds against a changing journal)
# runs on its own: ctest --test-dir build -L soak
ctest --test-dir build -j"$JOBS" --output-on-failure -LE soak
