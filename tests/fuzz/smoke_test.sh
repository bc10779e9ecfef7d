#!/usr/bin/env bash
# fuzz/smoke.sh against stand-in harnesses (shell scripts that print what a
# libFuzzer run prints): a harness that ran no input fails the smoke, one
# that ran inputs passes, and ASAN_OPTIONS / UBSAN_OPTIONS from the
# environment reach the harness after the defaults, not instead of them.
#   smoke_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A build directory with make_fuzz_seeds and the harnesses named in "$@",
# each NAME:EXECS (EXECS empty: the harness prints no statistics).
fake_build() {
  local dir=$1 spec name execs
  shift
  rm -rf "$dir"
  mkdir -p "$dir/fuzz"
  printf '#!/bin/sh\nmkdir -p "$1"\n' >"$dir/fuzz/make_fuzz_seeds"
  for spec in "$@"; do
    name=${spec%%:*}
    execs=${spec#*:}
    {
      echo '#!/bin/sh'
      echo 'echo "ASAN_OPTIONS=$ASAN_OPTIONS"'
      echo 'echo "UBSAN_OPTIONS=$UBSAN_OPTIONS"'
      [ -n "$execs" ] && echo "echo 'stat::number_of_executed_units: $execs'"
      echo 'exit 0'
    } >"$dir/fuzz/${name}_fuzz"
  done
  chmod +x "$dir/fuzz/"*
}

smoke() {
  FUZZ_BUILD_DIR=$1 FUZZ_WORK_DIR="$tmp/work" FUZZ_SMOKE_SECONDS=1 bash "$src/fuzz/smoke.sh"
}

# Harnesses that ran inputs pass.
fake_build "$tmp/good" alpha:12 beta:3
out=$(smoke "$tmp/good" 2>&1) || fail "smoke failed on harnesses that ran inputs: $out"
grep -q 'alpha  *12 executions' <<<"$out" || fail "alpha's executions not reported: $out"

# One that ran nothing fails the smoke, named.
fake_build "$tmp/idle" alpha:12 idle:
out=$(smoke "$tmp/idle" 2>&1) && fail "smoke passed although a harness ran no input: $out"
grep -q 'idle .*FAILED: ran no input' <<<"$out" || fail "the idle harness not named: $out"
grep -q 'alpha .*FAILED' <<<"$out" && fail "alpha reported as failed: $out"

# Zero executions reported count as none.
fake_build "$tmp/zero" zero:0
smoke "$tmp/zero" >/dev/null 2>&1 && fail "smoke passed on a harness with 0 executions"

# The environment's sanitizer options extend the defaults.
fake_build "$tmp/env" alpha:1
ASAN_OPTIONS=verbosity=1 UBSAN_OPTIONS=report_error_type=1 smoke "$tmp/env" >/dev/null 2>&1 ||
  fail "smoke failed with sanitizer options set"
log="$tmp/work/smoke/alpha/log"
grep -qx 'ASAN_OPTIONS=detect_leaks=1:verbosity=1' "$log" || fail "ASAN_OPTIONS: $(cat "$log")"
grep -qx 'UBSAN_OPTIONS=print_stacktrace=1:report_error_type=1' "$log" ||
  fail "UBSAN_OPTIONS: $(cat "$log")"
env -u ASAN_OPTIONS -u UBSAN_OPTIONS FUZZ_BUILD_DIR="$tmp/env" FUZZ_WORK_DIR="$tmp/work" \
  FUZZ_SMOKE_SECONDS=1 bash "$src/fuzz/smoke.sh" >/dev/null 2>&1 || fail "smoke failed without options"
grep -qx 'ASAN_OPTIONS=detect_leaks=1' "$log" || fail "default ASAN_OPTIONS: $(cat "$log")"

echo "fuzz smoke script: all cases passed"
