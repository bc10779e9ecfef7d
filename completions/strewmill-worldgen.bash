# bash completion for strewmill-worldgen                     -*- shell-script -*-
# Installed as share/bash-completion/completions/strewmill-worldgen. Works
# with the bash-completion helpers when they are loaded and on plain bash
# otherwise.

_strewmill_worldgen_options='--out --seed --landblocks --scenes --objects
    --block-size --cell-block-size --pad-mb --portal-pad-mb --cell-pad-mb
    --local-pad-mb --filler-entries --region-parts --help --version'

_strewmill_worldgen_dirs()
{
    if declare -F _filedir >/dev/null; then
        _filedir -d
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$1"))
        compopt -o filenames 2>/dev/null
    fi
}

_strewmill_worldgen()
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
        --out)
            _strewmill_worldgen_dirs "$cur"
            return
            ;;
        --landblocks)
            COMPREPLY=($(compgen -W '0xA6B1..0xADB8' -- "$cur"))
            return
            ;;
        --region-parts)
            COMPREPLY=($(compgen -W '0x317' -- "$cur"))
            return
            ;;
        --seed | --scenes | --objects | --block-size | --cell-block-size | --pad-mb | \
            --portal-pad-mb | --cell-pad-mb | --local-pad-mb | --filler-entries | \
            -h | --help | -V | --version)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_strewmill_worldgen_options" -- "$cur"))
    fi
}

complete -F _strewmill_worldgen strewmill-worldgen
