#!/usr/bin/env bash
# Checks what an install put under PREFIX (a `cmake --install --prefix`, or
# the usr/ of an unpacked .deb): every program has its man page, which
# renders with the sections a reader looks for, and its bash completion,
# which completes the program's options.
#
#   packaging/check-installed.sh PREFIX
set -euo pipefail
prefix=${1:?usage: check-installed.sh PREFIX}
programs=(strewmill strewmill-diff strewmill-verify strewmill-view strewmill-worldgen)
failed=0
fail() {
  echo "check-installed: $*" >&2
  failed=1
}

for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "$program: not installed in $prefix/bin"

  page="$prefix/share/man/man1/$program.1.gz"
  if [ ! -f "$page" ]; then
    fail "$program: no man page $page"
  else
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null) || fail "$program: man -l $page failed"
    for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES; do
      grep -q "^$section" <<<"$text" || fail "$program: the man page has no $section section"
    done
  fi

  completion="$prefix/share/bash-completion/completions/$program"
  if [ ! -f "$completion" ]; then
    fail "$program: no bash completion $completion"
    continue
  fi
  # A fresh bash without the bash-completion helpers, as on a minimal system:
  # `program --<TAB>` must offer --help and --version at least.
  offered=$(bash --norc --noprofile -c '
    source "$1" || exit 1
    spec=$(complete -p "$2") || exit 1
    fn=$(sed -n "s/.*-F \([^ ]*\) .*/\1/p" <<<"$spec")
    COMP_WORDS=("$2" "--"); COMP_CWORD=1; COMP_LINE="$2 --"; COMP_POINT=${#COMP_LINE}
    "$fn" "$2" "--" "$2"
    printf "%s\n" "${COMPREPLY[@]}"' check "$completion" "$program") ||
    fail "$program: its completion does not load"
  for option in --help --version; do
    grep -qx -- "$option" <<<"$offered" || fail "$program: <TAB> after -- does not offer $option"
  done
done

# The main tool also completes its mode names, after a space or an '='.
completion="$prefix/share/bash-completion/completions/strewmill"
if [ -f "$completion" ]; then
  modes=$(bash --norc --noprofile -c '
    source "$1"
    COMP_WORDS=(strewmill --mode ""); COMP_CWORD=2; _strewmill strewmill "" --mode
    printf "%s " "${COMPREPLY[@]}"
    COMP_WORDS=(strewmill --mode = s); COMP_CWORD=3; _strewmill strewmill s =
    printf "%s " "${COMPREPLY[@]}"' check "$completion")
  [ "$modes" = "ace-compat strict strict " ] || fail "strewmill: --mode completes to '$modes'"
fi

exit "$failed"
