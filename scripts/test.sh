#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
# The soak test (label soak, a hundred rebuilds against a changing journal)
# runs on its own: ctest --test-dir build -L soak
ctest --test-dir build -j2 --output-on-failure -LE soak
