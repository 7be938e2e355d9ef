#!/usr/bin/env python3
"""Measures swapdemo against a bare program with the same output, side by side.

For the `bench` target, a table of instructions and times (in the Windows
build, of the two .exe sizes), each against its goal in GOALS, which the
native.instructions case (tests/cases.py) holds swapdemo to as well; and the
baseline's source, written from the golden file at build time, so that a
golden file recorded anew or put back is read again.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

GOALS = {"baseline": 1.05, "floor": 2.5, "size": 1.05}


def instructions(valgrind, program):
    """Instructions one run executes, counted by callgrind."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=" + out, program],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
        with open(out) as f:
            return int(re.search(r"^summary: (\d+)$", f.read(), re.MULTILINE).group(1))


def mean_time_ms(program):
    """Mean wall time of one run, from hyperfine, or None without it."""
    if shutil.which("hyperfine") is None:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "times.json")
        subprocess.run(["hyperfine", "--shell=none", "--warmup", "20", "--runs", "300", "--output=null",
                        "--export-json", out, program],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(out) as f:
            return json.load(f)["results"][0]["mean"] * 1000


def row(name, *cells):
    print(f"| {name} | " + " | ".join(cells) + " |")


def met(ratio, goal):
    return ratio <= GOALS[goal]


def verdict(ratio, goal):
    return f"{ratio:.3f} (goal <= {GOALS[goal]}: {'met' if met(ratio, goal) else 'MISSED'})"


def sizes(*windows):
    size, base_size = (os.path.getsize(exe) for exe in windows)
    ratio = size / base_size
    row("measure", "swapdemo.exe", "baseline.exe", "swapdemo / baseline")
    row("---", "---:", "---:", "---")
    row("Windows .exe size, bytes", f"{size:,}", f"{base_size:,}", verdict(ratio, "size"))
    return 0 if met(ratio, "size") else 1


def table(valgrind, *programs):
    demo, base, floor = (instructions(valgrind, p) for p in programs)
    ratios = {"baseline": demo / base, "floor": demo / floor}
    row("measure", "swapdemo", "bare baseline", "empty static C", "swapdemo / baseline", "swapdemo / empty C")
    row("---", "---:", "---:", "---:", "---", "---")
    row("instructions per run (callgrind)", f"{demo:,}", f"{base:,}", f"{floor:,}",
        *(verdict(ratio, goal) for goal, ratio in ratios.items()))

    times = [mean_time_ms(p) for p in programs]
    if None in times:
        row("wall time per run (hyperfine)", "hyperfine not installed", "", "", "", "")
    else:
        row("wall time per run, ms (hyperfine, for information)", *(f"{t:.3f}" for t in times),
            f"{times[0] / times[1]:.3f}", f"{times[0] / times[2]:.3f}")
    return 0 if all(met(ratio, goal) for goal, ratio in ratios.items()) else 1


def write_baseline(golden, template, out):
    """The baseline's source: the template with each line of the golden file printed by std::cout, the
    number at its end, if any, as an int, as swapdemo prints it."""
    statements = []
    with open(golden, encoding="utf-8") as f:
        for line in f.read().splitlines():
            label, number = re.fullmatch(r"(.*?)(-?(?:0|[1-9]\d*))?", line).groups()
            label = label.replace("\\", "\\\\").replace('"', '\\"')
            statements.append(f'std::cout << "{label}"' + (f" << {number}" if number else "") + " << std::endl;")
    with open(template, encoding="utf-8") as f:
        text = f.read().replace("@statements@", "\n    ".join(statements))
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(prog="bench.py", description=__doc__.split("\n")[0])
    parser.add_argument("--valgrind", default="valgrind")
    forms = parser.add_subparsers(dest="form", required=True)
    for form, programs in (("table", ["SWAPDEMO", "BASELINE", "EMPTY"]), ("sizes", ["SWAPDEMO_EXE", "BASELINE_EXE"])):
        sub = forms.add_parser(form)
        for name in programs:
            sub.add_argument(name.lower())
    sub = forms.add_parser("baseline", help="write the baseline's source from the golden file")
    for name in ("golden", "template", "out"):
        sub.add_argument(name)
    args = parser.parse_args(argv)
    if args.form == "baseline":
        return write_baseline(args.golden, args.template, args.out)
    if args.form == "sizes":
        return sizes(args.swapdemo_exe, args.baseline_exe)
    if shutil.which(args.valgrind) is None:
        print(f"bench.py: no {args.valgrind}, which counts the instructions: install valgrind", file=sys.stderr)
        return 1
    return table(args.valgrind, args.swapdemo, args.baseline, args.empty)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
