#!/usr/bin/env bash
# Builds the Debian package from the install rules of a build folder,
# checks its fields and contents, unpacks it with dpkg-deb -x into an empty
# root, runs both programs and the completion from there, and builds the
# example program against the unpacked library through its CMake package
# and through pkg-config. Exits 77 (skipped) where cpack or dpkg-deb is
# missing.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
example=${2:-with-example}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
for tool in cpack dpkg-deb; do
  command -v $tool >/dev/null || { echo "$tool is missing: no package built"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single .deb"; exit 1; }
deb=${debs[0]}
status=0
fail() { echo "$*"; status=1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sorvanne ] || fail "package name: $(field Package)"
version=$(field Version)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version: $version"
[[ $(field Maintainer) =~ ^.+\ \<.+@.+\>$ ]] || fail "maintainer: $(field Maintainer)"
depends=$(field Depends)
depended=$(sed 's/([^)]*)//g; s/[ ]//g; s/,/\n/g' <<<"$depends")
for library in libc6 libstdc++6; do
  grep -qxF "$library" <<<"$depended" || fail "Depends lacks $library: $depends"
done
description=$(field Description)
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "no extended description: $description"
if awk 'length > 80' <<<"$description" | grep -q .; then fail "description lines longer than 80 columns"; fi

root=$work/root
dpkg-deb -x "$deb" "$root"
prefix=$root/usr
for file in bin/cruncher bin/archiver share/man/man1/cruncher.1 share/man/man1/archiver.1 include/sorvanne.h \
            lib/libsorvanne.a lib/libsorvanne.so lib/pkgconfig/sorvanne.pc lib/cmake/Sorvanne/SorvanneConfig.cmake \
            share/bash-completion/completions/cruncher share/bash-completion/completions/archiver; do
  [ -e "$prefix/$file" ] || fail "the package lacks /usr/$file"
done
[ $status -eq 0 ] || exit 1
# Nothing outside /usr: a package must not reach into /usr/local or /etc.
if (cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr | grep -q .); then fail "files outside /usr"; fi

# The programs from the unpacked root, each saying the package's version.
cd "$work"
for program in cruncher archiver; do
  [ "$("$prefix/bin/$program" --version)" = "$program (Sorvanne) $version" ] || fail "$program --version"
done
mkdir tree tree/sub
printf 'from the package\n' > tree/note
printf 'deeper\n' > tree/sub/deep
"$prefix/bin/cruncher" -a bwt tree/note | "$prefix/bin/cruncher" -d | cmp - tree/note || fail "cruncher round trip"
"$prefix/bin/archiver" -r c test.arc tree >/dev/null 2>&1 || fail "archiver -r c"
mkdir out
(cd out && "$prefix/bin/archiver" x ../test.arc >/dev/null) || fail "archiver x"
diff -r tree out/tree || fail "extracted tree differs"
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$prefix/share/man/man1/archiver.1" | grep -q -- '-r' || fail "archiver.1 does not render"
fi
(
  source "$prefix/share/bash-completion/completions/archiver"
  COMP_WORDS=("$prefix/bin/archiver" x test.arc tree/s)
  COMP_CWORD=3
  _archiver
  [ "${COMPREPLY[*]}" = tree/sub/deep ]
) || fail "the completion from the package"

if [ "$example" = with-example ]; then
  export LD_LIBRARY_PATH=$prefix/lib
  cmake -S "$source_dir/examples" -B example-cmake -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build example-cmake >/dev/null
  example-cmake/crunch_file tree/note lzh >/dev/null || fail "example through the CMake package"
  if command -v pkg-config >/dev/null; then
    cc -DEXAMPLE_SOURCE="\"$source_dir/examples/crunch_file.c\"" "$source_dir/examples/crunch_file.c" \
       $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs sorvanne) -o example-pc
    ./example-pc tree/note ppm >/dev/null || fail "example through pkg-config"
  fi
fi
[ $status -eq 0 ] && echo "ok: $(basename "$deb")"
exit $status
