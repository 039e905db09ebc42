#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs into a temporary prefix, runs the installed programs, and builds
# the example program against the installed library, once through its
# CMake package and once through pkg-config.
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

# Only the public interface leaves the shared library. Entities of the
# standard library's templates (inline functions a debug build may emit, the
# type information and statics of std::thread and std::atomic::wait) have
# the standard library's visibility, and are not the library's.
if nm -D --defined-only $lib/libsorvanne.so | awk '{print $3}' | grep -v '^sv_' |
     grep -v -e '^_ZN\?St' -e '^_ZT[ISV]N\?St' -e '^_ZZN\?St' | grep -q .; then
  echo "the shared library exports more than the public interface"; exit 1
fi

if [ "$example" != with-example ]; then
  echo ok
  exit 0
fi
export LD_LIBRARY_PATH=$prefix/$lib
cmake -S "$source_dir/examples" -B example-cmake -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build example-cmake >/dev/null
example-cmake/crunch_file >/dev/null
example-cmake/crunch_file note ppm >/dev/null
if command -v pkg-config >/dev/null; then
  cc -DEXAMPLE_SOURCE="\"$source_dir/examples/crunch_file.c\"" "$source_dir/examples/crunch_file.c" \
     $(PKG_CONFIG_PATH=$prefix/$lib/pkgconfig pkg-config --cflags --libs sorvanne) -o example-pc
  ./example-pc >/dev/null
  ./example-pc note lzh >/dev/null
else
  echo "pkg-config is missing: the example was built through the CMake package only"
fi
echo ok
