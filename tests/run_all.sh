#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the optimised programs with the test suite and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-test -j 2
ctest --test-dir build-test --output-on-failure -j2
