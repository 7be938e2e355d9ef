#!/usr/bin/env python3
"""Measures swapdemo against a bare program with the same output, side by side.

`table`: the instructions (callgrind) and wall times (hyperfine) of swapdemo, the baseline and an empty C
program; `sizes`: the Windows build's two .exe sizes; each ratio against its goal in GOALS (native.instructions
holds swapdemo to "baseline"). `baseline` writes the baseline's source from the golden file at build time.
"""
import argparse
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

GOALS = {"baseline": 1.05, "floor": 2.5, "size": 1.05}


def written_by(command):
    """The text of the file that command(out) writes to out, a file of its own."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp, "out")
        subprocess.run(command(out), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        return out.read_text()


def instructions(valgrind, program):
    """Instructions one run executes, counted by callgrind."""
    text = written_by(lambda out: [valgrind, "--tool=callgrind", f"--callgrind-out-file={out}", program])
    return int(re.search(r"^summary: (\d+)$", text, re.MULTILINE).group(1))


def mean_time_ms(program):
    """Mean wall time of one run, from hyperfine."""
    text = written_by(lambda out: ["hyperfine", "--shell=none", "--warmup", "20", "--runs", "300", "--output=null",
                                   "--export-json", out, program])
    return json.loads(text)["results"][0]["mean"] * 1000


def row(*cells):
    print("| " + " | ".join(cells) + " |")


def met(ratio, goal):
    return ratio <= GOALS[goal]


def verdict(ratio, goal):
    return f"{ratio:.3f} (goal <= {GOALS[goal]}: {'met' if met(ratio, goal) else 'MISSED'})"


def sizes(swapdemo, baseline):
    size, base_size = (Path(exe).stat().st_size for exe in (swapdemo, baseline))
    row("measure", "swapdemo.exe", "baseline.exe", "swapdemo / baseline")
    row("---", "---:", "---:", "---")
    row("Windows .exe size, bytes", f"{size:,}", f"{base_size:,}", verdict(size / base_size, "size"))
    return met(size / base_size, "size")


def table(valgrind, *programs):
    demo, base, floor = (instructions(valgrind, p) for p in programs)
    ratios = {"baseline": demo / base, "floor": demo / floor}
    row("measure", "swapdemo", "bare baseline", "empty static C", "swapdemo / baseline", "swapdemo / empty C")
    row("---", "---:", "---:", "---:", "---", "---")
    row("instructions per run (callgrind)", f"{demo:,}", f"{base:,}", f"{floor:,}",
        *(verdict(ratio, goal) for goal, ratio in ratios.items()))
    if shutil.which("hyperfine") is None:
        row("wall time per run (hyperfine)", "hyperfine not installed", "", "", "", "")
    else:
        times = [mean_time_ms(p) for p in programs]
        row("wall time per run, ms (hyperfine, for information)", *(f"{t:.3f}" for t in times),
            f"{times[0] / times[1]:.3f}", f"{times[0] / times[2]:.3f}")
    return all(met(ratio, goal) for goal, ratio in ratios.items())


def write_baseline(golden, template, out):
    """The template with each line of the golden file printed by std::cout, the number at its end, if any,
    as an int, as swapdemo prints it."""
    statements = []
    for line in Path(golden).read_text(encoding="utf-8").splitlines():
        label, number = re.fullmatch(r"(.*?)(-?(?:0|[1-9]\d*))?", line).groups()
        label = label.replace("\\", "\\\\").replace('"', '\\"')
        statements.append(f'std::cout << "{label}"' + (f" << {number}" if number else "") + " << std::endl;")
    text = Path(template).read_text(encoding="utf-8").replace("@statements@", "\n    ".join(statements))
    Path(out).write_text(text, encoding="utf-8")


def main(argv):
    parser = argparse.ArgumentParser(prog="bench.py", description=__doc__.split("\n")[0])
    parser.add_argument("--valgrind", default="valgrind")
    forms = parser.add_subparsers(dest="form", required=True)
    for form, files in (("table", ("SWAPDEMO", "BASELINE", "EMPTY")), ("sizes", ("SWAPDEMO_EXE", "BASELINE_EXE")),
                        ("baseline", ("GOLDEN", "TEMPLATE", "OUT"))):
        forms.add_parser(form).add_argument("files", nargs=len(files), metavar=files)
    args = parser.parse_args(argv)
    if args.form == "baseline":
        write_baseline(*args.files)
        return 0
    if args.form == "sizes":
        return 0 if sizes(*args.files) else 1
    if shutil.which(args.valgrind) is None:
        print(f"bench.py: no {args.valgrind}, which counts the instructions: install valgrind", file=sys.stderr)
        return 1
    return 0 if table(args.valgrind, *args.files) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
