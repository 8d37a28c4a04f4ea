#!/usr/bin/env bash
# The main job on the simulated appliance: bootstrap, build, then a full update of a fresh
# appliance with a sample patch (or, with --patch PATCHDIR, a patch made with kestpatch create),
# its progress drawn live by kestprogress and a short report at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
args=() patch_ro=()
if (($#)); then
  if [ "$1" != --patch ] || [ $# -ne 2 ] || [ ! -d "$2" ]; then
    echo "usage: scripts/demo.sh [--patch PATCHDIR]" >&2
    exit 2
  fi
  patch=$(realpath "$2")
  args=(--patch "$patch") patch_ro=(--ro "$patch")
fi
step() { echo "demo: $*"; }
step "checking the packages the demo needs (scripts/bootstrap.sh demo)"
scripts/bootstrap.sh demo
# Only what the demo runs is built: the updater, the patch tools and the demo's own driver.
step "configuring the build in build/"
cmake -S . -B build -G Ninja -DKEST_BENCH=OFF >/dev/null
step "building the updater, kestcksum, kestpatch, kestprogress and the demo driver"
if ! out=$(cmake --build build --target kestsim-demo 2>&1); then
  printf '%s\n' "$out" | tail -n 40 >&2
  echo "demo: the build failed" >&2
  exit 1
fi
step "laying out a fresh appliance and running the update"
here=$(pwd)
exec sim/kestsim --ro "$here" --ro "$here/build" "${patch_ro[@]}" --ro-file "$here/build/bin/kestcksum" /usr/bin/cksum \
  --hook sim/hooks/boot-partitions.sh --hook sim/hooks/system-partition.sh -- "$here/build/bin/kestsim-demo" "${args[@]}"
