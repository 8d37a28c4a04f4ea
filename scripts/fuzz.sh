#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer
# too) into build-fuzz/, and runs each in the simulated appliance for SECONDS (default 180),
# starting from its seed corpus.  Prints executions and coverage per target.  Inputs it finds go
# to build-fuzz/corpus/<name>/; an input that makes a target fail goes to
# build-fuzz/artifacts/<name>/ (keep it in tests/fuzz/corpus/<name>/ once the fault is fixed).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 600 key_value_read
set -euo pipefail
cd "$(dirname "$0")/.."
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
src=$(pwd)
out=$(cd "$dir" && pwd)
status=0
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  log="$out/fuzz_$t.log"
  echo "== $t: ${seconds}s"
  if ! sim/kestsim --ro "$src" --rw "$out" --ro-file "$out/bin/kestcksum" /usr/bin/cksum -- \
      "$out/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
      -artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "$src/tests/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "   FAILED: see $log and $out/artifacts/$t/"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed 's/^/   /' || true
  grep -E '^#[0-9]+.*(DONE|pulse|NEW)' "$log" | tail -1 | sed 's/^/   last: /' || true
done
exit $status
