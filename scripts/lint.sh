#!/usr/bin/env bash
# The code's format (.clang-format) and its static checks (.clang-tidy) over every source file the
# build compiles.  Any difference or finding fails.  Needs a configured build directory for the
# compile commands (default build/).
#
#   scripts/lint.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
jobs=$(nproc)

echo "== format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -n 50 -P "$jobs" clang-format-14 --dry-run --Werror

echo "== static checks"
# Every translation unit the build compiles, except generated ones.
mapfile -t units < <(python3 - "$dir/compile_commands.json" "$PWD" <<'PY'
import json, sys
root = sys.argv[2] + "/"
seen = set()
for e in json.load(open(sys.argv[1])):
    f = e["file"]
    if f.startswith(root) and f not in seen:
        seen.add(f)
        print(f)
PY
)
# One unit per run so the cores stay busy to the end; each unit's findings are printed together.
printf '%s\0' "${units[@]}" |
  xargs -0 -n 1 -P "$jobs" sh -c 'out=$(clang-tidy-14 -p "$0" --quiet "$1" 2>&1) && exit 0
    printf "%s\n" "$out" | grep -v "^[0-9]* warnings\? generated\.$"; exit 1' "$dir"
echo "lint: clean (${#units[@]} units)"
