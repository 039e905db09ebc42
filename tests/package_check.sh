#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the three Debian packages from the install rules of a build folder
# (sorvanne, the programs; libsorvanne<N>, the shared library of soname N;
# libsorvanne-dev, the development files), checks their fields and
# contents, runs lintian on them where it is installed (no error and no
# warning), unpacks them with dpkg-deb -x into one empty root, and from
# there runs both programs, the completion and file(1) with the magic file,
# and builds the example program against the unpacked library through its
# CMake package and through pkg-config. Exits 77 (skipped) where cpack or
# dpkg-deb is missing.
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
status=0
fail() { echo "$*"; status=1; }

declare -A deb
for file in "$work"/package/*.deb; do
  deb[$(dpkg-deb -f "$file" Package)]=$file
done
library=$(printf '%s\n' "${!deb[@]}" | grep -xE 'libsorvanne[0-9]+' || true)
[ ${#deb[@]} -eq 3 ] && [ -n "${deb[sorvanne]:-}" ] && [ -n "${deb[libsorvanne-dev]:-}" ] && [ -n "$library" ] ||
  { echo "cpack made other packages: ${!deb[*]}"; exit 1; }
version=$(dpkg-deb -f "${deb[sorvanne]}" Version)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version: $version"

for package in "${!deb[@]}"; do
  field() { dpkg-deb -f "${deb[$package]}" "$1"; }
  [ "$(field Version)" = "$version" ] || fail "$package: version $(field Version)"
  [[ $(field Maintainer) =~ ^.+\ \<.+@.+\>$ ]] || fail "$package: maintainer $(field Maintainer)"
  if grep -qi example <<<"$(field Maintainer)"; then fail "$package: maintainer at an example address"; fi
  [[ $(field Homepage) =~ ^https:// ]] || fail "$package: homepage $(field Homepage)"
  description=$(field Description)
  [ "$(wc -l <<<"$description")" -gt 3 ] || fail "$package: no extended description: $description"
  if awk 'length > 80' <<<"$description" | grep -q .; then fail "$package: description lines longer than 80 columns"; fi
  # Nothing outside /usr: a package must not reach into /usr/local or /etc.
  if dpkg-deb -c "${deb[$package]}" | awk '{print $6}' | grep -v '^\./usr/' | grep -vxF './' | grep -q .; then
    fail "$package: files outside /usr"
  fi
done
for package in sorvanne "$library"; do
  depends=$(dpkg-deb -f "${deb[$package]}" Depends)
  depended=$(sed 's/([^)]*)//g; s/[ ]//g; s/,/\n/g' <<<"$depends")
  for needed in libc6 libstdc++6; do
    grep -qxF "$needed" <<<"$depended" || fail "$package: Depends lacks $needed: $depends"
  done
done
[ "$(dpkg-deb -f "${deb[libsorvanne-dev]}" Depends)" = "$library (= $version)" ] ||
  fail "libsorvanne-dev: Depends $(dpkg-deb -f "${deb[libsorvanne-dev]}" Depends)"
# The library's package activates the ldconfig trigger and calls ldconfig
# from no maintainer script.
dpkg-deb --ctrl-tarfile "${deb[$library]}" | tar -xO ./triggers 2>/dev/null | grep -qx 'activate-noawait ldconfig' ||
  fail "$library: no ldconfig trigger"
if dpkg-deb --ctrl-tarfile "${deb[$library]}" | tar -t | grep -qE 'post(inst|rm)'; then
  fail "$library: maintainer scripts"
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "${deb[@]}" >"$work/lintian.log" 2>&1 ||
    { fail "lintian:"; grep -v '^running with root' "$work/lintian.log"; }
else
  echo "lintian is missing: the packages were not checked with it"
fi

# Each package's files, unpacked one by one: the programs, the library and
# what building against it needs, each where its package puts it.
for package in "${!deb[@]}"; do
  dpkg-deb -x "${deb[$package]}" "$work/$package"
  for file in copyright changelog.gz; do
    [ -f "$work/$package/usr/share/doc/$package/$file" ] || fail "$package lacks /usr/share/doc/$package/$file"
  done
  top=$(zcat "$work/$package/usr/share/doc/$package/changelog.gz" | head -n 1)
  [[ $top == "sorvanne ($version) "* ]] || fail "$package: the changelog starts with $top"
done
libdir=$(cd "$work/$library/usr" && find . -name 'libsorvanne.so.*.*.*' -printf '%h\n')
[[ $libdir =~ ^\./lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*$ ]] || fail "the library is not in the multiarch folder: $libdir"
libdir=${libdir#./}
soname=$(readelf -d "$work/$library/usr/$libdir"/libsorvanne.so.*.*.* | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libsorvanne.so.${library#libsorvanne}" ] || fail "$library holds the soname $soname"
check_files() {
  local package=$1; shift
  for file in "$@"; do
    # The link to the shared library points into another package.
    [ -e "$work/$package/usr/$file" ] || [ -L "$work/$package/usr/$file" ] || fail "$package lacks /usr/$file"
  done
}
check_files sorvanne bin/cruncher bin/archiver share/man/man1/cruncher.1.gz share/man/man1/archiver.1.gz \
            share/bash-completion/completions/cruncher share/bash-completion/completions/archiver \
            share/doc/sorvanne/sorvanne.magic
check_files "$library" "$libdir/$soname"
check_files libsorvanne-dev include/sorvanne.h "$libdir/libsorvanne.a" "$libdir/libsorvanne.so" \
            "$libdir/pkgconfig/sorvanne.pc" "$libdir/cmake/Sorvanne/SorvanneConfig.cmake"
[ $status -eq 0 ] || exit 1

# All three in one empty root, used from there.
root=$work/root
for package in "${!deb[@]}"; do
  dpkg-deb -x "${deb[$package]}" "$root"
done
prefix=$root/usr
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
  MANWIDTH=80 man -l "$prefix/share/man/man1/archiver.1.gz" | grep -q -- '-r' || fail "archiver.1 does not render"
fi
(
  source "$prefix/share/bash-completion/completions/archiver"
  COMP_WORDS=("$prefix/bin/archiver" x test.arc tree/s)
  COMP_CWORD=3
  _archiver
  [ "${COMPREPLY[*]}" = tree/sub/deep ]
) || fail "the completion from the package"
if command -v file >/dev/null; then
  "$prefix/bin/cruncher" -a ppm tree/note note.scr
  magic=$prefix/share/doc/sorvanne/sorvanne.magic
  [ "$(file -b -m "$magic" note.scr)" = "Sorvanne crunched stream, PPM, with data" ] || fail "file: $(file -m "$magic" note.scr)"
  [[ $(file -b -m "$magic" test.arc) == "Sorvanne archive, first member \"tree/"* ]] || fail "file: $(file -m "$magic" test.arc)"
fi

if [ "$example" = with-example ]; then
  export LD_LIBRARY_PATH=$prefix/$libdir
  cmake -S "$source_dir/examples" -B example-cmake -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build example-cmake >/dev/null
  example-cmake/crunch_file tree/note lzh >/dev/null || fail "example through the CMake package"
  if command -v pkg-config >/dev/null; then
    cc "$source_dir/examples/crunch_file.c" $(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs sorvanne) \
       -o example-pc
    ./example-pc tree/note ppm >/dev/null || fail "example through pkg-config"
  fi
fi
[ $status -eq 0 ] && echo "ok: $(cd "$work/package" && echo *.deb)"
exit $status
