#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build, the tests and the benchmarks need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libjson-c-dev libicu-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  bubblewrap util-linux mount fdisk e2fsprogs xz-utils rsync faketime libfaketime strace
  libfuse3-dev fuse3
  go-md2man
  python3
  iproute2 corosync pacemaker pacemaker-cli-utils crmsh
  clang libclang-rt-dev clang-format clang-tidy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: installing packages needs root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # The cluster stack's services must not start at install: the tests start their own daemons in
  # namespaces they create.  A policy that refuses every start is put in place for the install
  # when the machine has none.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
