#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a given time.
#
#   fuzz/run.sh <seconds> [<target>...]     default: every target
#   FUZZ_JOBS=n   targets run at once, and build jobs (default 2)
#
# Each target grows its corpus in build-fuzz/corpus/<target> (seeded from
# fuzz/corpus/<target>), writes findings to build-fuzz/findings/<target>/
# and its log to build-fuzz/logs/<target>.log; the last line of each log,
# with the executions and the coverage reached, is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh <seconds> [<target>...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decrunch_stream archive_read round_trip huffman_table bwt_inverse ppm_decode decode_threads)
jobs=${FUZZ_JOBS:-2}

cmake -S . -B build-fuzz -G Ninja -DFUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$jobs"

run_one() {
  local target=$1
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target" build-fuzz/logs
  # -timeout: a unit slower than this is a hang; the memory limit of the
  # targets (kFuzzMemoryLimit) caps the blocks a hostile input may claim, so
  # honest units stay far below it.
  "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 -timeout=20 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"build-fuzz/logs/$target.log" 2>&1 || true
}

running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for target in "${targets[@]}"; do
  log="build-fuzz/logs/$target.log"
  echo "== $target: $(grep -E '^#[0-9]+' "$log" | tail -1)"
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  if ls "build-fuzz/findings/$target"/* >/dev/null 2>&1; then
    echo "   findings:"; ls "build-fuzz/findings/$target"
    status=1
  fi
done
exit $status
