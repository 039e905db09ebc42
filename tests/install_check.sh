#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed programs.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in bin/cruncher bin/archiver share/man/man1/cruncher.1 share/man/man1/archiver.1; do
  [ -e "$prefix/$file" ] || { echo "missing $file"; exit 1; }
done
cd "$prefix"
printf 'installed and working\n' > note
bin/cruncher -a store note | bin/cruncher -d | cmp - note
bin/archiver -a store c test.arc note >/dev/null
bin/archiver t test.arc >/dev/null
echo ok
