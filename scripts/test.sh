#!/usr/bin/env bash
# The whole test suite: bootstrap, build, check the format and the static checks (scripts/lint.sh;
# a difference or a finding fails), run every test; then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer.  Ends with CTest's summary and the time each
# phase took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

phases=()
phase() {  # phase NAME COMMAND...: runs the command and notes how long it took
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  phases+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}
summary() { ((${#phases[@]})) && printf 'time by phase:\n' && printf '  %s\n' "${phases[@]}"; }
trap summary EXIT

phase "bootstrap" scripts/bootstrap.sh
phase "build" scripts/build.sh build -DKEST_BENCH=ON
phase "format and static checks" scripts/lint.sh build
phase "build with the sanitizers" scripts/build.sh build-asan -DKEST_SANITIZE=ON -DKEST_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 phase "tests under AddressSanitizer and UndefinedBehaviorSanitizer" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
phase "tests" ctest --test-dir build --output-on-failure -j "$jobs"
