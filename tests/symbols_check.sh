#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library exports the functions of the public header and
# nothing else, each with the symbol version named after the soname
# (libsorvanne.so.N: SORVANNE_N): `nm -D --defined-only` lists that
# version's own entry and the sv_ functions at it (sym@@SORVANNE_N), no
# C++ runtime entity and no function the header does not declare. Exits
# 77 (skipped) where nm or objdump is missing.
set -euo pipefail
library=$1
header=$2
for tool in nm objdump; do
  command -v $tool >/dev/null || { echo "$tool is missing: the exports were not checked"; exit 77; }
done
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
[[ $soname =~ ^libsorvanne\.so\.([0-9]+)$ ]] || { echo "soname: $soname"; exit 1; }
version=SORVANNE_${BASH_REMATCH[1]}
status=0
exported=$(nm -D --defined-only "$library")
others=$(awk -v v="$version" '!(($2 == "A" && $3 == v) || ($2 == "T" && $3 ~ "^sv_[a-z0-9_]+@@" v "$"))' <<<"$exported")
if [ -n "$others" ]; then
  echo "exported besides the public functions at $version:"
  echo "$others"
  status=1
fi
declared=$(sed -n 's/^SV_API[^(]*[ *]\(sv_[a-z0-9_]*\)(.*/\1/p' "$header" | sort)
defined=$(awk '$2 == "T" {sub(/@.*/, "", $3); print $3}' <<<"$exported" | sort)
if [ "$declared" != "$defined" ]; then
  echo "the header's functions and the exports differ (< header, > library):"
  diff <(echo "$declared") <(echo "$defined") | grep '^[<>]' || true
  status=1
fi
[ $status -eq 0 ] && echo "$(wc -l <<<"$defined") functions exported at $version, nothing else"
exit $status
