#!/usr/bin/env python3
"""The cases that need more than CMake: CTest runs `cases.py NAME FACTS [TOOL=PATH...]` (tests/harness.cmake), which
calls case_NAME(t) of native.NAME, windows-x86.NAME, windows-host.NAME or repo.NAME. Here: the program as a
student runs it, the executable and README's gdb walkthrough; lesson_cases.py, repo_cases.py and zip_cases.py hold
the others.
A case fails by raising Failure, or skips by raising Skipped (exit status 77, the cases' SKIP_RETURN_CODE).
"""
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
sys.path[:0] = [os.path.join(ROOT, "lesson"), os.path.join(ROOT, "bench")]
import bench  # noqa: E402  the benchmark, with its goals
import catalog  # noqa: E402  the lesson's programs, and README's part
import readme  # noqa: E402  README.md's lines, folds and code blocks
import recording  # noqa: E402  what the lesson's recording says

TIMEOUT = None  # the seconds a program may run: the facts' timeout
PROMPT_WAIT = 2  # seconds a prompt must wait, seen as waiting for a key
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
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read(path):
    return Path(path).read_bytes()


class Facts:
    """What the build told (its facts file and the case's tools), what follows from it, and what main.cpp says."""

    def __init__(self, facts_file, tools):
        vars(self).update(json.loads(read(facts_file)))
        self.source = ROOT
        self.tools = dict(tool.split("=", 1) for tool in tools)
        self.steps = os.path.join(ROOT, "lesson", "steps.json")
        self.runs = json.loads(read(self.steps))["runs"]
        self.answer_pattern = recording.answer_pattern(self.runs)

    @functools.cached_property
    def main_source(self):
        return read(os.path.join(self.source, "main.cpp")).decode()

    def recorded_source(self, name=None):
        """A lesson program's source as it was recorded: main.cpp's, unless another is named."""
        return self.runs[name or catalog.NAMES[0]]["source"]

    @functools.cached_property
    def title(self):
        """The console title main.cpp sets."""
        return title_of(self.main_source, "main.cpp")

    @functools.cached_property
    def recorded_title(self):
        return title_of(self.recorded_source(), "main.cpp as recorded (lesson/steps.json)")

    @functools.cached_property
    def values(self):
        """The values main.cpp gave main's ints as it was recorded: each as the run first shows it set."""
        run = self.runs[catalog.NAMES[0]]
        names = recording.main_variables(run)
        values = {}
        for step in run["steps"]:
            for var in step["frames"][0]["variables"]:
                if var["name"] in names and var["value"] is not None:
                    values.setdefault(var["name"], var["value"])
        return values

    def launch(self, program):
        """The command that starts a program built here: directly, or under Wine."""
        return self.launcher + [program]

    def tool(self, name):
        check(name in self.tools, f"the case does not list {name} in its NEEDS (tests/CMakeLists.txt)")
        return self.tools[name]

    def golden_path(self, edit=None):
        """The golden file of the program as shipped, or of an edit."""
        return os.path.join(self.source, "tests", "golden", f"{edit or catalog.NAMES[0]}.out")


def title_of(source, what):
    title = re.search(r'\btitle\[\]\s*=\s*"([^"]*)"', source)
    check(title, f"{what} sets no title")
    return title.group(1)


def run(command, args=(), stdout=subprocess.PIPE, **options):
    """Run a command with standard input a pipe that stays open until it has ended."""
    stdin_read, stdin_write = os.pipe()
    try:
        return subprocess.run(command + list(args), stdin=stdin_read, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=TIMEOUT, **options)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running after {TIMEOUT}s (waiting for input?)")
    finally:
        os.close(stdin_read)
        os.close(stdin_write)


def check_quiet_success(result):
    check(result.returncode == 0, f"exit status {result.returncode}, expected 0")
    check(result.stderr == b"", f"standard error not empty: {result.stderr!r}")


def compare(t, got, golden, cwd=None):
    """tests/check.cmake, the one comparer, run on the output got against a golden file, with this build's line ends."""
    with tempfile.TemporaryDirectory() as tmp:
        output = os.path.join(tmp, "output")
        with open(output, "wb") as f:
            f.write(got)
        return subprocess.run([t.cmake, "-D", f"golden={golden}", "-D", f"crlf={t.windows}", "-D", f"output={output}",
                               "-P", os.path.join(t.source, "tests", "check.cmake")],
                              cwd=cwd, capture_output=True, text=True)


def check_output(t, result, golden=None):
    """A quiet success that printed the golden file's bytes (of the program as shipped, unless another is
    given); tests/check.cmake reports how it differs."""
    check_quiet_success(result)
    compared = compare(t, result.stdout, golden or t.golden_path())
    check(compared.returncode == 0, compared.stdout.rstrip("\n"))


def screen_text(data):
    """What a terminal shows: cursor-forward moves become blanks, other CSI controls go."""
    data = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), data)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data)


def on_terminal(command, cwd=None, prompt=None):
    """Run a command with a pseudo-terminal as standard input and output. Once the screen shows `prompt`, check that
    the command is still waiting a moment later, then press a key."""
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
            if not select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
                proc.kill()
                raise Failure(f"still running after {TIMEOUT}s on a terminal")
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the terminal has no writer left
                chunk = b""
            if not chunk:
                break
            output += chunk
            if prompt is not None and prompt in screen_text(output):
                time.sleep(PROMPT_WAIT)
                check(proc.poll() is None, f"ended without waiting for a key: {screen_text(output)!r}")
                os.write(master, b"x")
                prompt = None
        proc.wait(timeout=TIMEOUT)
        return subprocess.CompletedProcess(command, proc.returncode, bytes(output), proc.stderr.read())
    finally:
        proc.stderr.close()
        os.close(master)


