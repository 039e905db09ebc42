#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# file(1) with the project's magic file names what the programs write: a
# crunched stream's method and whether it holds data, an archive's first
# member and its method, an unfinished member and an empty archive; and it
# leaves a text that merely starts with the same letters alone. Exits 77
# (skipped) where file is missing.
set -euo pipefail
magic=$1
cruncher=$2
archiver=$3
command -v file >/dev/null || { echo "file is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
expect() {
  local got
  got=$(file -b -m "$magic" "$1")
  [ "$got" = "$2" ] || { echo "file $1: \"$got\", expected \"$2\""; status=1; }
}

printf 'some bytes\n' > note
: > nothing
for method in store lzh bwt ppm; do
  "$cruncher" -a $method note $method.scr
  "$cruncher" -a $method nothing $method-empty.scr
  upper=$(tr a-z A-Z <<<$method)
  expect $method.scr "Sorvanne crunched stream, $upper, with data"
  expect $method-empty.scr "Sorvanne crunched stream, $upper, empty"
done
"$archiver" -a ppm c one.arc note >/dev/null
expect one.arc 'Sorvanne archive, first member "note" of 11 bytes, PPM'
printf 'SAr0' > empty.arc
expect empty.arc 'Sorvanne archive, empty'
# An add cut off after the provisional header: every size still 0.
{ printf 'SAr0'; head -c 22 /dev/zero; } > unfinished.arc
expect unfinished.arc 'Sorvanne archive, first member unfinished'
printf 'SCrew the lid on\n' > lid.txt
expect lid.txt 'ASCII text'
exit $status
