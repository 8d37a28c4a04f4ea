#!/usr/bin/env bash
# `cmake --install` into a staging directory puts the programs, the libraries with their headers and
# pkg-config files, and the manual pages where they belong; the installation, moved elsewhere as a
# whole, still builds C and C++ programs against the libraries through pkg-config.
#   install_test.sh BUILD_DIR [COMPILER_FLAGS]
set -euo pipefail
build=$1
flags=${2:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for f in sbin/updater bin/guestserial bin/kestcksum bin/kestpatch bin/kestprogress \
  lib/libkestsdk.a lib/pkgconfig/kestsdk.pc include/kest/sdk.h include/kest/file.h include/kest/list.h \
  lib/libkestha.a lib/pkgconfig/kestha.pc include/kest/ha.h \
  share/man/man8/updater.8.gz share/man/man1/guestserial.1.gz share/man/man1/kestcksum.1.gz \
  share/man/man1/kestpatch.1.gz share/man/man1/kestprogress.1.gz share/doc/kestupdate/copyright; do
  [ -f "$stage/usr/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
zcat "$stage/usr/share/man/man1/kestpatch.1.gz" | head -3 | grep -q '^\.TH KESTPATCH 1' || { echo "kestpatch.1 is no manual page" >&2; exit 1; }

mv "$stage/usr" "$stage/moved"
export PKG_CONFIG_PATH=$stage/moved/lib/pkgconfig
printf 'answer="42"\nother="x"\n' >"$stage/kv"
cat >"$stage/hello.cpp" <<'CPP'
#include <kest/sdk.h>
#include <cstdio>
int main(int, char **argv)
{
    char value[16];
    if (KLIBCFileGetKeyValue(argv[1], "answer", value, sizeof value, 0) <= 0) return 1;
    SzList *l = KLIBCSzListAlloc(0);
    KLIBCSzListInsert(&l, 0, value);
    std::printf("%s %d\n", KLIBCSzListGet(l, 0), l->count);
    KLIBCSzListFree(l);
    return 0;
}
CPP
cat >"$stage/hello-ha.cpp" <<'CPP'
#include <kest/ha.h>
#include <cstdio>
int main()
{
    char buf[32];
    HASnprintf(buf, sizeof buf, "%s-%d", "node", 2);
    std::puts(buf);
    return 0;
}
CPP
cat >"$stage/hello.c" <<'C'
#include <kest/file.h>
#include <stdio.h>
int main(int argc, char **argv)
{
    char value[16];
    (void)argc;
    if (KLIBCFileGetKeyValue(argv[1], "other", value, sizeof value, 0) <= 0) return 1;
    printf("%s\n", value);
    return 0;
}
C
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 $flags "$stage/hello.cpp" -o "$stage/hello" $(pkg-config --cflags --libs kestsdk)
# shellcheck disable=SC2046,SC2086
cc $flags "$stage/hello.c" -o "$stage/hello-c" $(pkg-config --cflags --libs kestsdk)
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 $flags "$stage/hello-ha.cpp" -o "$stage/hello-ha" $(pkg-config --cflags --libs kestha)
[ "$("$stage/hello-ha")" = "node-2" ] || { echo "the cluster library's program gives: $("$stage/hello-ha")" >&2; exit 1; }
[ "$("$stage/hello" "$stage/kv")" = "42 1" ] || { echo "the C++ program gives: $("$stage/hello" "$stage/kv")" >&2; exit 1; }
[ "$("$stage/hello-c" "$stage/kv")" = "x" ] || { echo "the C program gives: $("$stage/hello-c" "$stage/kv")" >&2; exit 1; }
echo "installed and built against: ok"
