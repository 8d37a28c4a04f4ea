#!/usr/bin/env bash
# The whole test suite: bootstrap, build, check the format and the static checks (scripts/lint.sh;
# a difference or a finding fails), run every test; then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer.  Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc)

scripts/build.sh build -DKEST_BENCH=ON
echo "== format and static checks"
scripts/lint.sh build
scripts/build.sh build-asan -DKEST_SANITIZE=ON -DKEST_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"
