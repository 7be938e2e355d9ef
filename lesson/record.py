#!/usr/bin/env python3
"""Records programs' runs under gdb: the lesson's steps and each program's output.

Writes, from the programs' real runs, what gdb sees at each step, with the
source each was built from (a runs file), and each program's whole output to
NAME.out in the golden folder, if given. gdb runs in_gdb.py, beside this
file, to record a run.
"""

import argparse
import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def record_one(gdb_path, program, max_steps=200):
    """One program's run under gdb (in_gdb.py): its steps, and how it ended."""
    # Started from a path of one length, with no environment, the program's
    # stack, and so its addresses, are the same at each recording.
    with tempfile.TemporaryDirectory(prefix="lesson-", dir="/tmp") as tmp:
        out_json, copy = os.path.join(tmp, "steps.json"), os.path.join(tmp, "program")
        shutil.copy(program, copy)
        env = dict(os.environ, SHELL="/bin/sh", LESSON_TRACE_JSON=out_json, LESSON_MAX_STEPS=str(max_steps),
                   LESSON_TRACE_TEXT=os.path.join(tmp, "output.txt"))
        cmd = [gdb_path, "-nx", "-q", "-batch", "-iex", "set debuginfod enabled off",
               "-x", str(HERE / "in_gdb.py"), copy]
        proc = subprocess.run(cmd, env=env, cwd=tmp, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=300, check=False)
        if not os.path.exists(out_json):
            raise RuntimeError(f"gdb recorded nothing for {program}:\n{proc.stderr.strip()}")
        run = json.loads(Path(out_json).read_text())
    if "error" in run:
        raise RuntimeError(f"{program}: {run['error']}")
    if not run["steps"]:
        raise RuntimeError(f"gdb did not stop in main of {program} (built with -O0 -g?)")
    return run


def record(gdb_path, programs):
    return {"note": "Written by record.py from gdb's runs of the programs; do not edit "
                    "(CONTRIBUTING.md: Changing the values or the title).",
            "runs": {name: record_one(gdb_path, program) for name, program in programs.items()}}


def dump(data):
    return json.dumps(data, sort_keys=True, indent=1) + "\n"


def _lines(data):
    """The runs, one line per fact; each address as the first variable that has it."""
    out = [f"{key}: {json.dumps(data[key])}" for key in sorted(data) if key != "runs"]
    for name, run in sorted(data.get("runs", {}).items()):
        names = {}
        for step in run["steps"]:
            for frame in step["frames"]:
                for var in frame["variables"]:
                    names.setdefault(var.get("address"), f"{frame['function']}'s {var['name']}")
        out += [f"{name} {key}: {json.dumps(run[key])}" for key in sorted(run) if key != "steps"]
        for i, step in enumerate(run["steps"], 1):
            out += [f"{name} step {i} {key}: {json.dumps(step[key])}" for key in sorted(step) if key != "frames"]
            for frame in step["frames"]:
                for var in frame["variables"]:
                    var = dict(var)
                    for key in ("address", "refers_to", "points_to"):
                        if var.get(key):
                            var[key] = "&" + names.get(var[key], "?")
                    out.append(f"{name} step {i} {frame['function']}: {json.dumps(var, sort_keys=True)}")
    return out


def compare(recorded, committed, limit=40):
    """Where the committed runs are not what gdb recorded, as a diff; empty when they are."""
    diff = list(difflib.unified_diff(_lines(committed), _lines(recorded), "lesson/steps.json",
                                     "gdb's recording", n=0, lineterm=""))
    if not diff:
        return []
    more = f"\n... {len(diff) - limit} more lines" if len(diff) > limit else ""
    return ["lesson.html (lesson/steps.json) is not what gdb shows:\n"
            + "\n".join(diff[:limit]) + more]


def pairs(items, what):
    """NAME=WHAT arguments as a dict, in order."""
    found = {}
    for item in items or ():
        name, sep, path = item.partition("=")
        if not sep or not name:
            raise SystemExit(f"expected NAME={what}, got {item!r}")
        found[name] = path
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(prog="record.py", description=__doc__.split("\n")[0])
    parser.add_argument("--gdb", default="gdb")
    parser.add_argument("--out", required=True, help="the runs file to write")
    parser.add_argument("--golden-dir", help="also write each program's whole output there, as NAME.out")
    parser.add_argument("programs", nargs="+", metavar="NAME=PROG")
    args = parser.parse_args(argv)
    try:
        data = record(args.gdb, pairs(args.programs, "PROG"))
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as err:
        print(f"record.py: {err}", file=sys.stderr)
        return 1
    Path(args.out).write_text(dump(data), "utf-8")
    if args.golden_dir:
        for name, run in data["runs"].items():
            Path(args.golden_dir, f"{name}.out").write_bytes(run["output"].encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
