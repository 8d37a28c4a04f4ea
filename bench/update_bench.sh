#!/usr/bin/env bash
# A full update with a large system archive (default 256 MiB), moved (on a volume too small for the
# decompressed archive) and decompressed (on one with room), against the same raw operations plus
# the update's child processes and mounts in the same run, and the updater's peak memory.  Each
# case checks what the updater staged and the run fails when it took the other path.
#   bench/update_bench.sh [BUILD_DIR] [ARCHIVE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-256}
here=$(pwd)
KESTSIM_SYSTEM_MB=$((mib + 64)) exec sim/kestsim --ro "$here" --ro "$here/$build" \
  --ro-file "$here/$build/bin/kestcksum" /usr/bin/cksum \
  --hook sim/hooks/boot-partitions.sh --hook sim/hooks/system-partition.sh -- "$here/$build/bin/kestsim-update-bench" "$mib"
