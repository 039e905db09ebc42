#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Crunches and decrunches one file with every method, at the default level
# and at level 9, checks that each round trip gives the input back, and
# prints the sizes. Any failure, or an input that is missing or empty, ends
# with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
input=${1:-tests/data/alice29.txt}
cruncher=${CRUNCHER:-build/cruncher}
if [ ! -s "$input" ]; then
  echo "demo: \"$input\" is missing or empty" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
printf '%-8s %-5s %10s %10s  %s\n' method level input crunched 'round trip'
for method in store lzh bwt ppm; do
  for level in 3 9; do
    crunched=$work/$method-$level.scr
    restored=$work/$method-$level.out
    if ! "$cruncher" -a "$method" "-$level" "$input" "$crunched" 2>"$work/err" ||
       ! "$cruncher" -d "$crunched" "$restored" 2>>"$work/err"; then
      printf '%-8s %-5s %s\n' "$method" "-$level" "$(head -n 1 "$work/err")"
      failed=1
      continue
    fi
    if cmp -s "$input" "$restored"; then ok=identical; else ok=DIFFERENT; failed=1; fi
    printf '%-8s %-5s %10d %10d  %s\n' "$method" "-$level" "$(stat -c %s "$input")" "$(stat -c %s "$crunched")" "$ok"
  done
done
exit "$failed"
