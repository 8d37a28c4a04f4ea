#!/usr/bin/env bash
# Throughput of the checksum program on one page-cached file, against reading the same file with
# read(), GNU cksum and zlib's crc32, all measured in this run as whole processes (best of five).
#   bench/cksum_bench.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
build=${1:-build}
mib=${2:-1024}
file=$(mktemp "${TMPDIR:-/tmp}/cksum-bench.XXXXXX")
trap 'rm -f "$file"' EXIT
head -c "$((mib << 20))" /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache

best() {  # best of five wall-clock seconds of a command
  local b="" t s e
  for _ in 1 2 3 4 5; do
    s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
    t=$(((e - s) / 1000))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

read_us=$(best "$build/bin/cksum_baselines" read "$file")
zlib_us=$(best "$build/bin/cksum_baselines" zlib "$file")
gnu_us=$(best cksum "$file")
kest_us=$(best "$build/bin/kestcksum" -o 3 "$file")
[ "$("$build/bin/kestcksum" -o 3 "$file" | cut -d' ' -f1)" = "$("$build/bin/cksum_baselines" zlib "$file" | cut -d' ' -f2)" ] ||
  { echo "kestcksum and zlib disagree" >&2; exit 1; }

rate() { awk -v us="$1" -v mib="$mib" 'BEGIN { printf "%6.2f GB/s", mib * 1048576 / us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%5.2fx", b / a }'; }
echo "file: $mib MiB in the page cache; $(nproc) cores"
printf '  %-28s %s\n' "read() loop" "$(rate "$read_us")"
printf '  %-28s %s\n' "GNU cksum" "$(rate "$gnu_us")"
printf '  %-28s %s\n' "zlib crc32 (read + crc)" "$(rate "$zlib_us")"
printf '  %-28s %s\n' "kestcksum -o 3" "$(rate "$kest_us")"
echo "kestcksum -o 3 throughput relative to:"
printf '  %-28s %s\n' "the read() loop" "$(ratio "$kest_us" "$read_us")"
printf '  %-28s %s\n' "GNU cksum" "$(ratio "$kest_us" "$gnu_us")"
printf '  %-28s %s\n' "zlib crc32" "$(ratio "$kest_us" "$zlib_us")"
