#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of both programs: each script is sourced, the words of
# a command line set as the shell sets them, the function called, and the
# candidates it leaves compared with the expected ones (sorted, one a line).
# No candidates means the shell's own completion of file names.
set -euo pipefail
source_dir=$1
cruncher=$2
archiver=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$source_dir/completion/cruncher.bash"
source "$source_dir/completion/archiver.bash"
status=0

# complete <function> <program path> <expected> <words...>: the last word is
# the one being completed.
complete_check()
{
    local function=$1 program=$2 expected=$3
    shift 3
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' ${COMPREPLY[@]+"${COMPREPLY[@]}"} | LC_ALL=C sort)
    [ ${#COMPREPLY[@]} -gt 0 ] || got=
    if [ "$got" != "$expected" ]; then
        echo "completing: $*"
        echo "expected:"; printf '%s\n' "$expected"
        echo "got:"; printf '%s\n' "$got"
        status=1
    fi
}

# An archive whose names need care: spaces, a folder, a control byte (shown
# as \x1B, offered as ?), a leading dash.
mkdir tree
printf a > a.txt
printf b > 'a b.txt'
printf c > tree/x.c
printf e > "$(printf 'esc\033[2J')"
printf d > -dash
printf s > ' two  spaces'
"$archiver" -a store c t.arc a.txt 'a b.txt' tree/x.c "$(printf 'esc\033[2J')" ./-dash ' two  spaces' >/dev/null
all=$(printf '%s\n' ./-dash 'a b.txt' a.txt 'esc?[2J' tree/x.c ' two  spaces' | LC_ALL=C sort)

cruncher_short=$(printf '%s\n' -a -c -d -f -g -k -m -o -q -t -v -T)
cruncher_long=$(printf '%s\n' --method= --decompress --test --stdout --force --keep --quiet --merge --order= \
  --delta --verbose --threads= --memory= --level= --fast --best --no-progress --help --version)
cruncher_options=$(printf '%s\n' $cruncher_short $cruncher_long | LC_ALL=C sort)
methods=$(printf '%s\n' bwt lzh ppm store)
complete_check _cruncher "$cruncher" "$cruncher_options" -
complete_check _cruncher "$cruncher" "$(LC_ALL=C sort <<<"$cruncher_long")" --
complete_check _cruncher "$cruncher" "$(printf '%s\n' --decompress --delta)" --de
complete_check _cruncher "$cruncher" "$methods" -a ''
complete_check _cruncher "$cruncher" "$methods" --method ''
complete_check _cruncher "$cruncher" "$methods" --method = ''
complete_check _cruncher "$cruncher" "bwt" -g -a b
complete_check _cruncher "$cruncher" "bwt" a.txt --method = b
complete_check _cruncher "$cruncher" "$cruncher_options" -o 5 -t -
complete_check _cruncher "$cruncher" "$cruncher_options" -d a.txt -     # options anywhere
complete_check _cruncher "$cruncher" "$cruncher_options" -t in -        # in is no distance: a name
complete_check _cruncher "$cruncher" "" -o -                            # -o takes any word
complete_check _cruncher "$cruncher" "" --level -                       # and so does --level
complete_check _cruncher "$cruncher" "" -d -- -                         # after --, names only
complete_check _cruncher "$cruncher" "" a.txt ''

archiver_options=$(printf '%s\n' -a -g -o -t -v -m -r -T -C --method= --merge --order= --delta --verbose \
  --memory= --recursive --threads= --directory= --level= --fast --best --no-progress --help --version | LC_ALL=C sort)
commands=$(printf '%s\n' a c d l p t x)
complete_check _archiver "$archiver" "$commands" ''
complete_check _archiver "$archiver" "$commands" -a ppm -o 5 -r ''
complete_check _archiver "$archiver" "$commands" -t -v 2 --delta ''
complete_check _archiver "$archiver" "$commands" -9 --level 5 ''
complete_check _archiver "$archiver" "$archiver_options" -
complete_check _archiver "$archiver" "$archiver_options" x t.arc -      # options anywhere
complete_check _archiver "$archiver" "$methods" -a ''
complete_check _archiver "$archiver" "$methods" c t.arc --method = ''
complete_check _archiver "$archiver" "tree" -C t
complete_check _archiver "$archiver" "" x ''              # the archive: files
complete_check _archiver "$archiver" "" -r c t.arc ''     # files to add
complete_check _archiver "$archiver" "" a t.arc a
for command in x t d l p X; do
  complete_check _archiver "$archiver" "$all" $command t.arc ''
done
complete_check _archiver "$archiver" "$all" -C tree x t.arc -r ''
complete_check _archiver "$archiver" "./-dash" x t.arc -- ./-
complete_check _archiver "$archiver" "$(printf '%s\n' 'a b.txt' a.txt)" -v 2 x t.arc a
complete_check _archiver "$archiver" "a b.txt" t t.arc 'a\ b'
complete_check _archiver "$archiver" "a b.txt" d t.arc "'a b"
complete_check _archiver "$archiver" "tree/x.c" x "$work/t.arc" tr
complete_check _archiver "$archiver" "esc?[2J" x t.arc e
complete_check _archiver "$archiver" "tree/x.c" x t.arc a.txt tr   # after another pattern
complete_check _archiver "$archiver" "" x missing.arc ''
complete_check _archiver "$archiver" "" x a.txt ''                 # not an archive
exit $status
