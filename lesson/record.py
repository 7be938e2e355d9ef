#!/usr/bin/env python3
"""Records programs' runs under gdb: the lesson's steps and each program's output.

Writes, from the programs' real runs, what gdb sees at each step, with the
source each was built from (a runs file), and each program's whole output to
NAME.out in the golden folder, if given. gdb runs in_gdb.py, beside this
file, to record a run; in_gdb.py sets the limits of a run.
"""

import argparse
import difflib
import html
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

IN_GDB = Path(__file__).resolve().parent / "in_gdb.py"
GDB_SECONDS = 240  # gdb itself, past every limit of a run: it has hung
AGAIN = "Fix that, then run cmake --workflow --preset my-run again."


def record_one(gdb_path, program, input_file=None):
    """One program's run under gdb (in_gdb.py): its steps, and how it ended. Its input is input_file's text,
    or none."""
    # Started from a path of one length, with no environment, the program's
    # stack, and so its addresses, are the same at each recording.
    with tempfile.TemporaryDirectory(prefix="lesson-", dir="/tmp") as tmp:
        copy = os.path.join(tmp, "program")
        shutil.copy(program, copy)
        if input_file:
            shutil.copy(input_file, os.path.join(tmp, "input.txt"))
        cmd = [gdb_path, "-nx", "-q", "-batch", "-iex", "set debuginfod enabled off", "-x", str(IN_GDB), copy]
        try:
            proc = subprocess.run(cmd, env=dict(os.environ, SHELL="/bin/sh"), cwd=tmp, capture_output=True,
                                  text=True, errors="replace", stdin=subprocess.DEVNULL, timeout=GDB_SECONDS)
        except subprocess.TimeoutExpired as err:
            raise RuntimeError(f"gdb did not finish recording {program} in {GDB_SECONDS} s") from err
        # The first line of an error says what failed; gdb's or in_gdb.py's own words follow it.
        try:
            run = json.loads(Path(tmp, "steps.json").read_text())
        except (OSError, ValueError) as err:  # none, or written only in part
            raise RuntimeError(f"gdb recorded nothing for {program}\n{proc.stderr.strip()}") from err
    if "error" in run:
        raise RuntimeError(f"{program}: {run['error']}" + (f"\n{run['detail']}" if "detail" in run else ""))
    return run


def record(gdb_path, programs):
    """The lesson's runs, each whole: a program cut at a limit would leave its golden file cut too."""
    runs = {name: record_one(gdb_path, program) for name, program in programs.items()}
    for name, run in runs.items():
        if run.get("output_cut") or run["end"] not in ("exited", "signal"):
            raise RuntimeError(f"{name} was cut at a limit of its recording (in_gdb.py: MAX_STEPS, MAX_SECONDS, "
                               "MAX_OUTPUT): a lesson's program must run to its end within them")
    return {"note": "Written by record.py from gdb's runs of the programs; do not edit "
                    "(CONTRIBUTING.md: Change the values or the title).",
            "runs": runs}


def dump(data):
    return json.dumps(data, sort_keys=True, indent=1) + "\n"


def _lines(data):
    """The runs, one line per fact; each address as the first variable that has it."""
    out = [f"{key}: {json.dumps(data[key])}" for key in sorted(data) if key != "runs"]
    for name, run in sorted(data.get("runs", {}).items()):
        labels = {}
        for step in run["steps"]:
            for frame in step["frames"]:
                for var in frame["variables"]:
                    labels.setdefault(var.get("address"), f"{frame['function']}'s {var['name']}")
        out += [f"{name} {key}: {json.dumps(run[key])}" for key in sorted(run) if key != "steps"]
        for i, step in enumerate(run["steps"], 1):
            out += [f"{name} step {i} {key}: {json.dumps(step[key])}" for key in sorted(step) if key != "frames"]
            for frame in step["frames"]:
                for var in frame["variables"]:
                    var = dict(var)
                    for key in ("address", "refers_to", "points_to"):
                        if var.get(key):
                            var[key] = "&" + labels.get(var[key], "?")
                    out.append(f"{name} step {i} {frame['function']}: {json.dumps(var, sort_keys=True)}")
    return out


def compare(recorded, committed, limit=40):
    """Where the committed runs are not what gdb recorded, as a diff; empty when they are."""
    diff = list(difflib.unified_diff(_lines(committed), _lines(recorded), "lesson/steps.json",
                                     "gdb's recording", n=0, lineterm=""))
    if not diff:
        return []
    more = f"\n... {len(diff) - limit} more lines" if len(diff) > limit else ""
    return ["lesson.html (lesson/steps.json) is not what gdb shows:\n" + "\n".join(diff[:limit]) + more]


def failed_page(path, said):
    """my-run's page when there is no run to show: what failed, and what to do."""
    Path(path).write_text(f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>my-run: not '
                          f'recorded</title></head>\n<body><h1>Your main.cpp: not recorded</h1>\n'
                          f"<p>{html.escape(said)}</p>\n<p>{html.escape(AGAIN)}</p></body></html>\n", "utf-8")


def my_run(args, programs):
    """my-run's recording of main.cpp; when it fails, one line, and the page says what failed. With no program,
    the page says that main.cpp did not build."""
    if not programs:
        failed_page(args.my_run, "main.cpp's run is not recorded: the last my-run stopped before it could record "
                    "it, most likely because main.cpp did not build. The terminal shows why.")
        return 0
    (name, program), = programs.items()
    given = args.input if args.input and os.path.isfile(args.input) else None
    try:
        data = {"runs": {name: record_one(args.gdb, program, input_file=given)}}
    except (RuntimeError, OSError) as err:
        said = f"main.cpp's run could not be recorded: {str(err).splitlines()[0].replace(program + ': ', '')}."
        failed_page(args.my_run, said)
        print(f"my-run: {said} {AGAIN}", file=sys.stderr)
        return 1
    Path(args.out).write_text(dump(data), "utf-8")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="record.py", description=__doc__.split("\n")[0])
    parser.add_argument("--gdb", default="gdb")
    parser.add_argument("--out", required=True, help="the runs file to write")
    parser.add_argument("--golden-dir", help="also write each program's whole output there, as NAME.out")
    parser.add_argument("--my-run", metavar="PAGE", help="record one program for my-run; when that fails, PAGE "
                        "says so (with no program: says that it did not build)")
    parser.add_argument("--input", metavar="FILE", help="what the program reads, when FILE exists")
    parser.add_argument("programs", nargs="*", metavar="NAME=PROG")
    args = parser.parse_args(argv)
    programs = dict(item.split("=", 1) for item in args.programs)
    if args.my_run:
        return my_run(args, programs)
    try:
        data = record(args.gdb, programs)
    except (RuntimeError, OSError) as err:
        print(f"record.py: {err}", file=sys.stderr)
        return 1
    Path(args.out).write_text(dump(data), "utf-8")
    if args.golden_dir:
        for name, run in data["runs"].items():
            Path(args.golden_dir, f"{name}.out").write_bytes(run["output"].encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
