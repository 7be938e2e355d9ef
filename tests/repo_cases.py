"""The repository's own files, with no build of theirs (repo.*). tests/cases.py runs them, as its own cases, with
its helpers.
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from cases import Failure, Skipped, check, compare, doc_parts, read

# lesson/'s modules, on cases.py's path.
import catalog
import markup
import readme
import recording
import source

# A number in README that is not one of main.cpp's values.
NOT_A_VALUE = re.compile(r"""
    \d+(\.\d+)+ | 0x[0-9a-f]+                # a version, an address
  | [A-Za-z_+@/]\d+ | (?<=[A-Za-z])-\d+      # part of a word or a name: x86, C++17, win-32
  | \d+[A-Za-z_+]\w* | \d+-bit               # a count before a word: 32bit, 64-bit
  | [$#]\d+ | \.cpp:\d+                      # gdb's $1, a #1, a line of a file
  | ^\s*\d+\.(\s|$) | ^\d+(?=\s)             # a numbered list's number, a line's first word
  | \b\d+\.[ ](?=[A-Za-z_]\w*[ ]=)          # a statement's number in a picture: 1. temp = x
  | (Debian|Ubuntu|Windows|Studio|line|lines|process|part|step|steps|columns|Breakpoint
     |Inferior|version|[Qq]uestion|[Aa]nswer)[ ]\d+    # a number after what it counts
  | [Qq]uestions[ ]\d+[ ]and[ ]\d+
  | \d+[ ]min(utes)?\b                        # the lesson plan's times
  | \bk[ ]is[ ]\d+                           # the follow-up's output, in the teacher's wrong guesses
""", re.VERBOSE)
NUMBER = re.compile(r"(?<![\w.])-?\d+(?![\w.]\d)")
DOMAIN = re.compile(r"\b[a-z0-9-]+(?:\.[a-z0-9-]+)*\.(?:org|com|net|edu|io|info)\b")
# Where README mentions the title: in backticks, just after the word (the backticks may be on the next line).
TITLE_MENTION = re.compile(r"\btitle\b[^`.]{0,20}`([^`]*)`")


def stale_lines(t, rows, questions, doc):
    """The lines of a doc that show a value or a title that main.cpp, as recorded, has not (the follow-up, a
    program of its own, and its answer aside for values), each once with all it shows that is stale."""
    values = {str(v) for v in t.values.values()}
    follow_up = catalog.heading(catalog.FOLLOW_UP_NUMBER, questions["titles"]) if catalog.FOLLOW_UP else None
    numbers, titles = {}, {}  # by line number, each shown once
    for row in rows:
        answer = re.match(r"Answer (\d+)[:,]", row.section)  # "## Answer N: ..." or "## Answer N, ..."
        if row.section == follow_up or answer and int(answer.group(1)) == catalog.FOLLOW_UP_NUMBER:
            continue
        not_values = [m.span() for m in NOT_A_VALUE.finditer(row.text)]
        for m in NUMBER.finditer(row.text):
            if not {m.group(), m.group().lstrip("-")} & values and not any(a <= m.start() < b for a, b in not_values):
                numbers.setdefault(row.number, {})[m.group()] = None
    text = "\n".join(row.text for row in rows)
    shown = [(row.number, domain) for row in rows for domain in DOMAIN.findall(row.text)]
    shown += [(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in TITLE_MENTION.finditer(text)]
    for number, title in sorted(shown):
        if title != t.recorded_title:
            titles.setdefault(number, {})[repr(title)] = None
    stale = []
    for number in sorted(numbers.keys() | titles.keys()):
        why = []
        if number in numbers:
            are = "is not a value" if len(numbers[number]) == 1 else "are not values"
            shown_values = " and ".join(f"{name} = {value}" for name, value in t.values.items())
            why.append(f"{markup.joined(numbers[number])}, which {are} of main.cpp ({shown_values})")
        if number in titles:
            why.append(f"the title {markup.joined(titles[number])}; main.cpp sets the title {t.recorded_title!r}")
        stale.append(f"{doc}:{number} shows {'; and '.join(why)}: {rows[number - 1].text.strip()}")
    if numbers:
        stale.append("(A number there that is no value, such as a count or a version: add its kind to NOT_A_VALUE "
                     "in tests/repo_cases.py.)")
    return stale


def case_readme(t):
    """README.md, ANSWERS.md and TEACHING.md show what the lesson's programs do, as recorded, and README no
    answer; the zip's README.txt and ANSWERS.txt, which only the Windows build makes, can be made of them."""
    parsed = doc_parts(t, "README.md")
    try:
        questions = catalog.read_readme(os.path.join(t.source, "README.md"))
    except ValueError as err:
        raise Failure(f"README.md: {err}") from err
    answers, teaching = doc_parts(t, "ANSWERS.md"), doc_parts(t, "TEACHING.md")
    check_values(t, parsed, questions, answers, teaching)
    check_outputs(t, answers)
    check_edits_told(t, parsed)
    if catalog.FOLLOW_UP:
        path = catalog.source_file(catalog.FOLLOW_UP)
        check(plain_lines(questions["program"]) == plain_lines(t.recorded_source(catalog.FOLLOW_UP)),
              f"README.md's ```cpp block with int main() is not {path}, as recorded (lesson/steps.json): "
              f"show {path} there as it is")
    check_teaching(teaching)
    check_no_answer(t, parsed, answers)
    with tempfile.TemporaryDirectory() as tmp:
        made = subprocess.run([sys.executable, "-B", os.path.join(t.source, "windows", "readme-txt.py"),
                               os.path.join(t.source, "README.md"), os.path.join(t.source, "ANSWERS.md"),
                               os.path.join(tmp, "README.txt"), os.path.join(tmp, "ANSWERS.txt"), t.version],
                              capture_output=True, text=True)
    check(made.returncode == 0, made.stderr.strip())


def check_values(t, parsed, questions, answers, teaching):
    """No line shows a value or a title that main.cpp, as recorded, has not; README shows the title."""
    stale = []
    for doc, parts in (("README.md", parsed), ("ANSWERS.md", answers), ("TEACHING.md", teaching)):
        stale += stale_lines(t, parts.lines, questions, doc)
    check(not stale, "\n".join(dict.fromkeys(stale)))
    text = "\n".join(row.text for row in parsed.lines)
    check(TITLE_MENTION.search(text) and t.recorded_title in text,
          f"README.md never shows the title that main.cpp sets, {t.recorded_title}")


def check_outputs(t, answers):
    """Each question's output, whole or its last two lines, is a code block of ANSWERS.md."""
    blocks = set(map(answers.inside, answers.code))
    for name in catalog.QUESTIONS:
        want = read(t.golden_path(name)).decode()
        check(want in blocks or "".join(line + "\n" for line in recording.answer_lines(t.runs, name)) in blocks,
              f"ANSWERS.md does not show the output in {os.path.relpath(t.golden_path(name), t.source)}, or its "
              f"last two lines, as a code block:\n{want}")


def check_edits_told(t, parsed):
    """Each question shows, in backticks, each line its edit changes, as it becomes (its ; may go)."""
    sources = {name: t.recorded_source(name) for name in catalog.NAMES}
    untold = []
    for number, name in enumerate(catalog.QUESTIONS, 1):
        question = " ".join(row.text for row in parsed.lines if row.section.startswith(f"Question {number}:"))
        told = {span.removesuffix(";") for span in re.findall(r"`([^`]+)`", question)}
        lines = sorted({text.strip().removesuffix(";") for _, text in source.changed_lines(name, sources)} - told)
        if lines:
            untold.append(f"README.md's Question {number} does not show the lines {lines} that "
                          f"{name} changes ({catalog.source_file(name)}), in backticks")
    check(not untold, "\n".join(untold))


def check_teaching(teaching):
    """TEACHING.md names each question's program, and its lesson plan's rows fill the time it says, once."""
    taught = "\n".join(row.text for row in teaching.lines)
    missing = [name for name in catalog.QUESTIONS if f"`{name}`" not in taught]
    check(not missing, f"TEACHING.md does not name the programs {missing} (lesson/programs.json)")
    plan = [int(minutes) for minutes in re.findall(r"^\| (\d+) min \|", taught, re.M)]
    total = re.findall(r"\b(\d+) minutes\b", taught)
    check(plan and total == [str(sum(plan))],
          f"TEACHING.md's lesson plan takes {sum(plan)} minutes in its rows, {plan}; it says {total} minutes")


def check_no_answer(t, parsed, answers):
    """README.md shows no answer (no output line of Question 2 and on, no picture, Question 1's answer lines in
    a fold alone), and links to each answer of ANSWERS.md, by a heading there."""
    first = set(t.runs[catalog.QUESTIONS[0]]["output"].splitlines())
    later = {line for name in catalog.QUESTIONS[1:] for line in t.runs[name]["output"].splitlines()} - first
    for row in parsed.lines:
        shown = row.text.strip() in later or row.fold is None and t.answer_pattern.search(row.text)
        check(not shown and "```mermaid" not in row.text and "+---" not in row.text,
              f"README.md:{row.number} shows an answer (ANSWERS.md holds them): {row.text.strip()}")
    sections = readme.sections(answers)
    linked = [m.group(1) for row in parsed.lines for m in readme.ANSWER_LINK.finditer(row.text)]
    unknown = [anchor for anchor in linked if anchor not in sections]
    check(not unknown, f"README.md links to {unknown} in ANSWERS.md, which no heading there makes")
    unlinked = [anchor for anchor in sections if anchor.startswith("answer-") and anchor not in linked]
    check(not unlinked, f"README.md links to no answer {unlinked} of ANSWERS.md")


def plain_lines(text):
    """A source's lines as its run sees them: no BOM, no CRLF, no blanks at a line's ends (indentation)."""
    return [line.strip() for line in text.removeprefix("\ufeff").replace("\r\n", "\n").rstrip("\n").split("\n")]


def put_back(now, was):
    """What makes the source now the source recorded again, in words: each line to put back, to delete or to
    add; None when more than four lines differ."""
    now, was = plain_lines(now), plain_lines(was)
    told = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(a=now, b=was, autojunk=False).get_opcodes():
        if tag in ("replace", "delete"):
            told += [f"delete line {i + 1}, `{now[i]}`" for i in range(i1 + j2 - j1, i2)]
        if tag in ("replace", "insert"):
            told += [f"make line {i1 + k + 1} `{was[j]}`" if k < i2 - i1 else f"after line {i2}, add `{was[j]}`"
                     for k, j in enumerate(range(j1, j2))]
    return "; ".join(told) if len(told) <= 4 else None


def case_recording(t):
    """The lesson's programs and golden files are those lesson/steps.json was recorded from: else the case
    fails (CI) or skips, saying what to put back and how to record a change meant to stay."""
    # A program taken off the list leaves nothing behind.
    kept = {path for name in catalog.NAMES for path in (catalog.source_file(name), f"tests/golden/{name}.out")}
    left = sorted(str(path.relative_to(t.source)) for pattern in ("lesson/programs/*", "tests/golden/*")
                  for path in Path(t.source).glob(pattern))
    left = [path for path in left if path not in kept]
    check(not left, f"{', '.join(left)}: no program of lesson/programs.json has it; remove it (git rm), or list "
                    "its program there")
    stale = []
    for name in catalog.NAMES:
        path = catalog.source_file(name)
        now, was = read(os.path.join(t.source, path)).decode(), t.recorded_source(name)
        if plain_lines(now) != plain_lines(was):
            back = put_back(now, was)
            if back is None:
                back = f"git checkout {path}" if os.path.isdir(os.path.join(t.source, ".git")) else "undo your change"
            stale.append(f"{path} is not the program the lesson was recorded from (lesson/steps.json). "
                         f"To put it back: {back}.")
        golden = os.path.join("tests", "golden", f"{name}.out")
        if read(os.path.join(t.source, golden)) != t.runs[name]["output"].encode():
            stale.append(f"{golden} is not {name}'s output as recorded (lesson/steps.json).")
    if stale:
        stale.append("Trying an exercise or a change of your own? Then this is expected: put it back when you are "
                     "done. A change meant to stay: cmake --workflow --preset update-expected records the lesson "
                     "anew (and carries main.cpp's change into lesson/programs/); then the test workflow's "
                     "repo.readme names each line of README.md to update.")
        raise (Failure if t.strict else Skipped)("\n".join(stale))


# How tests/check.cmake fails where CMake has no cmake_language(EXIT) (3.28 and earlier): an error of its own
# after the report.
CHECK_FAILED = re.compile(r"CMake Error at [^\n]*check\.cmake:\d+ \(message\):\s+"
                          r"the check failed, as reported above\s*")


def case_output_report(t):
    """tests/check.cmake, given a golden path relative to the folder it runs in: the golden file itself is "ok";
    each kind of difference fails showing it, both outputs a line after a margin, and nothing of CMake's."""
    golden = read(t.golden_path())
    raw, lines = golden.splitlines(keepends=True), golden.decode().splitlines()
    n = len(lines)

    def shown(heading, lines, end=""):
        return f"{heading}:\n" + "".join(f"  |{line}\n" for line in lines) + end

    table = [  # what is given, and what the report shows of it before the golden file (None: "ok")
        ("the golden file itself", golden, None),
        ("a blank line too many", golden + b"\n", f"lines: {n + 1}, expected {n}\n" + shown("got", lines + [""])),
        ("the last line missing", b"".join(raw[:-1]), f"lines: {n - 1}, expected {n}\n" + shown("got", lines[:-1])),
        ("the first line blank", b"\n" + b"".join(raw[1:]), shown("got", [""] + lines[1:])),
        ("no line end after the last line", golden[:-1], shown("got", lines, "  (no line end)\n")),
        ("CRLF line ends", golden.replace(b"\n", b"\r\n"), "line ends: CRLF, expected LF\n" + shown("got", lines)),
        ("nothing", b"", f"lines: 0, expected {n}\ngot:\n  (nothing)\n"),
    ]
    folder, name = os.path.split(t.golden_path())
    relative = os.path.relpath(t.golden_path(), t.source)
    for what, output, got in table:
        want = f"the output is not {relative}\n{got}" + shown("expected", lines) if got else "ok\n"
        compared = compare(t, output, name, cwd=folder)
        failed = compared.returncode != 0
        cmake_said = CHECK_FAILED.sub("", compared.stderr).strip() if failed else compared.stderr
        check(failed == (got is not None) and compared.stdout == want and not cmake_said,
              f"{what}: check.cmake exits with {compared.returncode} and reports, expected:\n{want}\nreported:\n"
              f"{compared.stdout}{compared.stderr}")


# A tool and its package in cmake/tools.cmake: tool(VAR PACKAGE ...), or python_tool(VAR PACKAGE MODULE).
TOOL_LINE = re.compile(r"^\s*(?:python_)?tool\((\w+)\s+([^\s)]+)", re.MULTILINE)
# What the build itself needs, which no tool of cmake/tools.cmake names.
BUILD_PACKAGES = {"git", "cmake", "make", "g++"}


def case_packages(t):
    """README's line that installs what every test needs (CI runs it), or for npm CI's npm install, installs
    each package of cmake/tools.cmake, and none that no tool nor the build needs."""
    try:
        listed = readme.packages(read(os.path.join(t.source, "README.md")).decode())
    except ValueError as err:
        raise Failure(f"README.md: {err}") from err
    npm = " ".join(re.findall(r"npm install ([^\n]*)", read(os.path.join(t.source, ".ci", "run")).decode()))
    installed = {"README.md": set(listed), ".ci/run": set(re.findall(r"(?<!\S)([\w.-]+)@\d", npm))}
    tools = TOOL_LINE.findall(read(os.path.join(t.source, "cmake", "tools.cmake")).decode())
    check(tools, "cmake/tools.cmake names no tool(VAR PACKAGE ...)")
    for tool, package in sorted(tools):
        place = ".ci/run" if package.startswith("npm:") else "README.md"
        name = package.removeprefix("npm:")
        check(name in installed[place], f"{place} does not install {name}, which {tool} needs (cmake/tools.cmake)")
    needed = {package.removeprefix("npm:") for _, package in tools} | BUILD_PACKAGES
    for place, names in installed.items():
        unneeded = sorted(names - needed)
        check(not unneeded, f"{place} installs {', '.join(unneeded)}, which no tool of cmake/tools.cmake needs")


def run_on_sources(t, tool, patterns, *options):
    """A tool run on the project's own files that git knows, by the patterns given; it must find nothing."""
    listed = subprocess.run([t.tool("GIT"), "-C", t.source, "ls-files", "-z", *patterns],
                            capture_output=True, check=True).stdout.decode().split("\0")
    done = subprocess.run([t.tool(tool), *options] + [os.path.join(t.source, name) for name in listed if name],
                          capture_output=True, text=True)
    check(done.returncode == 0, done.stdout + done.stderr)


def case_python_lint(t):
    """The project's Python has no unused import or variable, no undefined name (pyflakes)."""
    run_on_sources(t, "PYFLAKES", ["*.py"])


def case_format(t):
    """The project's own sources, as git knows them, are formatted as .clang-format says."""
    run_on_sources(t, "CLANG_FORMAT", ["*.cpp", "*.h", "*.c"], "--dry-run", "--Werror")
