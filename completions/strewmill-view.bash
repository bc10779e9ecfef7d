# bash completion for strewmill-view                         -*- shell-script -*-
# Installed as share/bash-completion/completions/strewmill-view. Works with
# the bash-completion helpers when they are loaded and on plain bash otherwise.

_strewmill_view_options='--dat-dir --bake --landblock --out --region-did --serve
    --world --compare --bind --port --scale --help --version'

_strewmill_view_paths()
{
    # $1: -d for directories only, -f for files and directories.
    if declare -F _filedir >/dev/null; then
        if [[ $1 == -d ]]; then _filedir -d; else _filedir; fi
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen "$1" -- "$cur"))
        compopt -o filenames 2>/dev/null
    fi
}

_strewmill_view()
{
    local cur prev
    if declare -F _init_completion >/dev/null; then
        local words cword split
        _init_completion -s || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        # `--opt=value`: bash splits the word at '='.
        if [[ $cur == = ]]; then
            cur=
        elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
            prev=${COMP_WORDS[COMP_CWORD-2]}
        fi
    fi

    case $prev in
        --dat-dir|--bake|--compare)
            _strewmill_view_paths -d
            return ;;
        --out)
            _strewmill_view_paths -f
            return ;;
        --bind)
            COMPREPLY=($(compgen -W '127.0.0.1 ::1 0.0.0.0' -- "$cur"))
            return ;;
        --landblock|--landblocks|--region-did|--port|--scale)
            # Free-form values: nothing to offer.
            COMPREPLY=()
            return ;;
    esac
    COMPREPLY=($(compgen -W "$_strewmill_view_options" -- "$cur"))
}

complete -F _strewmill_view strewmill-view
