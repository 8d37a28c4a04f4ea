#!/usr/bin/env bash
# A full update with a large system archive (default 256 MiB), moved and decompressed, against the
# same raw operations in the same run, and the updater's peak memory.
#   bench/update_bench.sh [BUILD_DIR] [ARCHIVE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-256}
here=$(pwd)
KESTSIM_SYSTEM_MB=$((mib + 64)) exec sim/kestsim --ro "$here" --ro "$here/$build" \
  --ro-file "$here/$build/bin/kestcksum" /usr/bin/cksum \
  --hook sim/hooks/boot-partitions.sh --hook sim/hooks/system-partition.sh -- "$here/$build/bin/kestsim-update-bench" "$mib"
