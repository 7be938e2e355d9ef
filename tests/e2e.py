#!/usr/bin/env python3
"""The cases that need more than CMake, each a function case_NAME(t): here, or in zip_cases.py for the zip.

Each case is one line of tests/CMakeLists.txt (CONTRIBUTING.md, Tests, says which), which runs this file
with the case's name and the build's facts, --KEY=VALUE options (tests/harness.cmake; FACTS below says
each). A case fails by raising Failure, or reports itself skipped by raising Skipped; the runner prints
"ok NAME", "FAIL NAME: why" or "skipped NAME: why", the line CTest takes for a skip.
"""
import argparse
import functools
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # the sources, the project's folder
sys.dont_write_bytecode = True  # no __pycache__ in the sources, which may be read-only
sys.path[:0] = [os.path.join(ROOT, "lesson"), os.path.join(ROOT, "bench")]
import bench  # noqa: E402  the benchmark, with its goals
import lesson  # noqa: E402  the lesson page's maker, with the edits
import readme  # noqa: E402  README.md's lines, folds and code blocks
import record  # noqa: E402  the lesson's steps, recorded under gdb

TIMEOUT = None  # the seconds a program may run: the facts' --timeout (run_timeout in tests/harness.cmake)
WAIT = 2  # seconds a prompt must wait, seen as waiting for a key
ARGUMENT_LISTS = {
    "several": ["one", "two", "three"],
    "empty": [""],
    "long": ["x" * 20000],
    "non-ascii": ["café", "Grüße", "日本語"],
    "option-like": ["--help", "-v", "/?"],
}
# Arguments are bytes on POSIX only; Windows passes them as UTF-16 text.
if os.name == "posix":
    ARGUMENT_LISTS["not-utf-8"] = [b"\xff\xfe", b"caf\xe9", b"\xc3\x28"]


class Failure(Exception):
    pass


class Skipped(Exception):
    """The case cannot run here, for the reason given."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# The facts, as tests/harness.cmake gives them: what only the build knows. A list is one option an item.
FACTS = argparse.ArgumentParser(description=__doc__.split("\n")[0], allow_abbrev=False)
FACTS.add_argument("name", help="the case, PLATFORM.NAME")
FACTS.add_argument("--cmake", help="the build's CMake")
FACTS.add_argument("--cxx", help="the build's C++ compiler")
FACTS.add_argument("--timeout", type=int, help="the seconds a program built here may run")
FACTS.add_argument("--note", default="", help="while main.cpp is changed, how to put it back: a failure's first line")
FACTS.add_argument("--program", help="swapdemo, as built")
FACTS.add_argument("--launcher", action="append", default=[], help="a word of the command that launches a program")
FACTS.add_argument("--windows", action="store_true", help="the Windows build")
FACTS.add_argument("--object", dest="objects", action="append", default=[], help="an object file of the program")
FACTS.add_argument("--title-check", help="tests/titlecheck.cpp, built (Windows)")
FACTS.add_argument("--baseline", help="bench/'s baseline, built")
FACTS.add_argument("--lesson", help="lesson.html, as built")
FACTS.add_argument("--program-sources", dest="lesson_source_dir", help="the folder of each lesson program's NAME.cpp")
FACTS.add_argument("--programs", dest="lesson_program_dir", help="the folder of each lesson program, built")
FACTS.add_argument("--version", help="the project's version")
FACTS.add_argument("--zip", default="", help="the zip for students, where the build packs it (Windows)")
FACTS.add_argument("--zip-epoch-fallback", help="the zip's time outside a git checkout")
FACTS.add_argument("--package-file", dest="package_files", action="append", default=[],
                   help="a file the zip holds, by its path in it")
FACTS.add_argument("--tool", dest="tool_paths", action="append", default=[],
                   help="NAME=PATH: a tool the case NEEDS (tests/CMakeLists.txt), found")


class Facts:
    """What the build told, what follows from it and the sources, and what main.cpp says."""

    def __init__(self, options):
        vars(self).update(vars(options))
        self.source = ROOT
        self.cpack = os.path.join(os.path.dirname(self.cmake), "cpack")  # CMake's cpack is beside it
        self.tools = dict(tool.split("=", 1) for tool in self.tool_paths)
        # The lesson's programs (lesson/edits.json): each NAME.cpp, and each built as NAME.
        self.lesson_sources = {name: os.path.join(self.lesson_source_dir, f"{name}.cpp") for name in lesson.NAMES}
        suffix = ".exe" if self.windows else ""
        self.lesson_programs = {name: os.path.join(self.lesson_program_dir, name + suffix)
                                for name in lesson.NAMES if self.lesson_program_dir}
        self.steps = os.path.join(ROOT, "lesson", "steps.json")
        self.runs = json.loads(read(self.steps))["runs"]
        self.answer_pattern = lesson.answer_pattern(self.runs)

    @functools.cached_property
    def _main(self):
        return read(os.path.join(self.source, "main.cpp")).decode()

    @functools.cached_property
    def title(self):
        """The console title main.cpp sets."""
        title = re.search(r'\btitle\[\]\s*=\s*"([^"]*)"', self._main)
        check(title, "main.cpp sets no title")
        return title.group(1)

    @functools.cached_property
    def values(self):
        """The values main.cpp gives main's ints."""
        names = lesson.main_variables(self.runs[lesson.QUESTIONS[0]])
        values = {name: re.search(rf"\bint\s+{name}\s*=\s*(-?\d+)\s*;", self._main) for name in names}
        check(all(values.values()), f"main.cpp gives no value to int {' or '.join(names)}")
        return {name: int(match.group(1)) for name, match in values.items()}

    def launch(self, program):
        """The command that starts a program built here: directly, or under Wine."""
        return self.launcher + [program]

    def tool(self, name):
        """A tool the case NEEDS: a case whose tool is missing is skipped before it starts."""
        check(name in self.tools, f"the case does not list {name} in its NEEDS (tests/CMakeLists.txt)")
        return self.tools[name]

    def golden_path(self, edit=None):
        """The golden file of the program as shipped, or of an edit."""
        return os.path.join(self.source, "tests", "golden", f"{edit or lesson.NAMES[0]}.out")

    @functools.cache
    def golden(self, edit=None):
        """The bytes expected of the program as shipped, or of an edit: its golden file's, with CRLF line ends
        in the Windows build, as tests/check.cmake expects them."""
        text = read(self.golden_path(edit))
        return text.replace(b"\n", b"\r\n") if self.windows else text


