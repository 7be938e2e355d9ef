"""README.md's lines as the lesson page, the zip's texts and the tests read them.

A fold is a line "<details><summary>TITLE</summary>", then its lines, then a
line "</details>"; folds do not nest. A code block is a line that starts
with ``` (and its language, if any), then its lines, then a line that
starts with ``` again. A section is a "## " heading and the lines after it.
"""
import re
from typing import NamedTuple, Optional

FOLD = re.compile(r"<details><summary>(.*)</summary>")
FOLD_END = "</details>"
FENCE = "```"


class Line(NamedTuple):
    number: int
    text: str
    section: str  # the heading of the section it is in, without "## "; "" before the first
    fold: Optional[str]  # the title of the fold it is in (its first and last lines too), else None
    code: Optional[str]  # the language of the code block it is in ("" for none; its ``` lines too), else None


class Readme(NamedTuple):
    lines: list  # each a Line
    folds: list  # each fold's title and the text between its first and last lines, in order
    code: list  # each code block's language and text, in order


def parse(text):
    """The Markdown text's lines, folds and code blocks; ValueError where a fold or code block is broken."""
    rows, folds, blocks = [], [], []
    section, fold, code = "", None, None
    for number, line in enumerate(text.split("\n"), 1):
        if code is not None:
            rows.append(Line(number, line, section, fold, code))
            if fold is not None:
                folds[-1][1].append(line + "\n")
            if line.startswith(FENCE):
                code = None
            else:
                blocks[-1][1].append(line + "\n")
            continue
        if line.startswith(FENCE):
            code = line[len(FENCE):].strip()
            blocks.append((code, []))
        elif FOLD.fullmatch(line):
            if fold is not None:
                raise ValueError(f"line {number}: a fold inside the fold {fold!r}: {line}")
            fold = FOLD.fullmatch(line).group(1)
            folds.append((fold, []))
            rows.append(Line(number, line, section, fold, code))
            continue
        elif line.startswith("<details") or "<summary>" in line:
            raise ValueError(f"line {number}: write a fold's first line as <details><summary>TITLE</summary>, "
                             f"not: {line}")
        elif line.startswith("## "):
            section = line[3:].strip()
        rows.append(Line(number, line, section, fold, code))
        if line == FOLD_END:
            if fold is None:
                raise ValueError(f"line {number}: {FOLD_END} closes no fold")
            fold = None
        elif fold is not None:
            folds[-1][1].append(line + "\n")
    if fold is not None:
        raise ValueError(f"the fold {fold!r} is never closed with {FOLD_END}")
    if code is not None:
        raise ValueError("a code block is never closed")
    return Readme(rows, [(t, "".join(b)) for t, b in folds], [(c, "".join(b)) for c, b in blocks])
