#!/usr/bin/env python3
"""Writes the zip's README.txt, of README.md's parts between "<!-- README.txt -->" and "<!-- /README.txt -->",
and its ANSWERS.txt, of ANSWERS.md: plain ASCII text for Notepad, at most WIDTH characters a line, CRLF line ends.

Headings are underlined, code blocks indented by 4, links "text (address)"; no backticks, "**" or Mermaid
block; <version> filled in. README's link to an answer, on a line of its own, points to that part of
ANSWERS.txt, each part GAP blank lines below the one before: a window of SCREEN lines shows one at a time.
"""
import argparse
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lesson"))
import readme  # noqa: E402

SCREEN = 60  # lines a tall window shows at once
GAP = 100  # blank lines between ANSWERS.txt's parts: a screen shows a part (up to ~25 lines) and none of the next
WIDTH = 79  # characters a line at most, in an 80-column window
BLANK = "<<blank>>"  # a padding line that the tidying keeps


def underline(title, character):
    return f"{title}\n{character * len(title)}"


def plain(text):
    """A line of prose without the marks of bold and of inline code."""
    return text.replace("**", "").replace("`", "")


def text_of(rows):
    """Markdown's lines as plain text."""
    out = []
    for row in rows:
        line = row.text
        if row.code is not None:
            if row.code != "mermaid" and not line.startswith(readme.FENCE):
                out.append("    " + line if line else "")
        elif heading := re.fullmatch(r"(#+) +(.*)", line):
            out.append(underline(plain(heading.group(2)), "=" if len(heading.group(1)) <= 2 else "-"))
        elif not re.fullmatch(r"<!--.*-->", line):
            out.append(re.sub(r"\[([^]]*)\]\(([^)]*)\)", r"\1 (\2)", plain(line).replace("<br>", " ")))
    return re.sub(r"\n{3,}", "\n\n", "\n".join(out).strip("\n"))


def convert(markdown, answers_md, answers_name):
    """README.txt's text; ANSWERS.txt's text before its parts, and its parts."""
    marked = re.findall(r"^<!-- README\.txt -->\n(.*?)^<!-- /README\.txt -->$", markdown, re.M | re.S)
    if markdown.count("<!-- README.txt -->") != len(marked):
        raise ValueError("README.md: a part opened with <!-- README.txt --> is never closed")
    if not marked:
        raise ValueError("README.md: no part is marked for README.txt")
    answers = readme.parse(answers_md)
    sections = readme.sections(answers)
    # The sections that hold text (not a Mermaid picture alone): each its title and its text, by its anchor.
    parts = {anchor: (plain(rows[0].section), text) for anchor, rows in sections.items() if (text := text_of(rows))}
    rows, pointed = [], []
    for row in readme.parse("\n".join(marked)).lines:
        link = readme.ANSWER_LINK.search(row.text) if row.code is None else None
        if not link:
            rows.append(row)
        elif link.group(1) not in sections:
            raise ValueError(f"README.md's parts for README.txt: line {row.number} links to "
                             f"ANSWERS.md#{link.group(1)}, which no heading of ANSWERS.md makes")
        elif link.group(1) in parts:
            pointed.append(link.group(1))
            title = parts[link.group(1)][0].split(":")[0]
            rows.append(row._replace(text=f"\n(In {answers_name}: {title}. Guess first.)\n"))
    if any(a not in pointed for a in parts) or pointed != sorted(pointed, key=list(parts).index):
        raise ValueError(f"README.md's parts for README.txt link to each section of ANSWERS.md, in order; "
                         f"they link to {pointed}, and not to {[parts[a][0] for a in parts if a not in pointed]}")
    intro = text_of(row for row in answers.lines if not row.section and not row.text.startswith("# "))
    gap = "\n\n" + f"{BLANK}\n" * GAP
    return text_of(rows), intro, "".join(f"{gap}{underline(title, '-')}\n\n{text}" for title, text in parts.values())


def write(path, text, source):
    """Tidied, checked as Notepad shows it at 80 columns, and written with CRLF; a problem is told as the
    Markdown file's it is made of."""
    text = re.sub(r"[ ]+\n", "\n", text)
    text = re.sub(r"\n{3,}", "\n\n", text).strip("\n").replace(BLANK, "") + "\n"
    for problem, pattern in (("a character that is not ASCII, or a tab", r"[^\n -~]"),
                             (f"a line longer than {WIDTH} characters", rf"^.{{{WIDTH + 1},}}$"),
                             ("an HTML tag", r"^.*(<!--|</?(details|summary|br|a|b|i|p|code|div|span|img)[ >/]).*$")):
        if found := re.search(pattern, text, re.M):
            sys.exit(f"{source}: {Path(path).name} would hold {problem}:\n{found.group(0)}")
    Path(path).write_text(text, encoding="ascii", newline="\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("README.md", "ANSWERS.md", "README.txt", "ANSWERS.txt", "VERSION"):
        parser.add_argument(name.replace(".", "_"), metavar=name)
    args = parser.parse_args()
    markdown, answers_md = (Path(path).read_text("utf-8").replace("\r\n", "\n").replace("<version>", args.VERSION)
                            for path in (args.README_md, args.ANSWERS_md))
    try:
        readme_text, intro, answers = convert(markdown, answers_md, Path(args.ANSWERS_txt).name)
    except ValueError as err:
        sys.exit(str(err))
    write(args.README_txt, readme_text, "README.md")
    write(args.ANSWERS_txt, f"{underline(f'swapdemo {args.VERSION}: the answers', '=')}\n\n"
                            f"{intro.replace('README.md', 'README.txt')}{answers}", "ANSWERS.md")


if __name__ == "__main__":
    main()
