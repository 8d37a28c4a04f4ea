#!/usr/bin/env bash
# The main job on the simulated appliance: bootstrap, build, then a full update of a fresh
# appliance with a sample patch (or, with --patch PATCHDIR, a patch made with kestpatch create),
# its progress drawn live by kestprogress and a short report at the end.  With --trust KEYS (a
# public key file or a directory of them) the patch's signature is verified first, and a patch
# that fails is not run.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: scripts/demo.sh [--patch PATCHDIR [--trust KEYS]]" >&2
  exit 2
}
args=() patch_ro=() patch='' trust=''
while (($#)); do
  case $1 in
    --patch) (($# >= 2)) || usage; patch=$2; shift 2 ;;
    --trust) (($# >= 2)) || usage; trust=$2; shift 2 ;;
    *) usage ;;
  esac
done
if [ -n "$trust" ] && [ -z "$patch" ]; then usage; fi
if [ -n "$patch" ]; then
  [ -d "$patch" ] || usage
  patch=$(realpath "$patch")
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
if [ -n "$trust" ]; then
  step "verifying $patch with the keys trusted in $trust"
  if ! build/bin/kestpatch verify "$patch" --trust "$trust"; then
    echo "demo: $patch is not run: its verification fails" >&2
    exit 1
  fi
fi
step "laying out a fresh appliance and running the update"
here=$(pwd)
exec sim/kestsim --ro "$here" --ro "$here/build" "${patch_ro[@]}" --ro-file "$here/build/bin/kestcksum" /usr/bin/cksum \
  --hook sim/hooks/boot-partitions.sh --hook sim/hooks/system-partition.sh -- "$here/build/bin/kestsim-demo" "${args[@]}"
