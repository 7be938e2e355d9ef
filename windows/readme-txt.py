#!/usr/bin/env python3
"""Writes README.txt and ANSWERS.txt, the zip's two text files: README.txt from
the parts of README.md between the lines "<!-- README.txt -->" and
"<!-- /README.txt -->", ANSWERS.txt from ANSWERS.md.

Where README.md links to a section of ANSWERS.md, on a line of its own,
README.txt points to that part of ANSWERS.txt instead. ANSWERS.txt gets
ANSWERS.md's sections in order, each under its title and GAP blank lines (well
over a screen) below the part before it, the first below the text that opens
the file. So a student reading them in Notepad, in a window of up to SCREEN
lines, sees one answer at a time, and each question before its answer.

Both are plain text for Notepad: headings underlined, inline code without
its backticks (a student would type them), code blocks indented by 4, "**"
dropped, links written as "text (address)", Mermaid blocks left out (the
plain-text drawing serves), <version> filled in, ASCII only, at most WIDTH
characters a line, CRLF line ends.
"""
import argparse
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lesson"))
import readme  # noqa: E402  README.md's folds and code blocks

SCREEN = 60  # lines a tall window shows at once
# Blank lines between the parts of ANSWERS.txt: a window of SCREEN lines scrolled to one part's heading shows
# that part (up to about 25 lines) and nothing of the next.
GAP = 100
WIDTH = 79  # characters a line at most, in an 80-column window
BLANK = "<<blank>>"  # a padding line that the tidying keeps


def underline(title, character):
    return f"{title}\n{character * len(title)}"


def plain(text):
    """A line of prose without the marks of bold and of inline code."""
    return text.replace("**", "").replace("`", "")


def marked_parts(markdown):
    parts = re.findall(r"^<!-- README\.txt -->\n(.*?)^<!-- /README\.txt -->$", markdown, re.M | re.S)
    if markdown.count("<!-- README.txt -->") != len(parts):
        sys.exit("README.md: a part opened with <!-- README.txt --> is never closed")
    if not parts:
        sys.exit("README.md: no part is marked for README.txt")
    return "\n".join(parts)


def text_of(rows):
    """Markdown's lines as plain text."""
    out = []
    for row in rows:
        line = row.text
        if row.code is not None:
            if row.code != "mermaid" and not line.startswith(readme.FENCE):
                out.append("    " + line if line else "")
            continue
        if re.fullmatch(r"<!--.*-->", line):
            continue
        heading = re.fullmatch(r"(#+) +(.*)", line)
        if heading:
            line = underline(plain(heading.group(2)), "=" if len(heading.group(1)) <= 2 else "-")
        else:
            line = re.sub(r"\[([^]]*)\]\(([^)]*)\)", r"\1 (\2)", plain(line).replace("<br>", " "))
        out.append(line)
    return re.sub(r"\n{3,}", "\n\n", "\n".join(out).strip("\n"))


def answer_parts(answers_md):
    """ANSWERS.md's sections that hold text (not a Mermaid picture alone): each its title and its text, by
    its anchor; and its text before them."""
    parsed = readme.parse(answers_md)
    parts = {}
    for anchor, rows in readme.sections(parsed).items():
        text = text_of(rows)
        if text:
            parts[anchor] = (plain(rows[0].section if rows else ""), text)
    intro = text_of(row for row in parsed.lines if not row.section and not row.text.startswith("# "))
    return intro, parts


def convert(marked, answers_md, answers_name):
    """README.txt's text, each link to an answer a pointer to ANSWERS.txt, and ANSWERS.txt's parts."""
    intro, parts = answer_parts(answers_md)
    titles = {readme.slug(section): section for section in readme.sections(readme.parse(answers_md))}
    rows, pointed = [], []
    for row in readme.parse(marked).lines:
        link = readme.ANSWER_LINK.search(row.text) if row.code is None else None
        if not link:
            rows.append(row)
            continue
        anchor = link.group(1)
        if anchor not in titles:
            raise ValueError(f"line {row.number} links to ANSWERS.md#{anchor}, which no heading of ANSWERS.md makes")
        if anchor in parts:
            pointed.append(anchor)
            title = parts[anchor][0]
            rows.append(row._replace(text=f"\n(In {answers_name}: {title.split(':')[0]}. Guess first.)\n"))
    unpointed = [parts[a][0] for a in parts if a not in pointed]
    if unpointed or pointed != sorted(pointed, key=list(parts).index):
        raise ValueError(f"its parts for README.txt link to each section of ANSWERS.md, in order; "
                         f"they link to {pointed}, and not to {unpointed}")
    answers = [f"{underline(parts[a][0], '-')}\n\n{parts[a][1]}" for a in parts]
    return text_of(rows), intro, "".join("\n\n" + f"{BLANK}\n" * GAP + answer for answer in answers)


def write(path, text, name, source):
    """Tidied, checked as Notepad would show it at 80 columns, and written with CRLF; a problem is told as
    the Markdown file's, source, which it is made of."""
    text = re.sub(r"[ ]+\n", "\n", text)
    text = re.sub(r"\n{3,}", "\n\n", text).strip("\n").replace(BLANK, "") + "\n"
    for problem, pattern in (("a character that is not ASCII, or a tab", r"[^\n -~]"),
                             (f"a line longer than {WIDTH} characters", rf"^.{{{WIDTH + 1},}}$"),
                             ("an HTML tag", r"^.*(<!--|</?(details|summary|br|a|b|i|p|code|div|span|img)[ >/]).*$")):
        found = re.search(pattern, text, re.M)
        if found:
            sys.exit(f"{source}: {name} would hold {problem}:\n{found.group(0)}")
    with open(path, "w", encoding="ascii", newline="\r\n") as f:
        f.write(text)


def main(markdown_path, answers_md_path, readme_path, answers_path, version):
    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read().replace("\r\n", "\n").replace("<version>", version)

    answers_name = Path(answers_path).name
    try:
        readme_text, intro, answers = convert(marked_parts(read(markdown_path)), read(answers_md_path),
                                              answers_name)
    except ValueError as err:
        sys.exit(f"README.md (its parts for README.txt) and ANSWERS.md: {err}")
    intro = intro.replace(Path(markdown_path).name, Path(readme_path).name)
    write(readme_path, readme_text, "README.txt", os.path.basename(markdown_path))
    write(answers_path, f"{underline(f'swapdemo {version}: the answers', '=')}\n\n{intro}{answers}", answers_name,
          os.path.basename(answers_md_path))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("markdown", metavar="README.md")
    parser.add_argument("answers_md", metavar="ANSWERS.md")
    parser.add_argument("readme", metavar="README.txt")
    parser.add_argument("answers", metavar="ANSWERS.txt")
    parser.add_argument("version", metavar="VERSION")
    args = parser.parse_args()
    main(args.markdown, args.answers_md, args.readme, args.answers, args.version)
