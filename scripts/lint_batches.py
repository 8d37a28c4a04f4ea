#!/usr/bin/env python3
"""Groups the translation units of the builds into batches for the static checks.

    lint_batches.py ROOT OUT_DIR BATCH_SIZE BUILD_DIR...

Most of clang-tidy's time goes into the standard and test-framework headers every unit
includes: parsed again and walked again by every check for each unit.  Units compiled with the
same flags (the build's own per-file unit name aside) are checked together, up to BATCH_SIZE at a
time, as one file that includes them in turn: the headers are parsed once per batch.  A unit that
several build directories compile is checked once, with the first one's flags; generated units
(under a build directory) are left out.

Writes for each batch OUT_DIR/batch-N.units, a line "ARGS SOURCE" per unit, ARGS being a file
of the unit's compiler arguments (from its first compile command, each ended by a NUL byte), and
prints OUT_DIR/batch-N, one per line.  Units that define main go one to a batch.
"""
import json
import os
import re
import shlex
import sys

root, out_dir, size = sys.argv[1].rstrip("/") + "/", sys.argv[2], int(sys.argv[3])
builds = sys.argv[4:]
unit_define = re.compile(r"^-DKEST_UNIT=")


def arguments(entry, words):
    """The compiler's arguments of a unit without the compiler, its source and its object file."""
    args, skip = [], False
    for w in words[1:]:
        if skip:
            skip = False
        elif w == "-o":
            skip = True
        elif w not in ("-c", entry["file"]):
            args.append(w)
    return args


groups = {}  # flags -> [(entry, arguments)]
seen = set()
for build in builds:
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        source = entry["file"]
        if not source.startswith(root) or source in seen:
            continue
        if any(source.startswith(os.path.abspath(b) + "/") for b in builds):
            continue
        seen.add(source)
        words = entry.get("arguments") or shlex.split(entry["command"])
        args = arguments(entry, words)
        # The flags without the unit's own name.
        key = [entry["directory"], words[0]] + [a for a in args if not unit_define.match(a)]
        groups.setdefault(tuple(key), []).append((entry, args))


def defines_main(source):
    """A program's entry point, which no two units of a batch can both define."""
    text = open(source, errors="replace").read()
    return re.search(r"^int main\(", text, re.M) is not None


os.makedirs(out_dir, exist_ok=True)
paths = []
for units in groups.values():
    # Programs' entry points go one to a batch, the other units fill the batches in turn.
    mains = [u for u in units if defines_main(u[0]["file"])]
    others = [u for u in units if u not in mains]
    count = max(len(mains), -(-len(units) // size))
    batches = [[m] for m in mains] + [[] for _ in range(count - len(mains))]
    for i, unit in enumerate(others):
        batches[i % count].append(unit)
    for batch in batches:
        path = os.path.join(out_dir, "batch-%d" % len(paths))
        with open(path + ".units", "w") as f:
            for k, (entry, args) in enumerate(batch):
                with open("%s-%d.args" % (path, k), "wb") as a:
                    a.write(b"".join(w.encode() + b"\0" for w in args))
                f.write("%s-%d.args %s\n" % (path, k, entry["file"]))
        paths.append(path)
for path in paths:
    print(path)