# The program as a student runs it. Its output into a file is its golden file's bytes (add_output_case in
# tests/harness.cmake); each case here checks one property of its own against that output, whatever it is.

@functools.cache
def own_output(t):
    """What the program writes into a file, with no arguments, the output the other cases compare with."""
    with tempfile.TemporaryFile() as f:
        result = run(t.launch(t.program), stdout=f)
        check_quiet_success(result)
        f.seek(0)
        return f.read()


def check_as_own(t, result, how):
    """result is a quiet success that wrote what the program writes into a file."""
    check_quiet_success(result)
    check(result.stdout == own_output(t), f"{how}, it writes {result.stdout!r}; into a file, {own_output(t)!r}")


def case_pipe(t):
    check_as_own(t, run(t.launch(t.program)), "into a pipe")


def case_arguments(t):
    for name, args in ARGUMENT_LISTS.items():
        check_as_own(t, run(t.launch(t.program), args), f"given the arguments '{name}'")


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
    check_as_own(t, result, "under strace")
    writes = []
    for call in calls:
        data = b"".join(bytes.fromhex(s.replace("\\x", "")) for s in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', call))
        if data and data in result.stdout:
            writes.append(data)
    check(writes == result.stdout.splitlines(keepends=True), f"expected one write per line, saw writes {writes!r}")


def case_terminal(t):
    """On a terminal: the title first (xterm's OSC 0 sequence), then the lines."""
    result = on_terminal(t.launch(t.program))
    check_quiet_success(result)
    title = re.match(rb"\x1b\]0;([^\x07]*)\x07", result.stdout)
    shown_title = title.group(1).decode(errors="replace") if title else None
    check(shown_title == t.title, f"the terminal's title is {shown_title!r}, expected {t.title!r} (main.cpp): "
                                  f"the output starts {result.stdout[:40]!r}")
    shown = screen_text(result.stdout[title.end():])
    check(shown == own_output(t), f"on a terminal, it shows {shown!r}; into a file, it writes {own_output(t)!r}")


def case_unwritable(t):
    """Output closed, full, or a pipe whose reader has gone: a status other than 0, and nothing on stderr."""
    closed = {"preexec_fn": lambda: os.close(1), "stdout": subprocess.DEVNULL}
    reader, writer = os.pipe()
    os.close(reader)
    with open("/dev/full", "wb") as full, open(writer, "wb") as reader_gone:
        for name, options in (("closed", closed), ("/dev/full", {"stdout": full}),
                              ("reader gone", {"stdout": reader_gone})):
            result = run(t.launch(t.program), **options)
            check(result.returncode != 0, f"standard output {name}: exit status 0, expected another")
            check(result.stderr == b"", f"standard output {name}: standard error not empty: {result.stderr!r}")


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

def objdump(t, option, path):
    return subprocess.run([t.tool("CMAKE_OBJDUMP"), option, path], capture_output=True, text=True, check=True).stdout


def case_self_contained(t):
    headers = objdump(t, "-p", t.program)
    if "file format pei-" in headers:
        check("(Windows CUI)" in headers, "not a console-subsystem program")
        dlls = set(re.findall(r"DLL Name: (\S+)", headers))
        check(dlls <= {"KERNEL32.dll", "msvcrt.dll"}, f"imports DLLs Windows does not ship: {sorted(dlls)}")
    else:
        needed = re.findall(r"NEEDED\s+(\S+)", headers)
        check(not needed, f"needs shared libraries: {needed}")


def case_stripped(t):
    table = objdump(t, "-t", t.program).split("SYMBOL TABLE:", 1)[-1].splitlines()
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
        function = None
        for line in objdump(t, "-dr", obj).splitlines():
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


def doc_parts(t, name):
    """A doc of the repository's: its lines, folds and code blocks."""
    try:
        return readme.parse(read(os.path.join(t.source, name)).decode().replace("\r\n", "\n"))
    except ValueError as err:
        raise Failure(f"{name}: {err}") from err


def case_debugger(t):
    """README's gdb walkthrough is what gdb shows, but for addresses and folders; and in it
    swap's x and y are at main's a and b."""
    parsed = doc_parts(t, "README.md")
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
    pairs = recording.reference_pairs(t.runs[catalog.QUESTIONS[0]])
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


def main():
    global TIMEOUT
    name, facts_file, *tools = sys.argv[1:]
    function = "case_" + name.split(".", 1)[-1].replace("-", "_")
    sys.modules["cases"] = sys.modules[__name__]  # the other case files import this one as cases
    import lesson_cases
    import repo_cases
    import zip_cases
    try:
        modules = [sys.modules[__name__], lesson_cases, repo_cases, zip_cases]
        case = next((getattr(m, function) for m in modules if hasattr(m, function)), None)
        check(case, f"no case file of tests/ has a function {function}")
        t = Facts(facts_file, tools)
        TIMEOUT = t.timeout
        case(t)
    except Failure as e:
        print(f"FAIL {name}: {e}")
        return 1
    except Skipped as e:
        print(f"skipped {name}: {e}")
        return 77  # the case's SKIP_RETURN_CODE
    print(f"ok {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
