# bash completion for strewmill-verify                       -*- shell-script -*-
# Installed as share/bash-completion/completions/strewmill-verify. Works with
# the bash-completion helpers when they are loaded and on plain bash otherwise.

_strewmill_verify_options='--dat-dir --json --show --help --version'

_strewmill_verify_dirs()
{
    if declare -F _filedir >/dev/null; then
        _filedir -d
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$1"))
        compopt -o filenames 2>/dev/null
    fi
}

_strewmill_verify()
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
        --dat-dir)
            _strewmill_verify_dirs "$cur"
            return
            ;;
        --show | -h | --help | -V | --version)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_strewmill_verify_options" -- "$cur"))
    else
        # BAKE_DIR
        _strewmill_verify_dirs "$cur"
    fi
}

complete -F _strewmill_verify strewmill-verify
