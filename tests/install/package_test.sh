#!/usr/bin/env bash
# The Debian package made by CPack holds the programs, the libraries, their headers and pkg-config
# files and the manual pages under /usr, and depends on the shared libraries the programs use.
# Lintian finds no error in it (its warnings are printed).
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/sbin/updater ./usr/bin/guestserial ./usr/bin/kestcksum ./usr/bin/kestpatch ./usr/bin/kestprogress \
  ./usr/lib/libkestsdk.a ./usr/lib/pkgconfig/kestsdk.pc ./usr/include/kest/sdk.h \
  ./usr/lib/libkestha.a ./usr/lib/pkgconfig/kestha.pc ./usr/include/kest/ha.h \
  ./usr/share/man/man8/updater.8.gz ./usr/share/man/man1/kestpatch.1.gz ./usr/share/man/man1/kestprogress.1.gz \
  ./usr/share/doc/kestupdate/copyright ./usr/share/doc/kestupdate/changelog.gz; do
  grep -qxF "$f" <<<"$contents" || { echo "not in the package: $f" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libjson-c xz-utils; do
  grep -q "$d" <<<"$depends" || { echo "the package does not depend on $d: $depends" >&2; exit 1; }
done
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "^running with root privileges" || true)
[ -z "$report" ] || echo "$report"
if grep -q '^E: ' <<<"$report"; then
  echo "lintian reports errors on $(basename "$deb")" >&2
  exit 1
fi
echo "package $(basename "$deb"): ok"