def run(command, args=(), stdout=subprocess.PIPE, **options):
    """Run a command with standard input a pipe that stays open until it has ended."""
    stdin_read, stdin_write = os.pipe()
    try:
        return subprocess.run(command + list(args), stdin=stdin_read, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, **options)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running after {TIMEOUT}s (waiting for input?)")
    finally:
        os.close(stdin_read)
        os.close(stdin_write)


def check_quiet_success(result):
    check(result.returncode == 0, f"exit status {result.returncode}, expected 0")
    check(result.stderr == b"", f"standard error not empty: {result.stderr!r}")


def compare(t, got, golden, cwd=None):
    """tests/check.cmake, the one comparer, run on the output got against a golden file, with this build's line
    ends."""
    with tempfile.TemporaryDirectory() as tmp:
        output = os.path.join(tmp, "output")
        with open(output, "wb") as f:
            f.write(got)
        return subprocess.run([t.cmake, "-D", f"golden={golden}", "-D", f"crlf={'ON' if t.windows else 'OFF'}",
                               "-D", f"output={output}", "-P", os.path.join(t.source, "tests", "check.cmake")],
                              cwd=cwd, capture_output=True, text=True)


def check_same(t, got, golden=None):
    """got is the golden file's bytes (of the program as shipped, unless another is given); tests/check.cmake
    reports how it differs."""
    compared = compare(t, got, golden or t.golden_path())
    check(compared.returncode == 0, compared.stdout.rstrip("\n"))


def check_output(t, result, golden=None):
    check_quiet_success(result)
    check_same(t, result.stdout, golden)


def screen_text(data):
    """What a terminal shows: cursor-forward moves become blanks, other CSI controls go."""
    data = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), data)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data)


def on_terminal(command, cwd=None, prompt=None):
    """Run a command with a pseudo-terminal as standard input and output.

    Once the screen shows `prompt`, check that the command is still waiting a
    moment later, then press a key.
    """
    import pty
    import select
    import tty

    master, slave = pty.openpty()
    tty.setraw(slave)  # the bytes as written, no newline translation
    proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.PIPE, cwd=cwd)
    os.close(slave)
    output = bytearray()
    deadline = time.monotonic() + TIMEOUT
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                proc.kill()
                raise Failure(f"still running after {TIMEOUT}s on a terminal")
            if not select.select([master], [], [], left)[0]:
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the terminal has no writer left
                break
            if not chunk:
                break
            output += chunk
            if prompt is not None and prompt in screen_text(output):
                time.sleep(WAIT)
                check(proc.poll() is None, f"ended without waiting for a key: {screen_text(output)!r}")
                os.write(master, b"x")
                prompt = None
        proc.wait(timeout=TIMEOUT)
        return subprocess.CompletedProcess(command, proc.returncode, bytes(output), proc.stderr.read())
    finally:
        proc.stderr.close()
        os.close(master)


# The program as a student runs it (its output into a file: add_output_case in tests/harness.cmake).

def case_pipe(t):
    check_output(t, run(t.launch(t.program)))


def case_arguments(t):
    for name, args in ARGUMENT_LISTS.items():
        try:
            check_output(t, run(t.launch(t.program), args))
        except Failure as e:
            raise Failure(f"arguments '{name}': {e}")


