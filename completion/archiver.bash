# SPDX-License-Identifier: MIT
# Bash completion for archiver: its options, short and long, the method
# names after -a, directories after -C, the commands, files for the archive
# and for a and c, and the names of the archive's members for d, l, t, x
# and p, read from its listing.

_archiver_options='-a -g -o -t -v -m -r -T -C
    --method= --merge --order= --delta --verbose --memory= --recursive --threads= --directory= --level= --fast
    --best --no-progress --help --version'

# A word as the shell will pass it, near enough for matching: without an
# opening quote and backslashes, with ~/ as the home folder.
_archiver_dequote()
{
    local word=$1 plain= i
    word=${word#[\'\"]}
    [[ $word == '~/'* ]] && word=$HOME/${word#'~/'}
    for ((i = 0; i < ${#word}; i++)); do
        [[ ${word:i:1} == \\ ]] && ((++i))
        plain+=${word:i:1}
    done
    printf '%s' "$plain"
}

# The member names of archive $2 as patterns, one a line, listed by program
# $1. A listing line holds seven fields, one space and the name, which the
# listing shows with each control byte as \xHH: a ? stands for that byte.
# A run that waits for the archive's lock is given up after a few seconds.
_archiver_members()
{
    local line rules=0 member='^ *([^ ]+ +){6}[^ ]+ (.*)$'
    local -a wait=()
    command -v timeout >/dev/null && wait=(timeout 3)
    while IFS= read -r line; do
        if [[ $line == '-------- --------'* ]]; then
            ((++rules))
        elif ((rules == 1)) && [[ $line =~ $member ]]; then
            line=${BASH_REMATCH[2]}
            printf '%s\n' "${line//\\x[0-9A-F][0-9A-F]/?}"
        fi
    done < <("${wait[@]}" "$1" l -- "$2" 2>/dev/null </dev/null)
}

_archiver()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local i word value= command= archive= names=0 ended=
    COMPREPLY=()
    # The words before the one being completed: options anywhere (before
    # "--"), each with its value (-a, -o, -m, -T, -C and --level take the
    # next word whatever it is; -t and -v a word of digits), and the names: the
    # command, the archive, the files or patterns.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $ended ]]; then
            case $word in
            --) ended=1; continue ;;
            -a | --method | -o | --order | -m | --memory | -T | --threads | -C | --directory | --level)
                ((i + 1 == COMP_CWORD)) && value=$word
                ((i++))
                continue
                ;;
            -t | -v | --delta | --verbose)
                ((i + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} == +([0-9]) && $word == -? ]] && ((i++))
                continue
                ;;
            -?*) continue ;;
            esac
        fi
        case $((names++)) in
        0) command=$word ;;
        1) archive=$word ;;
        esac
    done
    # "--method=..." comes as three words: the option, "=" and the value.
    if [[ $prev == = && COMP_CWORD -gt 1 ]]; then
        value=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == = ]]; then
        value=$prev cur=
    fi
    case $value in
    -a | --method)
        COMPREPLY=($(compgen -W 'store lzh bwt ppm' -- "$cur"))
        return 0
        ;;
    -C | --directory)
        compopt -o dirnames 2>/dev/null || COMPREPLY=($(compgen -d -- "$cur"))
        return 0
        ;;
    ?*) return 0 ;;
    esac
    if [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_archiver_options" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && { compopt -o nospace 2>/dev/null || :; }
    elif ((names == 0)); then
        COMPREPLY=($(compgen -W 'a c d l t x p' -- "$cur"))
    elif ((names >= 2)) && [[ $command == [dltxpDLTXP] ]]; then
        local program want name
        program=$(_archiver_dequote "${COMP_WORDS[0]}")
        want=$(_archiver_dequote "$cur")
        while IFS= read -r name; do
            [[ $name == "$want"* ]] && COMPREPLY+=("$name")
        done < <(_archiver_members "$program" "$(_archiver_dequote "$archive")")
        # The shell quotes the names as it inserts them, as it does files.
        compopt -o filenames 2>/dev/null || :
    fi
    return 0
}
complete -o bashdefault -o default -F _archiver archiver
