"""The lesson's programs, as lesson/programs.json lists them, and what README.md tells of each question.

The first program is main.cpp, each other lesson/programs/NAME.cpp. A program with "belief_of" is no
question of its own: its output is a guess's, the program read as a student may misread the one it names.
One with "values_of" is no question either: the program it names with other values, for a second guess.
"""

import itertools
import json
import re
from pathlib import Path

import readme

PROGRAMS = json.loads((Path(__file__).resolve().parent / "programs.json").read_text("utf-8"))["programs"]
NAMES = [p["name"] for p in PROGRAMS]
# The programs that are no question of their own: each with the program it is a belief or other values of.
EDIT_OF = {p["name"]: p.get("belief_of") or p["values_of"] for p in PROGRAMS if {"belief_of", "values_of"} & set(p)}
VALUES_OF = {p["name"]: p["values_of"] for p in PROGRAMS if "values_of" in p}
QUESTIONS = [name for name in NAMES if name not in EDIT_OF]  # Question 1, 2, ... in order
NEW = [p["name"] for p in PROGRAMS if p.get("new")]  # no edit of main.cpp
FOLLOW_UP = NEW[0] if NEW else None  # the program README shows whole
FOLLOW_UP_NUMBER = QUESTIONS.index(FOLLOW_UP) + 1 if FOLLOW_UP else None


def source_file(name):
    """A program's source, by its path in the project: main.cpp, or lesson/programs/NAME.cpp."""
    return "main.cpp" if name == NAMES[0] else f"lesson/programs/{name}.cpp"


def root(name):
    """The program this one is, through its beliefs, an edit of: main.cpp's, or a new one."""
    while name in EDIT_OF:
        name = EDIT_OF[name]
    return name if name in NEW else NAMES[0]


def family(name):
    """The programs of the same root as this one, and of the same values: its guesses' beliefs."""
    return [n for n in NAMES if root(n) == root(name) and n not in VALUES_OF]


def base_of(name):
    """The program this one is an edit of: the one it is a belief of, or the first of its family."""
    return EDIT_OF.get(name) or family(name)[0]


def heading(n, titles):
    """Question n's heading, as README.md has it: its section's name."""
    return f"Question {n}: {titles[n]}"


def _sections(path, word):
    """The file's sections "## WORD N: TITLE", by N: the title, and the rows after the heading."""
    try:
        parsed = readme.parse(Path(path).read_text("utf-8").replace("\r\n", "\n"))
    except ValueError as err:
        raise ValueError(f"{Path(path).name}: {err}") from err
    found = {}
    for rows in readme.sections(parsed).values():
        if rows and (m := re.fullmatch(rf"{word} (\d+): (.*)", rows[0].section)):
            found[int(m.group(1))] = (m.group(2).strip(), rows)
    return parsed, found


def read_readme(path, answers_path=None):
    """Each question's title and the README program's prose, from README.md; each answer's title, output
    (its section's first ``` block) and reason (the prose after it), from ANSWERS.md (by default beside it)."""
    name = Path(path).name
    answers_path = Path(answers_path) if answers_path else Path(path).with_name("ANSWERS.md")
    parsed, sections = _sections(path, "Question")
    answered, answer_sections = _sections(answers_path, "Answer")
    answers = {}
    for n, (title, rows) in answer_sections.items():
        numbers = {row.number for row in rows}
        block = next((b for b in answered.code if b.name == "" and b.first in numbers), None)
        if not block:
            raise ValueError(f"{answers_path.name}: the section 'Answer {n}: ...' holds no ``` block "
                             "with the program's output")
        reason = "".join(row.text + "\n" for row in rows if row.number > block.last)
        answers[n] = {"title": title, "output": answered.inside(block), "reason": readme.html(reason)}
    for n in range(1, len(QUESTIONS) + 1):
        if n not in sections:
            raise ValueError(f"{name} has no heading '## Question {n}: ...' for {QUESTIONS[n - 1]} "
                             "(lesson/programs.json): the lesson page takes its titles from README.md")
        if n not in answers:
            raise ValueError(f"{answers_path.name} has no section '## Answer {n}: ...': "
                             f"the lesson page takes each answer's output and reason from {answers_path.name}")
    programs = [parsed.inside(b) for b in parsed.code if b.name == "cpp" and "int main" in parsed.inside(b)]
    prose = ""
    if FOLLOW_UP_NUMBER:
        if len(programs) != 1:
            raise ValueError(f"{name} should hold one ```cpp block with int main, the program of Question "
                             f"{FOLLOW_UP_NUMBER}; it holds {len(programs)}")
        rows = sections[FOLLOW_UP_NUMBER][1]
        before_code = itertools.takewhile(lambda row: row.code is None and not row.text.startswith("#"), rows)
        prose = readme.html("\n".join(row.text for row in before_code))
    titles = {n: title for n, (title, _) in sections.items()}
    return {"answers": answers, "titles": titles, "program": programs[0] if programs else "", "prose": prose}
