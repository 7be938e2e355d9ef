#!/usr/bin/env python3
"""Carries main.cpp's change since the lesson was recorded into the lesson's other programs.

Each program of programs.json that is an edit of main.cpp, directly or through the belief it stands
for, keeps its own edit and takes main.cpp's change around it: a three-way merge of main.cpp as
recorded (steps.json), main.cpp now, and the program. Prints each file it changes. A change of
lines that the program changes too is not carried: they are named, to be checked by hand.
"""

import argparse
import difflib
import json
import sys
from pathlib import Path

import catalog  # the lesson's programs


def hunks(base, other):
    """(start, end, lines): each run of base's lines that other replaces, with what replaces it."""
    ops = difflib.SequenceMatcher(a=base, b=other, autojunk=False).get_opcodes()
    return [(i1, i2, other[j1:j2]) for tag, i1, i2, j1, j2 in ops if tag != "equal"]


def clash(a, b):
    """Whether two hunks of the same base touch the same lines, or insert at the same place."""
    if a[0] == a[1] or b[0] == b[1]:
        return a[0] == b[0] or a[0] < b[0] < a[1] or b[0] < a[0] < b[1]
    return a[0] < b[1] and b[0] < a[1]


def merge(base, mine, theirs):
    """mine, with those of theirs's changes of base made in it too that touch no line mine changes; and
    the lines of base, (first, last), of each change that does."""
    ours, changes = hunks(base, mine), hunks(base, theirs)
    clashes = [c for c in changes if c not in ours and any(clash(c, o) for o in ours)]
    kept = [c for c in changes if c not in ours and c not in clashes]
    merged = list(base)
    for start, end, lines in sorted(ours + kept, key=lambda h: h[:2], reverse=True):
        merged[start:end] = lines
    return merged, [(start + 1, end) for start, end, _ in clashes]


def main(argv=None):
    parser = argparse.ArgumentParser(prog="carry.py", description=__doc__.split("\n")[0])
    parser.add_argument("--steps", required=True, help="the recorded runs, with each program's source")
    parser.add_argument("--root", required=True, help="the project's folder")
    args = parser.parse_args(argv)
    main_cpp = Path(args.root, catalog.source_file(catalog.NAMES[0]))
    recorded = json.loads(Path(args.steps).read_text("utf-8")).get("runs", {}).get(catalog.NAMES[0], {})
    if "source" not in recorded:
        print("carry.py: main.cpp as recorded is not in the recording: nothing to carry")
        return 0
    base = recorded["source"].splitlines()
    theirs = main_cpp.read_text("utf-8").splitlines()
    for name in catalog.NAMES[1:]:
        if catalog.root(name) != catalog.NAMES[0]:
            continue
        path = Path(args.root, catalog.source_file(name))
        mine = path.read_text("utf-8").splitlines()
        merged, clashes = merge(base, mine, theirs)
        for start, end in clashes:
            lines = f"line {start}" if end <= start else f"lines {start}-{end}"
            print(f"carry.py: {path.relative_to(args.root)} changes main.cpp's {lines} as recorded, which main.cpp "
                  "changes too: they are left as they are; check them by hand")
        if merged != mine:
            path.write_text("\n".join(merged) + "\n", "utf-8")
            print(f"carry.py: main.cpp's change carried into {path.relative_to(args.root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
