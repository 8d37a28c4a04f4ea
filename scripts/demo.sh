#!/usr/bin/env bash
# The main job on the simulated appliance: bootstrap, build, then a full update of a fresh
# appliance with a sample patch, its progress drawn live and a short report at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh build >/dev/null
here=$(pwd)
exec sim/kestsim --ro "$here" --ro "$here/build" --ro-file "$here/build/bin/kestcksum" /usr/bin/cksum \
  --hook sim/hooks/boot-partitions.sh --hook sim/hooks/system-partition.sh -- "$here/build/bin/kestsim-demo"
