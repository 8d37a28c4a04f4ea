#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer
# too) into build-fuzz/, and runs each in the simulated appliance for SECONDS (default 180),
# starting from its seed corpus, up to JOBS targets at a time (-j JOBS or KEST_FUZZ_JOBS; default
# the number of processors).  Ends with a table of executions and coverage per target.  Inputs it
# finds go to build-fuzz/corpus/<name>/; an input that makes a target fail goes to
# build-fuzz/artifacts/<name>/ (keep it in tests/fuzz/corpus/<name>/ once the fault is fixed).
#
# One input that runs longer than KEST_FUZZ_TIMEOUT seconds (default 120: on a busy shared machine
# a niced target may wait seconds for the processor) counts as a failure.
#
#   scripts/fuzz.sh [-j JOBS] [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh -j 4 600 key_value_read
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KEST_FUZZ_JOBS:-$(nproc)}
if [ "${1:-}" = -j ]; then
  jobs=$2
  shift 2
elif [[ ${1:-} == -j?* ]]; then
  jobs=${1#-j}
  shift
fi
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: JOBS must be a positive number, not '$jobs'" >&2; exit 2; }
timeout=${KEST_FUZZ_TIMEOUT:-120}
seconds=${1:-180}
shift || true
scripts/bootstrap.sh

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKEST_FUZZ=ON -DKEST_SANITIZE=ON -DKEST_TESTS=OFF \
  -DKEST_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KEST_FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in "$dir"/bin/fuzz_*; do targets+=("${t##*/fuzz_}"); done
fi
for t in "${targets[@]}"; do
  [ -x "$dir/bin/fuzz_$t" ] || { echo "fuzz.sh: no target '$t' in $dir/bin" >&2; exit 2; }
done
src=$(pwd)
out=$(cd "$dir" && pwd)

# One target in its own appliance; its exit status lands in fuzz_<name>.rc.
run_one() {
  local t=$1 log="$out/fuzz_$1.log" rc=0
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  sim/kestsim --ro "$src" --rw "$out" --ro-file "$out/bin/kestcksum" /usr/bin/cksum -- \
    "$out/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout="$timeout" \
    -artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "$src/tests/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$out/fuzz_$t.rc"
  echo "== $t: $([ "$rc" = 0 ] && echo done || echo "FAILED ($rc): see $log and $out/artifacts/$t/")"
}

echo "== ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
for t in "${targets[@]}"; do
  rm -f "$out/fuzz_$t.rc"
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$t" &
done
wait

# The table: executions, their rate, and coverage (edges) at the start and at the end of the run.
# A final statistic of libFuzzer; a number from its status lines (LINE-PATTERN NAME SED-ADDRESS).
final() { { sed -n "s/^stat::$1: *//p" "$log" 2>/dev/null || true; } | sed -n '$p'; }
field() { { grep -E "^#[0-9]+.*$1" "$log" 2>/dev/null || true; } | sed -n "s/.* $2: \([0-9]*\).*/\1/p" | sed -n "$3"; }
status=0
printf '%-18s %-7s %12s %8s %14s %8s %7s\n' target result executions exec/s "cov start>end" features corpus
for t in "${targets[@]}"; do
  log="$out/fuzz_$t.log"
  rc=$(cat "$out/fuzz_$t.rc" 2>/dev/null || echo '?')
  [ "$rc" = 0 ] || status=1
  cov0=$(field INITED cov 1p)
  cov1=$(field 'cov:' cov '$p')
  printf '%-18s %-7s %12s %8s %14s %8s %7s\n' "$t" "$([ "$rc" = 0 ] && echo ok || echo "FAIL")" \
    "$(final number_of_executed_units)" "$(final average_exec_per_sec)" "${cov0:-?}>${cov1:-?}" \
    "$(field 'ft:' ft '$p')" "$(field 'corp:' corp '$p')"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
