#!/usr/bin/env bash
# The second demonstration: a high-availability pair of two simulated appliances upgraded end to
# end on a real corosync + pacemaker cluster (sim/cluster/pair-scenario): the pre-hook, the passive
# node's update and reboot, the switch-over, the other node's update and reboot, with the service
# watched every 100 ms.  Prints the timeline (step, node, versions, where the service runs, service
# gaps) and the durations.  --fail: node-b's patch is damaged and the pair stays where it was.
set -euo pipefail
cd "$(dirname "$0")/.."
args=()
case "${1:-}" in
  "") ;;
  --fail) args=(--fail) ;;
  *) echo "usage: scripts/pair-demo.sh [--fail]" >&2; exit 2 ;;
esac
scripts/bootstrap.sh
scripts/build.sh build >/dev/null
here=$(pwd)
exec sim/kestsim --ro "$here" --ro "$here/build" --ro-file "$here/build/bin/kestcksum" /usr/bin/cksum \
  --hook sim/hooks/cluster-node.sh --hook sim/hooks/boot-partitions.sh --hook sim/hooks/system-partition.sh \
  --hook sim/hooks/pair-node-b.sh -- "$here/sim/cluster/pair-scenario" "$here/build/bin" "${args[@]}"
