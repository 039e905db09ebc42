# Bash completion for cruncher: its options, the method names after -a, and
# files (bash's own completion) everywhere else.

# The options of a command line stop at the first word that is no option
# nor an option's value. -a takes any word; the other values are taken only
# when they begin with a digit, as the programs parse them. True when the
# words from 1 to the one before the word being completed are all options.
_cruncher_in_options()
{
    local i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -a) ((i++)) ;;
        -o | -t | -v | -m | -T) ((i + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} == [0-9]* ]] && ((i++)) ;;
        -*) ;;
        *) return 1 ;;
        esac
    done
    return 0
}

_cruncher()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    _cruncher_in_options || return 0
    if [[ $prev == -a ]]; then
        COMPREPLY=($(compgen -W 'store lzh bwt ppm' -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-a -d -g -o -t -v -m -T --no-progress --help --version' -- "$cur"))
    fi
}
complete -o bashdefault -o default -F _cruncher cruncher
