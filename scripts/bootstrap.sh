#!/usr/bin/env bash
# Installs, only when missing, the Debian packages one purpose needs:
#
#   scripts/bootstrap.sh demo    what the demonstration builds and runs (the programs, the
#                                simulated appliance and its test kit)
#   scripts/bootstrap.sh [test]  everything: the build, every test (the cluster stack among them),
#                                the format and static checks, the sanitizers and the benchmarks
set -euo pipefail

purpose=${1:-test}
demo=(
  build-essential cmake ninja-build pkg-config
  libjson-c-dev libicu-dev zlib1g-dev libssl-dev
  googletest libgtest-dev libgmock-dev
  bubblewrap util-linux mount fdisk e2fsprogs xz-utils
  go-md2man
)
case "$purpose" in
  demo) packages=("${demo[@]}") what="the demo" ;;
  test)
    what="the test suite"
    packages=(
      "${demo[@]}" git libbenchmark-dev
      openssl rsync faketime libfaketime strace python3 lintian
      libfuse3-dev fuse3
      iproute2 corosync pacemaker pacemaker-cli-utils crmsh
      clang libclang-rt-dev clang-format clang-tidy
    )
    ;;
  *) echo "usage: scripts/bootstrap.sh [demo|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${#missing[@]} packages for $what: ${missing[*]}"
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
else
  echo "bootstrap: the packages for $what are installed"
fi
