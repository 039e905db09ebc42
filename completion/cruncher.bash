# SPDX-License-Identifier: MIT
# Bash completion for cruncher: its options, short and long, the method
# names after -a, and files (bash's own completion) everywhere else.

_cruncher_options='-a -c -d -f -g -k -m -o -q -t -v -T
    --method= --decompress --test --stdout --force --keep --quiet --merge --order= --delta --verbose
    --threads= --memory= --level= --fast --best --no-progress --help --version'

# Options may stand anywhere before "--", as the program reads them. -a, -o,
# -m, -T and --level take the next word as their value whatever it is; -t and -v
# only a word of digits. False after "--"; else `value` (the caller's) is
# set to the option the word being completed is a value of, if any.
_cruncher_place()
{
    local i word
    value=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --) return 1 ;;
        -a | --method | -o | --order | -m | --memory | -T | --threads | --level)
            ((i + 1 == COMP_CWORD)) && value=$word
            ((i++))
            ;;
        -t | -v) ((i + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} == +([0-9]) ]] && ((i++)) ;;
        esac
    done
    return 0
}

_cruncher()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local value
    COMPREPLY=()
    _cruncher_place || return 0
    # "--method=..." comes as three words: the option, "=" and the value.
    if [[ $prev == = && COMP_CWORD -gt 1 ]]; then
        value=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == = ]]; then
        value=$prev cur=
    fi
    case $value in
    -a | --method) COMPREPLY=($(compgen -W 'store lzh bwt ppm' -- "$cur")) ;;
    '') [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$_cruncher_options" -- "$cur")) ;;
    esac
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && { compopt -o nospace 2>/dev/null || :; }
    return 0
}
complete -o bashdefault -o default -F _cruncher cruncher
