#!/usr/bin/env bash
# Prints the kill-and-rerun matrix of the full update, moved and decompressed archive: every step
# that changes what survives a reboot (a program started, a file of a boot partition, the volume or
# the system partition created, written, renamed or removed, a mount), the run killed there (137),
# then run again after a reboot (and once more when that fails), and the outcome: "new" (the new
# images installed and verified, the archive staged, exit 0) or "old" (the boot partitions exactly
# as before, a non-zero code).  Any other cell is "BROKEN" and fails the test.
#
#   scripts/kill_matrix.sh [BUILD_DIR]      (as root; builds BUILD_DIR, default build, first)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(realpath -m "${1:-build}")
scripts/build.sh "$build" >/dev/null
status=0
for variant in moved decompressed; do
  sim/kestsim --ro "$src" --ro "$build" --ro-file "$build/bin/kestcksum" /usr/bin/cksum \
    --hook sim/hooks/boot-partitions.sh --hook sim/hooks/system-partition.sh -- \
    "$build/bin/kill_matrix_tests" --gtest_filter="Archive/KillMatrix.*/$variant" >"$build/kill_matrix.$variant.log" 2>&1 ||
    status=$?
  grep -E '^(kill matrix| *[0-9]+  )' "$build/kill_matrix.$variant.log" || true
  grep -E '^\[  (PASSED|FAILED)' "$build/kill_matrix.$variant.log" || true
  echo
done
exit "$status"
