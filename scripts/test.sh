#!/usr/bin/env bash
# The whole test suite: bootstrap; the normal build (the programs, the benchmarks and the tests
# only it has) and the build with AddressSanitizer and UndefinedBehaviorSanitizer (the programs
# and every other test); every test once: in the sanitizer build, except the long ones only
# the normal build has (label "unsanitized": the kill matrix, the cluster's waiting paths, the pair
# upgrade, the Debian package); the format and static checks (scripts/lint.sh: a difference or a
# finding fails).  The checks run beside the builds and the tests (see below).  Ends with each CTest
# summary, the checks' findings and the time each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

phases=()
phase() {  # phase NAME COMMAND...: runs the command and notes how long it took
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  local rc=0
  "$@" || rc=$?
  phases+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
  return "$rc"
}
lint_pid= long_pid=
finish() {
  local rc=$?
  [ -z "$lint_pid" ] || kill -- -"$lint_pid" 2>/dev/null || true
  [ -z "$long_pid" ] || kill -- -"$long_pid" 2>/dev/null || true
  ((${#phases[@]})) && printf 'time by phase (%d s in all):\n' "$SECONDS" && printf '  %s\n' "${phases[@]}"
  exit "$rc"
}
trap finish EXIT

phase "bootstrap" scripts/bootstrap.sh
# Line tables are all the debug information a failing test's backtrace needs.
normal=(-DKEST_BENCH=ON -DKEST_COMMON_TESTS=OFF
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
sanitized=(-DKEST_SANITIZE=ON -DKEST_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
configure() { cmake -S . -B build -G Ninja "${normal[@]}" >/dev/null && cmake -S . -B build-asan -G Ninja "${sanitized[@]}" >/dev/null; }
phase "configure" configure

# The format and static checks need only the compile commands: they start now, at a lower
# priority, and take what the builds and the tests leave of the processors.  The tests mostly wait
# on the programs they start (sandboxes, file systems, the cluster stack, the shortened pauses):
# the sanitizer build's tests run two per core, the normal build's long ones beside them.
lint_log=$(mktemp) long_log=$(mktemp)
lint_start=$SECONDS
# Their own session is their own scheduling group, which the kernel would give as much of the
# processors as the builds' group: the group's nice value puts it behind them.
setsid bash -c 'echo 10 >/proc/self/autogroup 2>/dev/null; exec nice -n 10 scripts/lint.sh build build-asan' \
  >"$lint_log" 2>&1 &
lint_pid=$!

phase "build" scripts/build.sh build "${normal[@]}"
phase "build with the sanitizers" scripts/build.sh build-asan "${sanitized[@]}"

start=$SECONDS
setsid ctest --test-dir build -L unsanitized --output-on-failure -j "$jobs" >"$long_log" 2>&1 &
long_pid=$!

asan_rc=0
ASAN_OPTIONS=detect_leaks=1 phase "tests under AddressSanitizer and UndefinedBehaviorSanitizer" \
  ctest --test-dir build-asan --output-on-failure -j $((2 * jobs)) || asan_rc=$?

echo "== tests only the normal build has (run beside them)"
long_rc=0
wait "$long_pid" || long_rc=$?
long_pid=
cat "$long_log"
phases+=("$(printf '%5d s  %s' $((SECONDS - start)) "tests only the normal build has, beside those (started to done)")")

echo "== format and static checks (run beside the builds and the tests)"
lint_rc=0
wait "$lint_pid" || lint_rc=$?
lint_pid=
cat "$lint_log"
rm -f "$lint_log" "$long_log"
phases+=("$(printf '%5d s  %s' $((SECONDS - lint_start)) "format and static checks, beside the builds and the tests (started to done)")")
for rc in "$asan_rc" "$long_rc" "$lint_rc"; do ((rc == 0)) || exit "$rc"; done
