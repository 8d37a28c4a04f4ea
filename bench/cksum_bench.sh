#!/usr/bin/env bash
# Throughput of the checksum program on one page-cached file against the limits measured in the
# same run, all as whole processes (best of five): one thread's read() into a page-aligned buffer,
# two threads' pread() of the two halves into page-aligned buffers (the limit for a program that
# splits the file between two threads and copies it), GNU cksum, zlib's crc32; and, to show what
# alignment is worth on this processor, read() into a buffer 16 bytes past a page boundary.  The
# file is written 4 KiB at a time, so the page cache holds it in small pieces; the same bytes
# written 4 MiB at a time (large pieces, which a mapping reaches with far fewer page-table
# entries) are measured after, against the same pread() limit.
# First checks the path it measures: kestcksum's CRC equals zlib's, and (with two or more cores)
# it maps the file's two halves from two threads and reads none of it.
#   bench/cksum_bench.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
build=${1:-build}
mib=${2:-1024}
file=$(mktemp "${TMPDIR:-/tmp}/cksum-bench.XXXXXX")
trace=$(mktemp "${TMPDIR:-/tmp}/cksum-trace.XXXXXX")
trap 'rm -f "$file" "$file.large" "$trace" "$trace.bulk"' EXIT
head -c "$((mib << 20))" /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache

fail() { echo "cksum_bench: $*" >&2; exit 1; }
[ "$("$build/bin/kestcksum" -o 3 "$file" | cut -d' ' -f1)" = "$("$build/bin/cksum_baselines" zlib "$file" | cut -d' ' -f2)" ] ||
  fail "kestcksum and zlib disagree"
if command -v strace >/dev/null && [ "$(nproc)" -ge 2 ] && [ "$mib" -ge 128 ]; then
  strace -f -qq -e trace=mmap,pread64,read -o "$trace" "$build/bin/kestcksum" -o 3 "$file" >/dev/null
  # Lines "PID mmap(NULL, LENGTH, PROT_READ, MAP_SHARED, FD, OFFSET) = ADDRESS": the file's parts
  # (the loader maps its libraries privately), their threads and bytes; and reads of 64 KiB or
  # more, which would be the file's.
  awk -F'[(,]' '/mmap\(.*PROT_READ, MAP_SHARED/ { split($1, w, " "); print w[1], $3 + 0 }' "$trace" >"$trace.bulk"
  threads=$(cut -d' ' -f1 "$trace.bulk" | sort -u | wc -l)
  mapped=$(awk '{ n += $2 } END { print n + 0 }' "$trace.bulk")
  reads=$(grep -cE '(pread64|read)\(.*, [0-9]{5,}(, [0-9]+)?\) = ' "$trace" || true)
  rm -f "$trace.bulk"
  [ "$threads" -ge 2 ] || fail "kestcksum mapped the file from $threads thread(s), not two"
  [ "$mapped" -ge "$((mib << 20))" ] || fail "kestcksum mapped $mapped bytes of $((mib << 20))"
  [ "$reads" -eq 0 ] || fail "kestcksum read the file ($reads reads of 64 KiB or more)"
  echo "path: kestcksum mapped the file from $threads threads and read none of it"
fi

# Best of five wall-clock microseconds of each command named, the commands taken in turn in each
# round so that a change in the machine's load falls on all of them alike.
declare -A cmd us
best_of_five() {
  local n s e t
  for _ in 1 2 3 4 5; do
    for n in "$@"; do
      s=$(date +%s%N); ${cmd[$n]} >/dev/null; e=$(date +%s%N)
      t=$(((e - s) / 1000))
      if [ -z "${us[$n]:-}" ] || [ "$t" -lt "${us[$n]}" ]; then us[$n]=$t; fi
    done
  done
}
cmd=(
  [read]="$build/bin/cksum_baselines read $file" [pread2]="$build/bin/cksum_baselines pread2 $file"
  [skew]="$build/bin/cksum_baselines read+16 $file" [zlib]="$build/bin/cksum_baselines zlib $file"
  [gnu]="cksum $file" [kest]="$build/bin/kestcksum -o 3 $file"
  [pread2_large]="$build/bin/cksum_baselines pread2 $file.large" [kest_large]="$build/bin/kestcksum -o 3 $file.large")
best_of_five read pread2 skew zlib gnu kest
read_us=${us[read]} pread2_us=${us[pread2]} skew_us=${us[skew]} zlib_us=${us[zlib]} gnu_us=${us[gnu]} kest_us=${us[kest]}
dd if="$file" of="$file.large" bs=4M status=none
cat "$file.large" >/dev/null
best_of_five pread2_large kest_large

rate() { awk -v us="$1" -v mib="$mib" 'BEGIN { printf "%6.2f GB/s", mib * 1048576 / us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%5.2fx", b / a }'; }
target() {  # throughput ratio of a over b against at least `min`
  awk -v a="$1" -v b="$2" -v min="$3" 'BEGIN { r = b / a; printf "%5.2fx   target >= %.2fx: %s", r, min, r >= min ? "held" : "MISSED" }'
}
echo "file: $mib MiB in the page cache; $(nproc) cores"
printf '  %-40s %s\n' "read(), page-aligned buffer" "$(rate "$read_us")"
printf '  %-40s %s\n' "pread(), two threads, page-aligned" "$(rate "$pread2_us")"
printf '  %-40s %s\n' "read(), buffer 16 bytes past a page" "$(rate "$skew_us")"
printf '  %-40s %s\n' "GNU cksum" "$(rate "$gnu_us")"
printf '  %-40s %s\n' "zlib crc32 (read + crc)" "$(rate "$zlib_us")"
printf '  %-40s %s\n' "kestcksum -o 3" "$(rate "$kest_us")"
echo "kestcksum -o 3 throughput relative to:"
printf '  %-40s %s\n' "the two-thread pread() limit" "$(target "$kest_us" "$pread2_us" 0.9)"
printf '  %-40s %s\n' "GNU cksum" "$(target "$kest_us" "$gnu_us" 2)"
printf '  %-40s %s\n' "one thread's aligned read()" "$(ratio "$kest_us" "$read_us")"
printf '  %-40s %s\n' "zlib crc32" "$(ratio "$kest_us" "$zlib_us")"
echo "read() into the unaligned buffer: $(ratio "$skew_us" "$read_us") the aligned one's throughput"
echo "the same bytes written 4 MiB at a time: kestcksum $(rate "${us[kest_large]}"), the two-thread pread() limit $(rate "${us[pread2_large]}")"
printf '  %-40s %s\n' "kestcksum -o 3 relative to the limit" "$(ratio "${us[kest_large]}" "${us[pread2_large]}")"
