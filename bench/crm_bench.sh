#!/usr/bin/env bash
# The resource-manager query benchmark on a real one-node cluster in the simulated appliance.
#   bench/crm_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
here=$(pwd)
exec sim/kestsim --ro "$here" --ro "$here/$build" --hook sim/hooks/cluster-node.sh -- /bin/sh -c '
  "$1/sim/cluster/kestcluster" up node-a >/dev/null || exit 1
  "$2/bin/crm_bench"; rc=$?
  "$1/sim/cluster/kestcluster" down
  exit $rc' crm_bench "$here" "$here/$build"
