#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages render without warnings and name every option and command
# that the programs' usage texts offer; the README opens with the command that
# builds and runs the main job and the one that runs the tests.
set -euo pipefail
source_dir=$1
cruncher=$2
archiver=$3
status=0
for page in cruncher archiver; do
  file="$source_dir/docs/$page.1"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || true)
    if [ -n "$warnings" ]; then
      echo "$page.1 renders with warnings:"; echo "$warnings"; status=1
    fi
  fi
  program=$cruncher; [ $page = archiver ] && program=$archiver
  # Every short option of the usage text (the lines after the first, which
  # holds the program's path).
  usage=$("$program" 2>&1 < /dev/null >/dev/null --no-such-option || true)
  for option in $(tail -n +2 <<<"$usage" | grep -oE -- ' -[A-Za-z]( |$)' | tr -d ' ' | sort -u); do
    grep -q -- "\\\\fB\\\\$option" "$file" || { echo "$page.1 lacks the option $option"; status=1; }
  done
  # Every option of the help, short and long, as the page writes it
  # (\-\-help), in bold or after a quote: ".BR \-a " algo, " \-\-method".
  for option in $("$program" --help | grep -oE -- '^ +--?[A-Za-z][A-Za-z-]*|, --[A-Za-z][A-Za-z-]*' | sed 's/^[ ,]*//' | sort -u); do
    written=${option//-/\\-}
    grep -qF -e "\\fB$written" -e ".B $written" -e ".BI $written" -e ".BR $written" -e "\" $written" "$file" || { echo "$page.1 lacks the option $option of the help"; status=1; }
  done
done
for command in a c d l t x p; do
  grep -q "^\.B $command " "$source_dir/docs/archiver.1" || { echo "archiver.1 lacks the command $command"; status=1; }
done
for method in store lzh bwt ppm; do
  for page in cruncher archiver; do
    grep -q "$method" "$source_dir/docs/$page.1" || { echo "$page.1 lacks the method $method"; status=1; }
  done
done
readme="$source_dir/README.md"
opening=$(awk '/^```/ { if (inside) exit; inside = 1; next } inside' "$readme")
grep -q "^cmake .*bash bench/demo.sh$" <<<"$opening" || { echo "README.md does not open with the build and demo command"; status=1; }
grep -qx "bash tests/run_all.sh" <<<"$opening" || { echo "README.md does not open with the test command"; status=1; }
for image in $(grep -o 'docs/[a-z_]*\.png' "$readme"); do
  [ -f "$source_dir/$image" ] || { echo "README.md shows the missing $image"; status=1; }
done
exit $status
