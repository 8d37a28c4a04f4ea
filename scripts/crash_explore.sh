#!/usr/bin/env bash
# The crash-state explorer over the full update: records the disks (two boot partitions, the
# system partition, the update volume on ext4) of three runs (archive moved, decompressed, and a
# run whose staging fails and rolls back), derives every state a power cut can leave (every
# prefix of the writes; at each flush, each write since the image's last flush dropped, and K
# seeded random subsets of them dropped), starts the appliance again on each (fresh loop devices,
# e2fsck -y, the same patch run again, once more when that fails cleanly) and judges it: "new"
# (new images verified, archive staged and listed, exit 0), "old" (old boot partitions byte for
# byte, non-zero exit) or "BROKEN".  Prints a line per state and the table per flush point.
#
#   scripts/crash_explore.sh [--sample N] [--random K] [--seed S] [BUILD_DIR]   all states, or N of them
#   scripts/crash_explore.sh --replay ID [BUILD_DIR]                         one state, verbosely,
#                                                                            from the last recording
# (as root; builds BUILD_DIR, default build, first; the recording is kept in BUILD_DIR/crash)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
args=() record=(--record)
while (($#)); do
  case "$1" in
    --sample|--random|--seed) args+=("$1" "$2"); shift 2 ;;
    --replay) args+=("$1" "$2"); record=(); shift 2 ;;
    *) break ;;
  esac
done
build=$(realpath -m "${1:-build}")
scripts/build.sh "$build" >/dev/null
mkdir -p "$build/crash"
exec sim/kestsim --ro "$src" --ro "$build" --rw "$build/crash" --ro-file "$build/bin/kestcksum" /usr/bin/cksum \
  --hook sim/hooks/crash-disks.sh -- "$build/bin/kestsim-crash-explore" --dir "$build/crash" "${record[@]}" "${args[@]}"
