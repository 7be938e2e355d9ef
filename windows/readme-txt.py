#!/usr/bin/env python3
"""Writes README.txt and ANSWERS.txt, the zip's two text files, from the parts
of README.md between the lines "<!-- README.txt -->" and "<!-- /README.txt -->".

README.txt gets those parts without their folds (as lesson/readme.py reads
them): each fold becomes one line that points to its part in ANSWERS.txt,
which gets the folds in order, each under its title and a screen below the
part before it. So a student reading them in Notepad sees each question
before its answer.

Both are plain text for Notepad: headings underlined, inline code without
its backticks (a student would type them), code blocks indented by 4, "**"
dropped, links written as "text (address)", Mermaid blocks left out (the
plain-text drawing serves), <version> filled in, ASCII only, at most WIDTH
characters a line, CRLF line ends.
"""
import argparse
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lesson"))
import readme  # noqa: E402  README.md's folds and code blocks

SCREEN = 25  # lines Notepad shows at once: a screen of them apart each part of ANSWERS.txt from the next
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


def convert(marked, answers_name):
    parsed = readme.parse(marked)
    out, folds, fold = [], [], None  # fold: the lines of the fold being read
    for row in parsed.lines:
        line = row.text
        if row.code is not None:
            if row.code != "mermaid" and not line.startswith(readme.FENCE):
                (fold if fold is not None else out).append("    " + line if line else "")
            continue
        if row.fold is not None and fold is None:
            fold = []  # its first line
            continue
        if line == readme.FOLD_END:
            text = re.sub(r"\n{3,}", "\n\n", "\n".join(fold).strip("\n"))
            fold = None
            if not text:
                continue  # a fold that held only a Mermaid picture
            title = plain(row.fold)
            folds.append(f"{underline(title, '-')}\n\n{text}")
            out.append(f'\n(In {answers_name}: {title.split(":")[0]}. Guess first.)\n')
            continue
        if re.fullmatch(r"<!--.*-->", line):
            continue
        heading = re.fullmatch(r"(#+) +(.*)", line)
        if heading:
            line = underline(plain(heading.group(2)), "=" if len(heading.group(1)) <= 2 else "-")
        else:
            line = re.sub(r"\[([^]]*)\]\(([^)]*)\)", r"\1 (\2)", plain(line).replace("<br>", " "))
        (fold if fold is not None else out).append(line)
    return "\n".join(out), ("\n\n" + f"{BLANK}\n" * SCREEN).join(folds)


def write(path, text, name):
    """Tidied, checked as Notepad would show it at 80 columns, and written with CRLF."""
    text = re.sub(r"[ ]+\n", "\n", text)
    text = re.sub(r"\n{3,}", "\n\n", text).strip("\n").replace(BLANK, "") + "\n"
    for problem, pattern in (("a character that is not ASCII, or a tab", r"[^\n -~]"),
                             (f"a line longer than {WIDTH} characters", rf"^.{{{WIDTH + 1},}}$"),
                             ("an HTML tag", r"^.*(<!--|</?(details|summary|br|a|b|i|p|code|div|span|img)[ >/]).*$")):
        found = re.search(pattern, text, re.M)
        if found:
            sys.exit(f"README.md: {name} would hold {problem}:\n{found.group(0)}")
    with open(path, "w", encoding="ascii", newline="\r\n") as f:
        f.write(text)


def main(markdown_path, readme_path, answers_path, version):
    with open(markdown_path, encoding="utf-8") as f:
        markdown = f.read().replace("\r\n", "\n").replace("<version>", version)
    answers_name = Path(answers_path).name
    try:
        readme_text, answers = convert(marked_parts(markdown), answers_name)
    except ValueError as err:
        sys.exit(f"README.md (its parts for README.txt): {err}")
    intro = ("Each part below answers a question in README.txt, in the same order.\n"
             "Write your guess down first, then read the part that answers it.")
    write(readme_path, readme_text, "README.txt")
    write(answers_path, f"{underline(f'swapdemo {version}: the answers', '=')}\n\n{intro}\n\n{answers}", answers_name)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("markdown", metavar="README.md")
    parser.add_argument("readme", metavar="README.txt")
    parser.add_argument("answers", metavar="ANSWERS.txt")
    parser.add_argument("version", metavar="VERSION")
    args = parser.parse_args()
    main(args.markdown, args.readme, args.answers, args.version)
