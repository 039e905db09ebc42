#!/usr/bin/env bash
# Crunches and decrunches one file with every method this build has, checks
# that each round trip gives the input back, and prints the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
input=${1:-tests/data/alice29.txt}
cruncher=${CRUNCHER:-build/cruncher}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-8s %10s %10s  %s\n' method input crunched 'round trip'
for method in store lzh bwt ppm; do
  if ! "$cruncher" -a "$method" "$input" "$work/c" 2>"$work/err"; then
    printf '%-8s %s\n' "$method" "$(head -n 1 "$work/err")"
    continue
  fi
  "$cruncher" -d "$work/c" "$work/d"
  cmp -s "$input" "$work/d" && ok=identical || ok=DIFFERENT
  printf '%-8s %10d %10d  %s\n' "$method" "$(stat -c %s "$input")" "$(stat -c %s "$work/c")" "$ok"
done
