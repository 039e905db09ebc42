#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs into a temporary prefix, runs the installed programs, checks
# what the installed shared library exports, and builds the example
# programs against the installed library: through its CMake package (on
# the shared library, and a C program on the static one) and through
# pkg-config with nothing but its flags (shared, and with --static, a
# program linked statically throughout).
set -euo pipefail
build_dir=$1
example=${2:-with-example}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
# The library folder is lib, or lib/<multiarch> on Debian.
lib=$(cd "$prefix" && find . -name libsorvanne.a -printf '%h\n')
lib=${lib#./}
for file in bin/cruncher bin/archiver share/man/man1/cruncher.1.gz share/man/man1/archiver.1.gz include/sorvanne.h \
            $lib/libsorvanne.a $lib/libsorvanne.so $lib/pkgconfig/sorvanne.pc $lib/cmake/Sorvanne/SorvanneConfig.cmake \
            share/bash-completion/completions/cruncher share/bash-completion/completions/archiver \
            share/doc/sorvanne/LICENSE share/doc/sorvanne/sorvanne.magic; do
  [ -e "$prefix/$file" ] || { echo "missing $file"; exit 1; }
done
cd "$prefix"
printf 'installed and working\n' > note
bin/cruncher -a store note | bin/cruncher -d | cmp - note
bin/archiver -a store c test.arc note >/dev/null
bin/archiver t test.arc >/dev/null

# Only the public interface leaves the shared library, at its version.
symbols=0
bash "$source_dir/tests/symbols_check.sh" $lib/libsorvanne.so include/sorvanne.h >/dev/null || symbols=$?
[ $symbols -eq 0 ] || [ $symbols -eq 77 ] || { bash "$source_dir/tests/symbols_check.sh" $lib/libsorvanne.so include/sorvanne.h; exit 1; }

if [ "$example" != with-example ]; then
  echo ok
  exit 0
fi
export LD_LIBRARY_PATH=$prefix/$lib
cmake -S "$source_dir/examples" -B example-cmake -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build example-cmake >/dev/null
example-cmake/crunch_file >/dev/null
example-cmake/crunch_file note ppm >/dev/null
example-cmake/crunch_file_static note bwt >/dev/null
example-cmake/round_trip >/dev/null
head -c 3000000 bin/cruncher > large
example-cmake/buffer_crunch large large.scr
example-cmake/buffer_crunch -d < large.scr | cmp - large
bin/cruncher -a bwt -c large | cmp - large.scr
# The contracts of the header, from C, on the installed files alone.
cc -std=c99 -Wall -Wextra -Werror "$source_dir/tests/installed_client.c" -I"$prefix/include" -L"$prefix/$lib" \
   -lsorvanne -o installed_client
./installed_client "$source_dir/tests/data/grammar.lsp" >/dev/null
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$prefix/$lib/pkgconfig
  cc "$source_dir/examples/crunch_file.c" $(pkg-config --cflags --libs sorvanne) -o example-pc
  ./example-pc >/dev/null
  ./example-pc note lzh >/dev/null
  # Linked statically throughout, the program needs no library at all.
  rm "$prefix/$lib"/libsorvanne.so*
  cc -static "$source_dir/examples/crunch_file.c" $(pkg-config --static --cflags --libs sorvanne) -o example-static
  ./example-static note ppm >/dev/null
else
  echo "pkg-config is missing: the examples were built through the CMake package only"
fi
echo ok
