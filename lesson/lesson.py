"""swapdemo's lesson page: a step-by-step view of each program's real run.

Makes lesson.html from lesson.html.in, the runs record.py recorded (steps.json), README's questions and
ANSWERS.md's answers; with --my-run, the page of one run alone, main.cpp as it is now. Everything the page
draws comes from the recording (page.py puts it together).
"""

import argparse
import json
import sys
from pathlib import Path

from catalog import read_readme
from page import make_my_page, make_page


def main(argv=None):
    parser = argparse.ArgumentParser(prog="lesson.py", description=__doc__.split("\n")[0])
    parser.add_argument("--steps")
    parser.add_argument("--readme")
    parser.add_argument("--answers", help="ANSWERS.md; by default the one beside --readme")
    parser.add_argument("--my-run", help="a run record.py wrote: make its page alone")
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    try:
        if args.my_run:
            run = next(iter(json.loads(Path(args.my_run).read_text("utf-8"))["runs"].values()))
            page = make_my_page(run, run["source"])
        else:
            steps = json.loads(Path(args.steps).read_text("utf-8"))
            page = make_page(steps, read_readme(args.readme, args.answers))
    except (ValueError, OSError) as err:
        print(f"lesson.py: {err}", file=sys.stderr)
        return 1
    Path(args.out).write_text(page, "utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
