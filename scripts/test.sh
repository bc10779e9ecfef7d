#!/usr/bin/env bash
# Builds the tree and runs its tests.
#   scripts/test.sh        quick: the release build, every release test and
#                          the demo.
#   scripts/test.sh --all  the full check (CI): the quick run, then the
#                          ASan+UBSan build and its tests, one clang 14 build
#                          (libraries, programs, tests and the libFuzzer
#                          harnesses, every public header alone) and the fuzz
#                          smoke.
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
case "${1:-}" in
  "") ;;
  --all) all=1 ;;
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: scripts/test.sh [--all]" >&2; exit 2 ;;
esac

. scripts/ensure-deps.sh
ensure_deps

jobs="${JOBS:-$(nproc)}"

build_and_test() {
  echo "==> $1: configure, build, test" >&2
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

build_and_test release

echo "==> demo: the README's main-job command" >&2
scripts/demo.sh

if [ "$all" -eq 1 ]; then
  build_and_test asan-ubsan

  # One clang 14 build is both the clang compile check and the fuzz build:
  # the tests and programs are compiled with the fuzzer's instrumentation
  # but linked without libFuzzer's main.
  echo "==> fuzz: clang 14 build of everything with the harnesses" >&2
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"

  # --- fuzz smoke -----------------------------------------------------------
  # Every libFuzzer harness runs briefly (FUZZ_SMOKE_SECONDS, default 20) on
  # seeds generated from the encoders; any crash, leak, hang or OOM fails CI.
  echo "==> fuzz: smoke" >&2
  fuzz/smoke.sh
  # -------------------------------------------------------------------------
fi

echo "All tests passed." >&2
