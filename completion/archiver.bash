# Bash completion for archiver: its options, the method names after -a, the
# commands, files for the archive and for a and c, and the names of the
# archive's members for d, l, t and x, read from its listing.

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
    done < <("${wait[@]}" "$1" l "$2" 2>/dev/null </dev/null)
}

_archiver()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local i word command= archive= at=options
    COMPREPLY=()
    # Where the word being completed stands: among the options, after -a,
    # at the command, the archive, or the files and patterns.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $at in
        options)
            case $word in
            -a) ((i++)) ;;
            -o | -t | -v | -m | -T) ((i + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} == [0-9]* ]] && ((i++)) ;;
            -*) ;;
            *) command=$word at=archive ;;
            esac
            ;;
        archive) archive=$word at=arguments ;;
        esac
    done
    if [[ $at == options && $prev == -a && $COMP_CWORD -gt 1 ]]; then
        COMPREPLY=($(compgen -W 'store lzh bwt ppm' -- "$cur"))
    elif [[ $at == options && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-a -g -o -t -v -m -r -T --no-progress --help --version' -- "$cur"))
    elif [[ $at == options ]]; then
        COMPREPLY=($(compgen -W 'a c d l t x' -- "$cur"))
    elif [[ $at == arguments && $command == [dltxDLTX] ]]; then
        local program want name
        program=$(_archiver_dequote "${COMP_WORDS[0]}")
        want=$(_archiver_dequote "$cur")
        while IFS= read -r name; do
            [[ $name == "$want"* ]] && COMPREPLY+=("$name")
        done < <(_archiver_members "$program" "$(_archiver_dequote "$archive")")
        # The shell quotes the names as it inserts them, as it does files.
        compopt -o filenames 2>/dev/null || :
    fi
}
complete -o bashdefault -o default -F _archiver archiver
