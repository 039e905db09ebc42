#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The public header compiles, warning-free, as C89, C99 and C11 and as
# C++98, C++11 and C++20, with the compilers that are there (cc and c++,
# and gcc and clang by name); the C++ owners are there from C++11 on.
# Exits 77 (skipped) when no compiler is found.
set -euo pipefail
include_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/use.c" <<'USE'
#include <sorvanne.h>
#if SV_VERSION_NUMBER < 10000
#error "no version"
#endif
int main(void)
{
    sv_settings settings;
    sv_member member;
    sv_settings_init(&settings);
    sv_member_init(&member);
    settings.method = SV_PPM;
    return sv_encode_bound(settings.method, 1) == 0;
}
USE
cp "$work/use.c" "$work/use.cpp"
cat >> "$work/use.cpp" <<'USE'
#if __cplusplus >= 201103L
sorvanne::Encoder encoder(sv_encoder_new(nullptr, nullptr, nullptr));
#endif
USE
status=0
ran=0
flags="-Wall -Wextra -pedantic -Werror -fsyntax-only -I$include_dir"
for c in cc gcc clang; do
  command -v $c >/dev/null || continue
  for std in c89 c99 c11; do
    ran=$((ran + 1))
    $c -std=$std $flags "$work/use.c" || { echo "$c -std=$std fails"; status=1; }
  done
done
for cxx in c++ g++ clang++; do
  command -v $cxx >/dev/null || continue
  for std in c++98 c++11 c++20; do
    ran=$((ran + 1))
    $cxx -std=$std $flags "$work/use.cpp" || { echo "$cxx -std=$std fails"; status=1; }
  done
done
[ $ran -gt 0 ] || { echo "no compiler found"; exit 77; }
[ $status -eq 0 ] && echo "the header compiles $ran ways"
exit $status