def case_flush(t):
    """One write call per line, each carrying the whole line."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "trace")
        strace = [t.tool("STRACE"), "-f", "-qq", "-xx", "-s", "65536", "-e", "trace=write,writev,pwrite64",
                  "-e", "signal=none", "-o", log, "--"]
        # LeakSanitizer cannot work under ptrace; the other checks still do.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        result = run(strace + t.launch(t.program), env=dict(os.environ, ASAN_OPTIONS=asan))
        with open(log) as f:
            calls = f.read().splitlines()
    writes = []
    for call in calls:
        data = b"".join(bytes.fromhex(s.replace("\\x", "")) for s in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', call))
        if data and data in t.golden():
            writes.append(data)
    check_output(t, result)
    check(writes == t.golden().splitlines(keepends=True), f"expected one write per line, saw writes {writes!r}")


def case_terminal(t):
    """On a terminal: the title first (xterm's OSC 0 sequence), then the lines."""
    result = on_terminal(t.launch(t.program))
    check_quiet_success(result)
    title = re.match(rb"\x1b\]0;([^\x07]*)\x07", result.stdout)
    shown_title = title.group(1).decode(errors="replace") if title else None
    check(shown_title == t.title, f"the terminal's title is {shown_title!r}, expected {t.title!r} (main.cpp): "
                                  f"the output starts {result.stdout[:40]!r}")
    check_same(t, screen_text(result.stdout[title.end():]))


def case_unwritable(t):
    """Output closed, full, or a pipe whose reader has gone: a status other than 0, and nothing on stderr."""
    closed = {"preexec_fn": lambda: os.close(1), "stdout": subprocess.DEVNULL}
    with open("/dev/full", "wb") as full:
        reader_gone_read, reader_gone = os.pipe()
        os.close(reader_gone_read)
        try:
            for name, options in (("closed", closed), ("/dev/full", {"stdout": full}),
                                  ("reader gone", {"stdout": reader_gone})):
                result = run(t.launch(t.program), **options)
                check(result.returncode != 0, f"standard output {name}: exit status 0, expected another")
                check(result.stderr == b"", f"standard output {name}: standard error not empty: {result.stderr!r}")
        finally:
            os.close(reader_gone)


def case_console_title(t):
    # The helper runs the program in its own console and reads the title back.
    # Wine gives a console only on a terminal; Windows always has one.
    directory, name = os.path.split(t.program)
    command = t.launch(t.title_check) + [name, t.title]
    if os.name == "nt":
        result = subprocess.run(command, cwd=directory, capture_output=True, timeout=TIMEOUT)
    else:
        result = on_terminal(command, cwd=directory)
    check(result.returncode == 0, f"expected the title {t.title!r} (main.cpp); {screen_text(result.stdout)!r}")


# The executable itself.

def case_self_contained(t):
    headers = subprocess.run([t.tool("CMAKE_OBJDUMP"), "-p", t.program], capture_output=True, text=True,
                             check=True).stdout
    if "file format pei-" in headers:
        check("(Windows CUI)" in headers, "not a console-subsystem program")
        dlls = set(re.findall(r"DLL Name: (\S+)", headers))
        check(dlls <= {"KERNEL32.dll", "msvcrt.dll"}, f"imports DLLs Windows does not ship: {sorted(dlls)}")
    else:
        needed = re.findall(r"NEEDED\s+(\S+)", headers)
        check(not needed, f"needs shared libraries: {needed}")


def case_stripped(t):
    listing = subprocess.run([t.tool("CMAKE_OBJDUMP"), "-t", t.program], capture_output=True, text=True,
                             check=True).stdout
    table = listing.split("SYMBOL TABLE:", 1)[-1].splitlines()
    symbols = [line for line in table if line.strip() not in ("", "no symbols")]
    check(not symbols, f"the executable still has a symbol table of {len(symbols)} entries")


# What a static initializer of the project's own objects may call: the set-up
# of the standard streams that <iostream> brings, and nothing else.
INITIALIZERS = re.compile(r"_GLOBAL__(sub_)?I|__static_initialization_and_destruction|__cxx_global_var_init")
# The stream set-up object is in .bss; MinGW registers its destructor through
# a local function in .text.
STREAMS_SETUP = re.compile(r"_*(_ZNSt8ios_base4Init[CD][12]Ev|__cxa_atexit|atexit|__dso_handle|\.bss|\.text"
                           r"|" + INITIALIZERS.pattern + r"\w*)(-0x4)?")


def case_static_init(t):
    """Nothing of the project's own runs before main: its objects initialize no statics of their own."""
    for obj in t.objects:
        listing = subprocess.run([t.tool("CMAKE_OBJDUMP"), "-dr", obj], capture_output=True, text=True,
                                 check=True).stdout
        function = None
        for line in listing.splitlines():
            start = re.match(r"[0-9a-f]+ <(.+)>:$", line)
            if start:
                function = start.group(1)
                continue
            reloc = re.search(r"\s(?:R_\w+|dir32|DISP32|secrel32)\s+(\S+)", line)
            if reloc and function and INITIALIZERS.match(function) and not STREAMS_SETUP.fullmatch(reloc.group(1)):
                raise Failure(f"{os.path.basename(obj)}: {function} runs before main and uses {reloc.group(1)}")


def case_instructions(t):
    """swapdemo runs within its goal of instructions (callgrind) against bench/'s baseline, a bare program
    that prints the golden file."""
    check_output(t, run(t.launch(t.baseline)))
    counted, bare = (bench.instructions(t.tool("VALGRIND"), program) for program in (t.program, t.baseline))
    ratio, goal = counted / bare, bench.GOALS["baseline"]
    print(f"swapdemo {counted} instructions against bench/baseline.cpp.in's {bare}: {ratio:.4f} times, "
          f"goal at most {goal}")
    check(bench.met(ratio, "baseline"), f"swapdemo runs {ratio:.4f} times the baseline's instructions, "
                                        f"more than its goal of {goal}")


# The zip that the release workflow packed; its cases are in zip_cases.py.

def the_zip(t):
    check(os.path.isfile(t.zip), f"there is no {t.zip}: the release workflow packs it before its tests "
                                 f"(cmake --workflow --preset release)")
    return t.zip



# The lesson page.

def case_lesson(t):
    """lesson.html in a browser (lesson_check opens it from a folder of an odd name): from this build, or
    from the zip; its steps are those of this main.cpp's lines."""
    import lesson_check
    sources = lesson.read_sources(t.lesson_sources)
    with open(t.steps) as f:
        problems = lesson.check_steps(json.load(f), sources)
    check(not problems, "\n".join(problems))
    with tempfile.TemporaryDirectory() as tmp:
        page = t.lesson
        if t.zip:
            import zip_cases
            folder, _ = zip_cases.unpack(t, the_zip(t), tmp)
            page = os.path.join(folder, os.path.basename(t.lesson))
        problems = lesson_check.check_page(page, t.steps, os.path.join(t.source, "README.md"), sources,
                                           chromedriver=t.tool("CHROMEDRIVER"), chromium=t.tool("CHROMIUM"),
                                           pdftotext=t.tool("PDFTOTEXT"), pdftoppm=t.tool("PDFTOPPM"))
    check(not problems, "lesson.html: " + "\n".join(problems))


AXE_JS = """const done = arguments[arguments.length - 1];
axe.run(document).then((r) => done(r.violations.map((v) => v.id + ' (' + v.impact + ') at ' +
                                                 v.nodes.map((n) => n.target.join(' ')).join(', '))));"""


def hidden_focus(browser, where):
    """The focus's problem: on nothing, or on an element that shows nothing."""
    focus = browser.js("const e = document.activeElement; return e === document.body || !e.getClientRects().length "
                       "|| getComputedStyle(e).visibility === 'hidden' ? (e.id || e.tagName) : ''")
    return [f"{where}: the focus is on {focus}, which shows nothing"] if focus else []


def case_accessibility(t):
    """axe-core finds no violation in lesson.html, at a laptop's and a phone's size, in each state a student
    meets: fresh, a guess typed, a question asked, mid-run, the key; and after each action that moves on (a
    question asked, the next question, the key's button, Home at the last step) the focus is on a visible
    element."""
    import lesson_check
    axe = read(t.tool("AXE_CORE")).decode()
    first = lesson.QUESTIONS[1]
    ask = next(q["at"] for q in lesson.questions(t.runs[first]))
    guess = lesson.ends(t.runs, first)
    states = {
        "fresh": ("", []),
        "a guess typed": (f"#{first}", [f"document.querySelectorAll('#guess input').forEach((e, k) => "
                                        f"{{ e.value = {list(guess)}[k]; e.dispatchEvent(new Event('input', "
                                        "{bubbles: true})); })"]),
        "a question asked": (f"#{first}", ["document.querySelector('#guess button').disabled = false; "
                                           f"document.querySelectorAll('#guess input').forEach((e, k) => "
                                           f"e.value = {list(guess)}[k]); document.querySelector('#guess button')"
                                           ".click()"] + ["document.querySelector('[data-go=next]').click()"] * ask),
        "mid-run": (f"#{first}/{ask + 2}", []),
        "the key": ("#answers", []),
    }
    last = len(t.runs[first]["steps"])
    moves = {
        "a question asked": None,
        "the next question": (f"#{first}/{last}", "document.querySelector('#onward a').click()"),
        "the key's button": ("", "document.querySelector('nav a[href=\"#answers\"]').click(); "
                                 "document.getElementById('key-open').click()"),
        "Home at the last step": (f"#{first}/{last}", None),
    }
    problems = []
    with tempfile.TemporaryDirectory(prefix="accessibility-") as tmp:
        browser = lesson_check.Browser(Path(t.lesson).as_uri(), tmp, {"chromium": t.tool("CHROMIUM"),
                                                                    "chromedriver": t.tool("CHROMEDRIVER")})
        try:
            for width, height in lesson_check.SIZES:
                browser.size(width, height)
                for what, (address, actions) in states.items():
                    browser.go(address)
                    for action in actions:
                        browser.js(action)
                    if what == "a question asked" and not browser.js("return !document.getElementById('ask').hidden"):
                        problems.append(f"{width}x{height}, {what}: no question is asked at {browser.shown()['hash']}")
                    browser.js(axe)
                    found = browser.driver.execute_async_script(AXE_JS)
                    problems += [f"{width}x{height}, {what}: {v}" for v in found]
                    if what in moves:
                        problems += hidden_focus(browser, f"{width}x{height}, {what}")
                for what, move in moves.items():
                    if move:
                        browser.go(move[0])
                        if move[1]:
                            browser.js(move[1])
                        else:
                            browser.js("document.querySelector('[data-go=last]').focus()")
                            browser.press("Home")
                        problems += hidden_focus(browser, f"{width}x{height}, {what}")
        finally:
            browser.driver.quit()
    check(not problems, "lesson.html: " + "\n".join(problems))


def case_lesson_steps(t):
    """lesson.html's steps (lesson/steps.json) are what gdb shows of each edit's run."""
    try:
        recorded = record.record(t.tool("GDB"), t.lesson_programs, t._main.replace("\r\n", "\n"))
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as err:
        raise Failure(f"record.py: {err}") from err
    with open(t.steps) as f:
        problems = record.compare(recorded, json.load(f))
    check(not problems, "\n".join(problems))


def my_variants(run, source):
    """Students' changes of main.cpp, made from its recorded run (no name of main.cpp written here): each
    a name, the changed source, and how its run must end."""
    lines = source.split("\n")
    first, second = lesson.main_variables(run)[:2]
    call_at, into = lesson.calls(run)[0]
    call = run["steps"][call_at]
    fn = run["steps"][into]["frames"][-1]["function"]
    params = [p for p, _ in lesson.reference_pairs(run)]
    body = sorted({s["line"] for s in run["steps"] if s["frames"][-1]["function"] == fn})
    indent = re.match(r"\s*", lines[call["line"] - 1]).group()

    def at(line, text):
        changed = list(lines)
        changed[line - 1] = text
        return "\n".join(changed)

    def pointers(arguments):
        changed = list(lines)
        for k, line in enumerate(changed):
            for p in params:
                line = re.sub(rf"int&\s*{p}\b", f"int* {p}", line)
                if k + 1 in body:
                    line = re.sub(rf"(?<![*\w]){p}\b", f"*{p}", line)
            changed[k] = line
        changed[call["line"] - 1] = f"{indent}{fn}({arguments});"
        return "\n".join(changed)

    value = re.compile(rf"\bint\s+{first}\s*=\s*-?\d+;")
    return [
        ("a changed value", value.sub(f"int {first} = 7;", source), "exited"),
        ("a third variable", value.sub(lambda m: m.group() + f" int third = {first} + 1;", source), "exited"),
        ("a for loop", at(call["line"], f"{indent}for (int i = 0; i < 3; i++) {{ {call['code']} }}"), "exited"),
        (f"{fn} renamed exchange", re.sub(rf"\b{fn}\b", "exchange", source), "exited"),
        ("a pointer parameter", pointers(f"&{first}, &{second}"), "exited"),
        ("a null pointer written through", pointers(f"&{first}, nullptr"), "signal"),
        ("a second function", at(call["line"], f"{call['code']} {first} = twice({first});").replace(
            "int main()", "int twice(int n)\n{\n    return n * 2;\n}\n\nint main()"), "exited"),
        ("a run past the step limit", at(call["line"], f"{indent}while ({first} != 0) {{ {call['code']} }}"), "limit"),
    ]


def case_my_run(t):
    """my-run's recording and page of a student's own changes: each run as it ends, stepped through in
    Chromium as recorded, with its questions, and a crash or the step limit said at the last step."""
    import lesson_check
    shipped = t.runs[lesson.QUESTIONS[0]]
    source = t._main.replace("\r\n", "\n")
    with tempfile.TemporaryDirectory(prefix="my-run-") as tmp:
        tools = {"chromedriver": t.tool("CHROMEDRIVER"), "chromium": t.tool("CHROMIUM"), "pdftotext": None,
                 "pdftoppm": None}
        browser = None
        try:
            for k, (what, changed, end) in enumerate(my_variants(shipped, source)):
                src, exe, page = (os.path.join(tmp, f"{k}{ext}") for ext in (".cpp", "", ".html"))
                with open(src, "w", encoding="utf-8") as f:
                    f.write(changed)
                built = subprocess.run([t.cxx, "-O0", "-g", "-std=c++17", "-I", os.path.join(t.source, "platform"),
                                        "-o", exe, src, os.path.join(t.source, "platform", "console.cpp")],
                                       capture_output=True, text=True, timeout=TIMEOUT)
                check(built.returncode == 0, f"{what}: does not build:\n{built.stderr}")
                run = record.record_one(t.tool("GDB"), exe)
                check(run.get("end") == end, f"{what}: the run ends {run.get('end')}, not {end}")
                with open(page, "w", encoding="utf-8") as f:
                    f.write(lesson.make_my_page(run, changed))
                if browser is None:
                    browser = lesson_check.Browser(Path(page).as_uri(), tmp, tools)
                browser.url = Path(page).as_uri()
                problems = my_run_problems(browser, run)
                check(not problems, f"{what}: " + "\n".join(problems))
        finally:
            if browser:
                browser.driver.quit()


def my_run_problems(b, run):
    """Stepped by the Right arrow from the first step: each step's line and frames as recorded, each
    question asked and skipped; the last step says how a run that did not exit ended."""
    steps, problems, asked = run["steps"], [], 0
    b.go("#my-run/1")
    for i, step in enumerate(steps):
        shown = b.shown()
        frames = [f["label"] for f in shown["frames"] if not f["gone"]]
        want = [f"{f['function']}'s frame" for f in step["frames"]]
        if shown["line"] != step["line"] or frames != want:
            return problems + [f"step {i + 1}: line {shown['line']} and frames {frames} shown, "
                               f"recorded line {step['line']} and {want}"]
        if i == len(steps) - 1:
            break
        b.keys(b.Keys.ARROW_RIGHT)
        if b.shown()["asking"]:
            asked += 1
            b.find("#ask-skip")[0].click()
    said = lesson.plain(lesson.ending(run))
    if said and said not in " ".join(b.shown()["live"].split()):
        problems.append(f"the last step does not say {said!r}")
    if not asked:
        problems.append("no question was asked during the run")
    return problems


# README and the tools.

# A number in README that is not one of main.cpp's values.
NOT_A_VALUE = re.compile(r"""
    \d+(\.\d+)+ | 0x[0-9a-f]+                # a version, an address
  | [A-Za-z_+@/]\d+ | (?<=[A-Za-z])-\d+      # part of a word or a name: x86, C++17, win-32
  | \d+[A-Za-z_+]\w* | \d+-bit               # a count before a word: 32bit, 64-bit
  | [$#]\d+ | \.cpp:\d+                      # gdb's $1, a #1, a line of a file
  | \d+\.(\s|$) | ^\d+(?=\s)                 # a list's number, a line's first word
  | (Debian|Ubuntu|Windows|Studio|line|lines|process|part|step|steps|columns|Breakpoint
     |Inferior|version|[Qq]uestion|[Aa]nswer)[ ]\d+    # a number after what it counts
  | [Qq]uestions[ ]\d+[ ]and[ ]\d+
  | \d+[ ]min(utes)?\b                        # the lesson plan's times
  | \bk[ ]is[ ]\d+                           # the follow-up's output, in the teacher's wrong guesses
""", re.VERBOSE)
# Where README mentions the title: in backticks, just after the word.
TITLE_MENTION = re.compile(r"\btitle\b[^`.]{0,20}`([^`]*)`")


def readme_parts(t):
    """README.md's lines, folds and code blocks, and its questions, answers and follow-up as the lesson page
    reads them."""
    path = os.path.join(t.source, "README.md")
    try:
        return readme.parse(read(path).decode().replace("\r\n", "\n")), lesson.read_readme(path)
    except ValueError as err:
        raise Failure(f"README.md: {err}") from err


def and_list(words):
    return " and ".join(filter(None, [", ".join(words[:-1]), words[-1]]))


def stale_lines(t, rows, questions):
    """README's lines that show a value or a title that is not main.cpp's (but in the follow-up, a
    program of its own), each once, with all it shows that is stale."""
    values = {str(v) for v in t.values.values()}
    shown_values = " and ".join(f"{name} = {value}" for name, value in t.values.items())
    follow_up = lesson.heading(lesson.FOLLOW_UP_NUMBER, questions["titles"]) if lesson.FOLLOW_UP else None
    numbers, titles = {}, {}  # by line number, each shown once
    for row in rows:
        for match in re.finditer(r"(?<![\w.])-?\d+(?![\w.]\d)", row.text):
            if row.section == follow_up or match.group().lstrip("-") in values or match.group() in values:
                continue
            if any(m.start() <= match.start() < m.end() for m in NOT_A_VALUE.finditer(row.text)):
                continue
            numbers.setdefault(row.number, {})[match.group()] = None
    # A title: any domain, the shape of the title as it ships, and whatever
    # README names the title, in any shape (its backticks may be on the next line).
    text = "\n".join(row.text for row in rows)
    shown = [(row.number, domain) for row in rows
             for domain in re.findall(r"\b[a-z0-9-]+(?:\.[a-z0-9-]+)*\.(?:org|com|net|edu|io|info)\b", row.text)]
    shown += [(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in TITLE_MENTION.finditer(text)]
    for number, title in sorted(shown):
        if title != t.title:
            titles.setdefault(number, {})[title] = None
    stale = []
    for number in sorted(numbers.keys() | titles.keys()):
        found = list(numbers.get(number, ()))
        why = []
        if found:
            are = "is not a value" if len(found) == 1 else "are not values"
            why.append(f"{and_list(found)}, which {are} of main.cpp ({shown_values})")
        if number in titles:
            why.append(f"the title {and_list([repr(title) for title in titles[number]])}; main.cpp sets the title "
                       f"{t.title!r}")
        stale.append(f"README.md:{number} shows {'; and '.join(why)}: {rows[number - 1].text.strip()}")
    return stale


def case_readme(t):
    """README.md shows what main.cpp does, and no answer before its question."""
    parsed, questions = readme_parts(t)
    rows = parsed.lines
    text = "\n".join(row.text for row in rows)
    stale = stale_lines(t, rows, questions)
    check(not stale, "\n".join(stale) + "\n(A number there that is no value, such as a count or a version: "
                                         "add its kind to NOT_A_VALUE in tests/e2e.py.)")
    check(TITLE_MENTION.search(text) and t.title in text,
          f"README.md never shows the title that main.cpp sets, {t.title}")

    # Each edit named, and its output, whole or its last two lines, as a code block.
    missing = [name for name in lesson.QUESTIONS if f"`{name}`" not in text]
    check(not missing, f"README.md does not name the edits {missing} (lesson/edits.json)")
    blocks = set(map(parsed.inside, parsed.code))
    for name in lesson.QUESTIONS:
        want = read(t.golden_path(name)).decode()
        check(want in blocks or "".join(line + "\n" for line in lesson.answer_lines(t.runs, name)) in blocks,
              f"README.md does not show the output in {os.path.relpath(t.golden_path(name), t.source)}, or its "
              f"last two lines, as a code block:\n{want}")

    # Each question's edit of main.cpp told in its question, outside the fold:
    # each line the edit changes, as it becomes, in backticks (its ; may go).
    sources = lesson.read_sources(t.lesson_sources)

    def changed_lines(source):
        return {line.strip().removesuffix(";") for line in source.split("\n")}
    untold = []
    for number, program in enumerate((p for p in lesson.PROGRAMS if "belief_of" not in p), 1):
        if "change" not in program or "source" in program:
            continue
        question = " ".join(row.text for row in rows if row.section.startswith(f"Question {number}:")
                            and row.fold is None)
        told = {span.removesuffix(";") for span in re.findall(r"`([^`]+)`", question)}
        lines = sorted(changed_lines(sources[program["name"]]) - changed_lines(sources[lesson.NAMES[0]]) - told)
        if lines:
            untold.append(f"README.md's Question {number} does not show the lines {lines} that "
                          f"{program['name']} changes (lesson/edits.json), in backticks")
    check(not untold, "\n".join(untold))

    # The lesson plan's rows fill the time it is said, once, to take.
    plan = [int(minutes) for minutes in re.findall(r"^\| (\d+) min \|", text, re.M)]
    total = re.findall(r"\b(\d+) minutes\b", text)
    check(plan and total == [str(sum(plan))],
          f"README.md's lesson plan takes {sum(plan)} minutes in its rows, {plan}; README says {total} minutes")

    # With the folded parts closed, no output line and no picture shows an answer.
    for row in rows:
        check(row.fold is not None or not t.answer_pattern.search(row.text) and "```mermaid" not in row.text
              and "+---" not in row.text, f"README.md:{row.number} shows an answer outside a fold (<details>): "
                                          f"{row.text.strip()}")


# How tests/check.cmake fails where CMake has no cmake_language(EXIT): an error of its own after the report.
CHECK_FAILED = re.compile(r"CMake Error at [^\n]*check\.cmake:\d+ \(message\):\s+"
                          r"the check failed, as reported above\s*")


def case_output_report(t):
    """tests/check.cmake's report: the golden file itself is "ok"; each kind of difference fails and shows it,
    the output got and the output expected each line after a margin, and nothing of CMake's own; a golden path
    relative to the folder it runs in is taken."""
    golden = read(t.golden_path())
    raw, lines = golden.splitlines(keepends=True), golden.decode().splitlines()

    def shown(heading, lines, end=""):
        return f"{heading}:\n" + "".join(f"  |{line}\n" for line in lines) + end

    n = len(lines)
    table = {  # what is given, and what the report shows of it
        "a blank line too many": (golden + b"\n", f"lines: {n + 1}, expected {n}\n" + shown("got", lines + [""])),
        "the last line missing": (b"".join(raw[:-1]), f"lines: {n - 1}, expected {n}\n" + shown("got", lines[:-1])),
        "the first line blank": (b"\n" + b"".join(raw[1:]), shown("got", [""] + lines[1:])),
        "no line end after the last line": (golden[:-1], shown("got", lines, "  (no line end)\n")),
        "CRLF line ends": (golden.replace(b"\n", b"\r\n"), "line ends: CRLF, expected LF\n" + shown("got", lines)),
        "nothing": (b"", f"lines: 0, expected {n}\ngot:\n  (nothing)\n"),
    }
    folder, name = os.path.split(t.golden_path())
    same = compare(t, golden, name, cwd=folder)
    check(same.returncode == 0 and same.stdout == "ok\n" and not same.stderr,
          f"the golden file itself: check.cmake exits with {same.returncode} and reports:\n{same.stdout}{same.stderr}")
    for what, (output, got) in table.items():
        want = f"the output is not {os.path.relpath(t.golden_path(), t.source)}\n{got}" + shown("expected", lines)
        compared = compare(t, output, name, cwd=folder)
        # CMake 3.28 and earlier fail a script only with an error of their own, after the report.
        cmake_said = CHECK_FAILED.sub("", compared.stderr).strip()
        check(compared.returncode != 0 and compared.stdout == want and not cmake_said,
              f"{what}: check.cmake exits with {compared.returncode} and reports, expected:\n{want}\nreported:\n"
              f"{compared.stdout}{compared.stderr}")


# A tool and its package in cmake/tools.cmake: tool(VAR PACKAGE ...), or python_tool(VAR PACKAGE MODULE).
TOOL_LINE = re.compile(r"^\s*(?:python_)?tool\((\w+)\s+([^\s)]+)", re.MULTILINE)


def case_packages(t):
    """Every tool's package (cmake/tools.cmake) is on README's line that installs them all (which CI installs),
    or, from npm, in CI's npm install."""
    try:
        listed = readme.packages(read(os.path.join(t.source, "README.md")).decode())
    except ValueError as err:
        raise Failure(f"README.md: {err}") from err
    installed = {"README.md": set(listed),
                 ".ci/run": {word.split("@")[0] for found in re.findall(r"npm install ([^\n]*)",
                                                                       read(os.path.join(t.source, ".ci/run")).decode())
                             for word in found.split()}}
    packages = TOOL_LINE.findall(read(os.path.join(t.source, "cmake", "tools.cmake")).decode())
    check(packages, "cmake/tools.cmake names no tool(VAR PACKAGE ...)")
    for tool, package in sorted(packages):
        npm = package.startswith("npm:")
        place, name = (".ci/run", package.removeprefix("npm:")) if npm else ("README.md", package)
        check(name in installed[place], f"{place} does not install {name}, which {tool} needs (cmake/tools.cmake)")


def case_debugger(t):
    """README's gdb walkthrough is what gdb shows, but for addresses and folders; and in it
    swap's x and y are at main's a and b."""
    parsed, _ = readme_parts(t)
    blocks = [parsed.inside(block) for block in parsed.code]
    shown = next((text for text in blocks if text.startswith("(gdb) ")), None)
    check(shown, 'README.md shows no gdb walkthrough, a code block that starts with "(gdb) "')
    steps = re.findall(r"^\(gdb\) (.*)$", shown, re.MULTILINE)
    check("".join(step + "\n" for step in steps) in blocks,
          "README.md does not list the walkthrough's commands, one a line, as its transcript types them")

    # The steps as typed at gdb's prompt, each shown after a prompt of its own.
    commands = ["-iex", "set width 0", "-iex", "set debuginfod enabled off"]
    for step in steps:
        commands += ["-ex", f"echo (gdb) {step}\\n", "-ex", step]
    done = subprocess.run([t.tool("GDB"), "-nx", "-q"] + commands + [t.program], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT)
    start = done.stdout.find("(gdb) ")
    check(done.returncode == 0 and start > -1, f"gdb exited with {done.returncode}:\n{done.stdout}")
    out = done.stdout[start:]

    # README shows the folder as /home/you/swapdemo; addresses, process
    # numbers and blanks differ from run to run.
    def compared(text):
        text = text.replace(t.program, "/home/you/swapdemo/build/debug/swapdemo")
        text = text.replace(t.source, "/home/you/swapdemo")
        text = re.sub(r"0x[0-9a-f]+", "0x...", text)
        text = re.sub(r"process \d+", "process ...", text)
        return re.sub(r"[ \t]+", " ", text).replace(" \n", "\n")

    check(compared(shown) == compared(out),
          "README.md's walkthrough is not what gdb shows; gdb shows:\n" + re.sub(r"[ \t]+\n", "\n", out))

    # swap's parameters are main's variables: the same addresses.
    pairs = lesson.reference_pairs(t.runs[lesson.QUESTIONS[0]])
    params, main_vars = [p for p, _ in pairs], [v for _, v in pairs]
    address = {name: re.search(rf"\(gdb\) print &{name}\n\$\d+ = \(int \*\) (0x[0-9a-f]+)", out)
               for name in params + main_vars}
    referent = {name: re.search(rf"\(gdb\) print {name}\n\$\d+ = \(int &\) @(0x[0-9a-f]+)", out)
                for name in params}
    check(all(address.values()) and all(referent.values()),
          f"README.md's walkthrough does not print {', '.join('&' + n for n in address)} and {', '.join(referent)}")
    address = {name: m.group(1) for name, m in address.items()}
    for param, var in pairs:
        check(address[param] == referent[param].group(1) == address[var],
              f"&{param}, {param}'s referent and &{var} differ:\n{out}")
    check(len({address[var] for var in main_vars}) == len(main_vars),
          f"main's variables share an address:\n{out}")


def case_format(t):
    """The project's own sources, as git knows them, are formatted as .clang-format says."""
    listed = subprocess.run([t.tool("GIT"), "-C", t.source, "ls-files", "-z", "*.cpp", "*.h", "*.c"],
                            capture_output=True, check=True).stdout.decode().split("\0")
    sources = [os.path.join(t.source, name) for name in listed if name]
    done = subprocess.run([t.tool("CLANG_FORMAT"), "--dry-run", "--Werror"] + sources, capture_output=True, text=True)
    check(done.returncode == 0, done.stderr)


def main():
    global TIMEOUT
    options = FACTS.parse_args()
    name = options.name
    function = "case_" + name.split(".", 1)[-1].replace("-", "_")
    t = None
    try:
        t = Facts(options)
        TIMEOUT = t.timeout
        import zip_cases  # the Windows release's cases, which import this module as e2e
        case = globals().get(function) or getattr(zip_cases, function, None)
        check(case, f"neither e2e.py nor zip_cases.py has a function {function}")
        case(t)
    except Failure as e:
        # While main.cpp is not the program the tests check, that comes first.
        note = t.note + "\n" if t and t.note else ""
        print(f"FAIL {name}: {note}{e}")
        return 1
    except Skipped as e:
        print(f"skipped {name}: {e}")  # CTest's SKIP_REGULAR_EXPRESSION (add_case in tests/harness.cmake)
        return 0
    print(f"ok {name}")
    return 0


if __name__ == "__main__":
    sys.modules["e2e"] = sys.modules[__name__]  # one module, run or imported by zip_cases.py
    sys.exit(main())
