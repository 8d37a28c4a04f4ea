#!/usr/bin/env bash
# The code's format (.clang-format) and its static checks (.clang-tidy) over every source file the
# builds compile.  Any difference or finding fails.  Needs configured build directories for the
# compile commands (default build/); a unit that several of them compile is checked once, with the
# first one's flags.
#
#   scripts/lint.sh [BUILD_DIR]...
#
# Units compiled with the same flags are checked in batches (scripts/lint_batches.py), so that
# the headers they share are parsed once per batch.  A batch with any finding is checked again
# unit by unit, and only those results count: one file made of several units can fail to compile
# (two units define the same name) or show what no unit alone does (a check that follows a call
# into another unit's function).
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || set -- build
jobs=$(nproc)

echo "== format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -n 50 -P "$jobs" clang-format-14 --dry-run --Werror

echo "== static checks"
out=$1/lint
rm -rf "$out"
mapfile -t batches < <(scripts/lint_batches.py "$PWD" "$out" 8 "$@")
# In a batch the units are included files: the filter that shows findings in our headers shows
# them in our sources too.
filter=$(sed -n "s/^HeaderFilterRegex: '\(.*\)\\\\\.h\\$'\$/\1\\\\.(h|c|cpp)\$/p" .clang-tidy)
[ -n "$filter" ] || { echo "lint: no HeaderFilterRegex ending in \\.h\$ in .clang-tidy" >&2; exit 1; }
export filter
# check UNITS: the units listed in UNITS (lines "ARGS SOURCE", ARGS a file of compiler arguments)
# as one file, with the first one's arguments; on a finding, in two parts the same way.  A unit
# alone is checked as itself: only those results are printed.  In a file of several units,
# the fuzz targets' entry points are renamed apart.
check() {
  local units=$1 file=${1%.units}.cpp n args argv source findings rc=0
  n=$(wc -l <"$units")
  read -r args source <"$units"
  mapfile -d '' -t argv <"$args"
  if ((n == 1)); then
    findings=$(clang-tidy-14 --quiet "$source" -- "${argv[@]}" 2>&1) && return 0
    grep -v '^[0-9]* warnings\? generated\.$' <<<"$findings"
    return 1
  fi
  local k=0 fuzz=(LLVMFuzzerTestOneInput LLVMFuzzerInitialize)
  while read -r _ source; do
    printf '#define %s %s_%d\n' "${fuzz[0]}" "${fuzz[0]}" "$k" "${fuzz[1]}" "${fuzz[1]}" "$k"
    printf '#include "%s"  // NOLINT(bugprone-suspicious-include)\n' "$source"
    printf '#undef %s\n' "${fuzz[@]}"
    k=$((k + 1))
  done <"$units" >"$file"
  findings=$(clang-tidy-14 --quiet --header-filter="$filter" "$file" -- "${argv[@]}" 2>&1) && return 0
  # The units the compiler's own diagnostics name (a second definition of a name, say) go apart
  # from the others; without such units, the two halves.
  local named a=${units%.units}a.units b=${units%.units}b.units
  named=$(grep -oE '^/[^:]+:[0-9]+:[0-9]+: (error|warning): .*\[clang-diagnostic-[^]]*\]$' <<<"$findings" |
    cut -d: -f1 | sort -u)
  : >"$a"
  : >"$b"
  while read -r args source; do
    if grep -qxF "$source" <<<"$named"; then echo "$args $source" >>"$b"; else echo "$args $source" >>"$a"; fi
  done <"$units"
  if [ ! -s "$a" ] || [ ! -s "$b" ]; then
    head -n $((n / 2)) "$units" >"$a"
    tail -n +$((n / 2 + 1)) "$units" >"$b"
  fi
  check "$a" || rc=1
  check "$b" || rc=1
  return "$rc"
}
export -f check
# One batch per run so the cores stay busy to the end; each batch's findings are printed together.
printf '%s\0' "${batches[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'check "$0.units"'
echo "lint: clean ($(cat "${batches[@]/%/.units}" | wc -l) units in ${#batches[@]} batches)"
