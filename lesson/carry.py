#!/usr/bin/env python3
"""Carries main.cpp's change since the lesson was recorded into the lesson's other programs.

Each program of programs.json that is an edit of main.cpp, directly or through the belief it stands
for, keeps its own edit and takes main.cpp's change around it: git merge-file of main.cpp as recorded
(steps.json), main.cpp now, and the program. A program that changes some of the lines main.cpp changes
is left as it is, and named, for the change to be made there by hand; one that is main.cpp with other
values keeps its own lines where they clash. Prints each file it changes.
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import catalog  # the lesson's programs


def merged(git, program, base, theirs, ours=False):
    """The program with main.cpp's change made in it; None where both change the same lines, unless ours:
    then the program's own lines stay there."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = [Path(tmp, name) for name in ("program", "recorded", "now")]
        for path, text in zip(paths, (program, base, theirs)):
            path.write_text(text, "utf-8")
        done = subprocess.run([git, "merge-file", "-p", "-q"] + ["--ours"] * ours + paths,
                              capture_output=True, text=True, encoding="utf-8")
    if not 0 <= done.returncode <= 127:  # else the number of clashes
        raise SystemExit(f"carry.py: git merge-file failed: {done.stderr.strip()}")
    return done.stdout if done.returncode == 0 else None


def main(argv=None):
    parser = argparse.ArgumentParser(prog="carry.py", description=__doc__.split("\n")[0])
    parser.add_argument("--git", default="git")
    parser.add_argument("--steps", required=True, help="the recorded runs, with each program's source")
    parser.add_argument("--root", required=True, help="the project's folder")
    args = parser.parse_args(argv)
    first = catalog.NAMES[0]
    recorded = json.loads(Path(args.steps).read_text("utf-8"))["runs"][first]["source"]
    now = Path(args.root, catalog.source_file(first)).read_text("utf-8")
    for name in (n for n in catalog.NAMES[1:] if catalog.root(n) == first):
        source = catalog.source_file(name)
        program = Path(args.root, source).read_text("utf-8")
        text = merged(args.git, program, recorded, now, ours=name in catalog.VALUES_OF)
        if text == now:
            print(f"carry.py: {source} is now main.cpp itself: give it other values by hand")
        elif text is None:
            print(f"carry.py: {source} changes some of the lines that main.cpp changes: it is left as it is; "
                  "make main.cpp's change there by hand, if it is not made already")
        elif text != program:
            Path(args.root, source).write_text(text, "utf-8")
            print(f"carry.py: main.cpp's change carried into {source}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
