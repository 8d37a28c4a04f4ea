#!/usr/bin/env bash
# The code's format (.clang-format) and its static checks (.clang-tidy) over every source file the
# builds compile.  Any difference or finding fails.  Needs configured build directories for the
# compile commands (default build/); a unit that several of them compile is checked once, with the
# first one's flags.
#
#   scripts/lint.sh [BUILD_DIR]...
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || set -- build
jobs=$(nproc)

echo "== format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -n 50 -P "$jobs" clang-format-14 --dry-run --Werror

echo "== static checks"
# Every translation unit the builds compile, except generated ones: its build directory, then its
# file.
mapfile -t units < <(python3 - "$PWD" "$@" <<'PY'
import json, sys
root = sys.argv[1] + "/"
seen = set()
for d in sys.argv[2:]:
    for e in json.load(open(d + "/compile_commands.json")):
        f = e["file"]
        if f.startswith(root) and f not in seen:
            seen.add(f)
            print(d)
            print(f)
PY
)
# One unit per run so the cores stay busy to the end; each unit's findings are printed together.
printf '%s\0' "${units[@]}" |
  xargs -0 -n 2 -P "$jobs" sh -c 'out=$(clang-tidy-14 -p "$0" --quiet "$1" 2>&1) && exit 0
    printf "%s\n" "$out" | grep -v "^[0-9]* warnings\? generated\.$"; exit 1'
echo "lint: clean ($((${#units[@]} / 2)) units)"
