"""README.md's and ANSWERS.md's lines as the lesson page, the zip's texts, the tests and CI read them: each
line's section, fold and code block; and their prose as HTML.

A fold runs from a line "<details><summary>TITLE</summary>" to a line "</details>". A code block runs from a
line that starts with ``` (and its language) to the next such line. A section is a "## " heading and the lines
after it.
"""
import html as _html
import re
from typing import NamedTuple, Optional

FOLD = re.compile(r"<details><summary>(.*)</summary>")
FENCE = "```"
# A link to a section of ANSWERS.md, where README points to an answer.
ANSWER_LINK = re.compile(r"\]\(ANSWERS\.md#([a-z0-9-]+)\)")


class Line(NamedTuple):
    number: int
    text: str
    section: str  # the heading of its section, without "## "; "" before the first
    fold: Optional[str]  # the title of the fold it is in (its first and last lines too), else None
    code: Optional[str]  # the language of its code block ("" for none; its ``` lines too), else None


class Span(NamedTuple):
    """A code block: its language, and its first and last lines' numbers."""
    name: str
    first: int
    last: int


class Readme(NamedTuple):
    lines: list  # each a Line
    code: list  # each a Span, in order

    def inside(self, span):
        """The text between a span's first and last lines."""
        return "".join(line.text + "\n" for line in self.lines[span.first:span.last - 1])


def parse(text):
    """The Markdown text's lines and code blocks; ValueError where a fold or code block is broken."""
    rows, blocks = [], []
    section, fold, code, start = "", None, None, 0
    for number, line in enumerate(text.split("\n"), 1):
        if code is not None:  # in a code block, to its closing ```
            rows.append(Line(number, line, section, fold, code))
            if line.startswith(FENCE):
                blocks.append(Span(code, start, number))
                code = None
            continue
        if line.startswith(FENCE):
            code, start = line[len(FENCE):].strip(), number
        elif opened := FOLD.fullmatch(line):
            if fold is not None:
                raise ValueError(f"line {number}: a fold inside the fold {fold!r}: {line}")
            fold = opened.group(1)
        elif line.startswith("<details") or "<summary>" in line:
            raise ValueError(f"line {number}: write a fold's first line as <details><summary>TITLE</summary>, "
                             f"not: {line}")
        elif line.startswith("## "):
            section = line[3:].strip()
        elif line == "</details>" and fold is None:
            raise ValueError(f"line {number}: </details> closes no fold")
        rows.append(Line(number, line, section, fold, code))
        if line == "</details>":
            fold = None
    if fold is not None or code is not None:
        raise ValueError(f"the fold {fold!r} is never closed with </details>" if fold is not None
                         else "a code block is never closed")
    return Readme(rows, blocks)


def _inline(text):
    """Markdown's `code` and **bold**, escaped."""
    out = []
    for part in re.split(r"(`[^`]+`)", text):
        if part.startswith("`") and part.endswith("`") and len(part) > 1:
            out.append(f"<code>{_html.escape(part[1:-1])}</code>")
        else:
            out.append(re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", _html.escape(part)))
    return "".join(out)


def html(text):
    """README's prose as HTML: paragraphs and lists of inline text."""
    out = []
    for block in re.split(r"\n\s*\n", text.strip()):
        block = block.strip()
        if block.startswith("- "):
            items = re.split(r"\n\s*- ", block[2:])
            out.append("<ul>" + "".join(f"<li>{_inline(' '.join(i.split()))}</li>" for i in items) + "</ul>")
        else:
            out.append(f"<p>{_inline(' '.join(block.split()))}</p>")
    return "".join(out)


def sections(parsed):
    """Each "## " section's rows, after its heading, by its heading's anchor as GitHub makes it."""
    found = {}
    for row in parsed.lines:
        if row.section:
            rows = found.setdefault(re.sub(r"[^\w\- ]", "", row.section.lower()).replace(" ", "-"), [])
            if row.code is not None or not row.text.startswith("## "):
                rows.append(row)
    return found


def packages(text):
    """The packages of README's line that installs what every test needs: of its apt-get install lines in
    code blocks, the one that names the most."""
    lines = [m.group(1).split() for row in parse(text).lines if row.code is not None
             for m in [re.search(r"apt-get install ([^\n`]*)", row.text)] if m]
    if not lines:
        raise ValueError("no apt-get install line in a code block")
    return max(lines, key=len)


if __name__ == "__main__":  # CI installs them: python3 lesson/readme.py packages < README.md
    import sys
    try:
        print(" ".join(packages(sys.stdin.read())))
    except ValueError as err:
        sys.exit(f"README.md: {err}")
