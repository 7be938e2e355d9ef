#!/usr/bin/env python3
"""Records each edit's run under gdb: the lesson's steps and each program's output.

Writes, from the programs' real runs, what gdb sees at each line (steps.json,
with the hash of the main.cpp they were built from), and each program's whole
output to the golden file it is given. gdb runs in_gdb.py, beside this file,
to record a run.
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

from lesson import NAMES, pairs

HERE = Path(__file__).resolve().parent


def record_one(gdb_path, program):
    """The list of stops of one program's run under gdb (in_gdb.py)."""
    # Started from a path of one length, with no environment, the program's
    # stack, and so its addresses, are the same at each recording.
    with tempfile.TemporaryDirectory(prefix="lesson-", dir="/tmp") as tmp:
        out_json, copy = os.path.join(tmp, "steps.json"), os.path.join(tmp, "swapdemo")
        shutil.copy(program, copy)
        env = dict(os.environ, SHELL="/bin/sh", LESSON_TRACE_JSON=out_json,
                   LESSON_TRACE_TEXT=os.path.join(tmp, "output.txt"))
        cmd = [gdb_path, "-nx", "-q", "-batch", "-iex", "set debuginfod enabled off",
               "-x", str(HERE / "in_gdb.py"), copy]
        proc = subprocess.run(cmd, env=env, cwd=tmp, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120, check=False)
        if not os.path.exists(out_json):
            raise RuntimeError(f"gdb recorded nothing for {program}:\n{proc.stderr.strip()}")
        steps = json.loads(Path(out_json).read_text())
    if isinstance(steps, dict):
        raise RuntimeError(f"{program}: {steps['error']}")
    if not steps or steps[0]["function"] != "main":
        raise RuntimeError(f"gdb did not stop in main of {program} (built with -g?)")
    if not any(s["function"] == "swap" for s in steps):
        raise RuntimeError(f"gdb never stepped into swap in {program} (built with -O0 -g?)")
    return steps


def record(gdb_path, programs, main_sha256):
    return {"note": "Written by record.py from gdb's runs of the programs; do not edit "
                    "(CONTRIBUTING.md: Changing the values or the title).",
            "main_cpp_sha256": main_sha256,
            "edits": {name: {"steps": record_one(gdb_path, programs[name])} for name in NAMES}}


def dump(data):
    return json.dumps(data, sort_keys=True, indent=2) + "\n"


def _lines(data):
    """The steps, one line per field; each address as the first variable that has it."""
    out = [f"{key}: {json.dumps(data[key])}" for key in sorted(data) if key != "edits"]
    runs = data.get("edits", {})
    for name in NAMES + sorted(set(runs) - set(NAMES)):
        steps = runs.get(name, {}).get("steps")
        if steps is None:
            out.append(f"{name}: no steps")
            continue
        for i, step in enumerate(steps, 1):
            step = dict(step)
            addresses = step.pop("addresses", {})
            for key in sorted(step):
                out.append(f"{name} step {i} {key}: {json.dumps(step[key], sort_keys=True)}")
            first = {}
            for var, addr in addresses.items():
                first.setdefault(addr, var)
            out.append(f"{name} step {i} addresses: "
                       + " ".join(f"&{var}=&{first[addr]}" for var, addr in sorted(addresses.items())))
    return out


def compare(recorded, committed, limit=40):
    """Where committed steps.json is not what gdb recorded, as a diff; empty when it is."""
    diff = list(difflib.unified_diff(_lines(committed), _lines(recorded), "lesson/steps.json",
                                     "gdb's recording", n=0, lineterm=""))
    if not diff:
        return []
    more = f"\n... {len(diff) - limit} more lines" if len(diff) > limit else ""
    return ["lesson.html (lesson/steps.json) is not what gdb shows:\n"
            + "\n".join(diff[:limit]) + more]


def main(argv=None):
    parser = argparse.ArgumentParser(prog="record.py", description=__doc__.split("\n")[0])
    parser.add_argument("--gdb", default="gdb")
    parser.add_argument("--main-sha256", required=True, help="main.cpp's hash, as the build computed it")
    parser.add_argument("--out", required=True, help="the steps file to write")
    parser.add_argument("--golden", action="append", metavar="NAME=FILE",
                        help="for each edit: also write its program's whole output to FILE")
    parser.add_argument("programs", nargs="+", metavar="NAME=PROG")
    args = parser.parse_args(argv)
    programs = pairs(args.programs, "PROG")
    goldens = pairs(args.golden, "FILE") if args.golden else {}
    try:
        data = record(args.gdb, programs, args.main_sha256)
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as err:
        print(f"record.py: {err}", file=sys.stderr)
        return 1
    Path(args.out).write_text(dump(data), "utf-8")
    for name, golden in goldens.items():
        Path(golden).write_bytes(data["edits"][name]["steps"][-1]["output"].encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
