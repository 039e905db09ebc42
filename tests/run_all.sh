#!/usr/bin/env bash
# Builds the optimised programs with the test suite and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j2
