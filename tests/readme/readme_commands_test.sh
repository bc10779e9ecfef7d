#!/usr/bin/env bash
# Runs the commands the README shows, as written, on the demo world: every
# line of a ```sh block that starts with one of the project's programs, in
# README order, plus the examples at the end of `strewmill --help`. Lines
# that only show a synopsis (<PLACEHOLDERS> or [OPTIONS]) are not commands.
#
#   tests/readme/readme_commands_test.sh README.md BINDIR...
set -uo pipefail
readme=$(realpath "${1:?usage: readme_commands_test.sh README.md BINDIR...}")
shift
for dir in "$@"; do PATH="$(realpath "$dir"):$PATH"; done
export PATH
unset STREWMILL_LOG

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The demo world and bake, as scripts/demo.sh makes them.
strewmill-worldgen --out demo/world --landblocks A6B1..ADB8 >/dev/null || exit 1
strewmill --dat-dir demo/world --landblocks 0xA6B1..0xADB8 --out demo/out 2>/dev/null || exit 1

# The README's ```sh lines, continuation lines joined.
mapfile -t commands < <(awk '
  /^```sh/ { inside = 1; next }
  /^```/ { inside = 0; next }
  inside {
    line = pending $0
    if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
    pending = ""
    print line
  }' "$readme" | grep -E '^strewmill(-[a-z]+)? ' | grep -vE '<[A-Z_]+>|\[[-A-Za-z_ |]+\]')
# The help text's examples.
mapfile -t -O "${#commands[@]}" commands < <(strewmill --help | sed -n 's/^  \(strewmill .*\)$/\1/p')

if [ "${#commands[@]}" -lt 3 ]; then
  echo "found only ${#commands[@]} commands in $readme and the help text" >&2
  exit 1
fi

failed=0
for command in "${commands[@]}"; do
  if [[ $command == *--serve* ]]; then
    # A server runs until stopped: it passes when it is still serving after
    # two seconds. Port 0 (any free one) instead of the default, so that
    # parallel tests never compete for it.
    timeout 2 bash -c "$command --port 0" >out.txt 2>err.txt
    status=$?
    [ "$status" -eq 124 ] && status=0
  else
    bash -c "$command" >out.txt 2>err.txt
    status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAILED (exit status $status): $command" >&2
    cat err.txt >&2
    failed=1
  else
    echo "ok: $command"
  fi
done
exit "$failed"
