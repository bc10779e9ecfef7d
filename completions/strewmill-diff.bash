# bash completion for strewmill-diff                         -*- shell-script -*-
# Installed as share/bash-completion/completions/strewmill-diff. Works with
# the bash-completion helpers when they are loaded and on plain bash otherwise.

_strewmill_diff_options='--json --show --help --version'

# A and B: bake directories or placement files.
_strewmill_diff_paths()
{
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$1"))
        compopt -o filenames 2>/dev/null
    fi
}

_strewmill_diff()
{
    local cur prev split=false
    if declare -F _init_completion >/dev/null; then
        local words cword
        _init_completion -s || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        # `--opt=value`: bash splits the word at '='.
        if [[ $cur == = ]]; then
            cur=
            split=true
        elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
            prev=${COMP_WORDS[COMP_CWORD-2]}
            split=true
        elif [[ $cur == --*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
            split=true
        fi
    fi

    case $prev in
        --show | -h | --help | -V | --version)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_strewmill_diff_options" -- "$cur"))
    else
        _strewmill_diff_paths "$cur"
    fi
}

complete -F _strewmill_diff strewmill-diff
