#!/usr/bin/env python3
"""The cases that need more than CMake: each is a function case_NAME(t) here.

FACTS is the JSON file the build writes (tests/harness.cmake): what it built,
how it launches a program, and the tools it found.
Each case is one line of tests/CMakeLists.txt (CONTRIBUTING.md, Tests, says
which). A case fails by raising Failure; the runner prints "ok NAME" or
"FAIL NAME: why".
"""
import argparse
import functools
import hashlib
import json
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [os.path.join(ROOT, "lesson"), os.path.join(ROOT, "bench")]
import bench  # noqa: E402  the benchmark, with its goals
import lesson  # noqa: E402  the lesson page's maker, with the edits
import readme  # noqa: E402  README.md's lines, folds and code blocks
import record  # noqa: E402  the lesson's steps, recorded under gdb

TIMEOUT = 60
WAIT = 2  # seconds a prompt must wait, seen as waiting for a key
# What README.txt tells a student who has only the zip.
README_TXT_TELLS = ["main.cpp", "g++ -static -o swap.exe main.cpp", "type cmd and press Enter", "address bar",
                    "type .\\swapdemo and .\\swap",
                    "Notepad", "Open with", "run-swapdemo.cmd", "Open File - Security Warning",
                    "Windows protected your PC", "lesson.html", "ANSWERS.txt",
                    "cl /Zi /EHsc /Fe:swap.exe main.cpp", "devenv /debugexe swap.exe", "Watch window"]
# What a Windows host offers of CMakePresets.json: every preset that needs no
# Linux tool. CMake lists every workflow on every host.
WINDOWS_HOST_PRESETS = {
    "configure": {"native", "debug", "bare", "msvc-win32"},
    "build": {"native", "run", "debug", "debug-tests", "bare", "msvc-win32"},
    "test": {"native", "debug", "bare", "msvc-win32"},
}
WINDOWS_HOST_WORKFLOWS = {"run", "test", "debug", "bare"}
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


def check(condition, message):
    if not condition:
        raise Failure(message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Facts:
    """What the build wrote down, and what main.cpp says."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.__dict__.update(json.load(f))
        # Each target's objects are one ;-list (write_facts).
        self.objects = [obj for objects in self.objects for obj in objects.split(";") if obj]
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
        path = self.tools.get(name)
        check(path, f"no {name}: install {self.packages.get(name)}")
        return path

    def golden_path(self, edit=None):
        """The golden file of the program as shipped, or of an edit."""
        return self.goldens[edit or lesson.NAMES[0]]

    def golden(self, edit=None):
        """The expected output of the program as shipped, or of an edit, with this build's line ends."""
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


def check_cmake_report(t, got, golden, cwd=None):
    """What tests/check.cmake reports of the output got against the golden file."""
    with tempfile.TemporaryDirectory() as tmp:
        output = os.path.join(tmp, "output")
        with open(output, "wb") as f:
            f.write(got)
        compared = subprocess.run([t.cmake, "-D", f"golden={golden}", "-D", f"crlf={'ON' if t.windows else 'OFF'}",
                                   "-D", "name=output", "-D", f"output={output}",
                                   "-P", os.path.join(t.source, "tests", "check.cmake")],
                                  cwd=cwd, capture_output=True, text=True)
    return (compared.stdout + compared.stderr).strip()


def check_same(t, got, golden=None):
    """got is the golden file's bytes (of the program as shipped, unless another is given); tests/check.cmake
    shows where it is not."""
    report = check_cmake_report(t, got, golden or t.golden_path())
    check(report == "ok output", report.removeprefix("FAIL output: "))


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


# The program as a student runs it.

def case_output(t, golden, program):
    """An output case (add_output_case): the program's output into a file is the golden file's bytes."""
    with tempfile.TemporaryFile() as out:
        result = run(t.launch(program), stdout=out)
        out.seek(0)
        result.stdout = out.read()
    check_output(t, result, golden)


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
    """swapdemo runs within its goal of instructions (callgrind) against bench/'s reference, a bare program
    that prints the golden file."""
    check_output(t, run(t.launch(t.reference)))
    counted, bare = (bench.instructions(t.tool("VALGRIND"), program) for program in (t.program, t.reference))
    ratio, goal = counted / bare, bench.GOALS["reference"]
    print(f"swapdemo {counted} instructions against bench/reference.cpp.in's {bare}: {ratio:.4f} times, "
          f"goal at most {goal}")
    check(bench.met(ratio, "reference"), f"swapdemo runs {ratio:.4f} times the reference's instructions, "
                                         f"more than its goal of {goal}")


# The Windows release: the zip that the release workflow packed.

def case_metadata(t):
    """What Explorer's Properties and the loader read: version strings, manifest, ASLR and DEP."""
    import pefile  # Debian's python3-pefile
    import xml.etree.ElementTree as ET

    version = t.version
    pe = pefile.PE(t.program)
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for flag in ("DYNAMIC_BASE", "NX_COMPAT"):
        check(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + flag], f"{flag} is not set")

    strings = {}
    for info in (entry for group in getattr(pe, "FileInfo", []) for entry in group):
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check(strings.get("ProductName") == "swapdemo", f"ProductName is {strings.get('ProductName')!r}")
    check(strings.get("FileDescription"), "no FileDescription")
    for key in ("FileVersion", "ProductVersion"):
        check(strings.get(key) == version, f"{key} is {strings.get(key)!r}, expected {version!r}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16]
    check(numbers == [int(n) for n in (version + ".0.0").split(".")[:3]], f"the fixed file version is {numbers}")

    # The loader reads an executable's manifest from resource ID 1 alone.
    manifests = {name.id: name.directory.entries[0] for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"] for name in kind.directory.entries}
    check(list(manifests) == [1], f"manifests with IDs {list(manifests)}, expected one with ID 1")
    data = manifests[1].data.struct
    root = ET.fromstring(pe.get_data(data.OffsetToData, data.Size))
    levels = [e.get("level") for e in root.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
    check(levels == ["asInvoker"], f"requestedExecutionLevel is {levels}, expected asInvoker")
    # The Windows versions windows/swapdemo.manifest declares.
    os_tag = "{urn:schemas-microsoft-com:compatibility.v1}supportedOS"
    oses = {e.get("Id") for e in root.iter(os_tag)}
    declared = {e.get("Id") for e in ET.parse(os.path.join(t.source, "windows", "swapdemo.manifest")).iter(os_tag)}
    check(declared and oses == declared, f"supportedOS is {sorted(oses)}, expected {sorted(declared)}")


def the_zip(t):
    check(os.path.isfile(t.zip), f"there is no {t.zip}: the release workflow packs it before its tests "
                                 f"(cmake --workflow --preset release)")
    return t.zip


def unpack(t, package, tmp):
    """The zip unpacked as Explorer's Extract All does, into a folder named after it; returns the folder in
    that, named after the zip too, which holds every file (so any tool's "extract here" gives one folder)."""
    name = os.path.basename(package).removesuffix(".zip")
    with zipfile.ZipFile(package) as archive:
        names = set(archive.namelist())
        times = {info.date_time for info in archive.infolist()}
        archive.extractall(os.path.join(tmp, name))
    check(names == set(t.package_files), f"the zip holds {sorted(names)}, expected {sorted(t.package_files)}")
    loose = sorted(n for n in names if not n.startswith(f"{name}/") or "/" in n.removeprefix(f"{name}/"))
    check(not loose, f"the zip holds {loose} outside its one folder {name}/")
    return os.path.join(tmp, name, name), times


def check_crlf(name, text):
    check(text.endswith(b"\r\n") and text.count(b"\n") == text.count(b"\r\n"),
          f"{name} does not end every line with CRLF")


def zip_time(t):
    """The time the zip's files carry: SOURCE_DATE_EPOCH, else the last commit's, else the build's fallback,
    as windows/package.cmake means to stamp them."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    log = subprocess.run([t.tool("GIT"), "-C", t.source, "log", "-1", "--format=%ct"], capture_output=True,
                         text=True)
    return int(log.stdout) if log.returncode == 0 else int(t.zip_epoch_fallback)


def shows_output(t, text, name):
    """A plain text shows a program's output, whole or the lines that answer its question, indented by 4."""
    return any("\n".join("    " + line for line in lines) in text
               for lines in (t.runs[name]["output"].splitlines(), lesson.answer_lines(t.runs, name)))


def check_texts(t, folder):
    """README.txt asks, for a student who has the zip alone; ANSWERS.txt answers, a screen below each part."""
    # A screen's lines and a line's width, as readme-txt.py counts them.
    limits = runpy.run_path(os.path.join(t.source, "windows", "readme-txt.py"))
    texts = {name: read(os.path.join(folder, name)) for name in ("README.txt", "ANSWERS.txt")}
    for name, text in texts.items():
        check_crlf(name, text)
        check(text.isascii(), f"{name} is not plain ASCII")
        long = [line for line in text.split(b"\r\n") if len(line) > limits["WIDTH"]]
        check(not long, f"{name} has lines longer than {limits['WIDTH']} columns: {long[:2]}")
    readme = texts["README.txt"].decode()
    # Plain text: no Markdown mark that a student might type with a command.
    for name, text in texts.items():
        marks = re.findall(r"^.*(?:`|\*\*|\]\(|^#+ ).*$", text.decode(), re.M)
        check(not marks, f"{name} shows Markdown's marks: {marks[:2]}")
    # From the folder the zip was downloaded to: Extract All's folder, and the zip's own in it.
    zip_name = os.path.basename(folder)
    cd_line = f"cd Downloads\\{zip_name}\\{zip_name}"
    # How to check the zip's hash, in the folder that holds the zip.
    hash_line = f"certutil -hashfile {zip_name}.zip SHA256"
    missing = [words for words in README_TXT_TELLS + [cd_line, hash_line] if words not in readme]
    check(not missing, f"README.txt does not tell {missing}")
    for words in ("On Linux", "cmake --workflow", "clone"):
        check(words not in readme, f"README.txt, which a student has with the zip alone, says {words!r}")
    answer = t.answer_pattern.search(readme)
    check(not answer, f"README.txt shows an answer, {answer and answer.group()!r}: answers belong in ANSWERS.txt")

    # Each answer is a screen below the end of the part before it.
    screen = limits["SCREEN"]
    answers = texts["ANSWERS.txt"].decode().split("\r\n")
    headings = [i for i, line in enumerate(answers) if i and re.fullmatch(r"-+", line)]
    for before, heading in zip(headings, headings[1:]):
        end = max(i for i in range(before, heading - 1) if answers[i].strip())
        check(heading - 1 - end > screen, f"ANSWERS.txt: {answers[heading - 1]!r} begins "
                                          f"{heading - 1 - end} lines below the end of the part before it")
    for name in lesson.QUESTIONS:
        check(shows_output(t, "\n".join(answers), name),
              f"ANSWERS.txt does not show the output of {name} ({os.path.relpath(t.golden_path(name), t.source)})")


def case_unpacked(t):
    """The zip as a student meets it: unpacked, its texts read, the program run from there, then the launcher."""
    package = the_zip(t)
    digest = hashlib.sha256(read(package)).hexdigest()
    published = read(package + ".sha256").decode().split()
    check(published == [digest, os.path.basename(package)],
          f"{package}.sha256 says {published}, expected {[digest, os.path.basename(package)]}")
    with tempfile.TemporaryDirectory() as tmp:
        folder, times = unpack(t, package, tmp)

        # Every file is stamped with that time, in UTC (zip keeps even seconds).
        stamp = zip_time(t)
        s = time.gmtime(stamp)
        want = {(s.tm_year, s.tm_mon, s.tm_mday, s.tm_hour, s.tm_min, s.tm_sec // 2 * 2)}
        check(times == want, f"the zip's file times are {sorted(times)}, expected {want} (time stamp {stamp})")

        packed = read(os.path.join(folder, "main.cpp"))
        check_crlf("main.cpp", packed)
        check(packed.replace(b"\r\n", b"\n") == read(os.path.join(t.source, "main.cpp")).replace(b"\r\n", b"\n"),
              "the zip's main.cpp is not the repository's")
        check_texts(t, folder)
        check_output(t, run(t.launch(os.path.join(folder, "swapdemo.exe"))))

        # Started from another folder, as Explorer may: the launcher finds swapdemo.exe itself.
        launcher = t.launch("cmd") + ["/c", os.path.relpath(folder, tmp).replace("/", "\\") + "\\run-swapdemo.cmd"]
        result = on_terminal(launcher, cwd=tmp, prompt=b"Press any key")
        check_quiet_success(result)
        shown = screen_text(result.stdout)
        check(-1 < shown.find(t.golden()) < shown.find(b"Press any key"),
              f"the launcher shows {shown!r}, expected the golden output and then a prompt")


def case_launcher_alone(t):
    """The launcher opened from inside the zip: Explorer copies it alone to a temporary folder."""
    with tempfile.TemporaryDirectory() as tmp:
        folder, _ = unpack(t, the_zip(t), tmp)
        alone = os.path.join(tmp, "alone")
        os.mkdir(alone)
        shutil.copy(os.path.join(folder, "run-swapdemo.cmd"), alone)
        result = on_terminal(t.launch("cmd") + ["/c", "run-swapdemo.cmd"], cwd=alone, prompt=b"Press any key")
        shown = screen_text(result.stdout)
        check(b"Extract All" in shown and b"not recognized" not in shown,
              f"the launcher alone shows {shown!r}, expected it to say to extract the whole zip")
        check(result.returncode != 0, "the launcher alone exits with status 0")


def case_zip_source(t):
    """The zip's main.cpp built as README.txt says, with MinGW's g++, then with its exercise's edit."""
    with tempfile.TemporaryDirectory() as tmp:
        folder, _ = unpack(t, the_zip(t), tmp)
        readme = read(os.path.join(folder, "README.txt")).decode()
        command = re.search(r"^ *g\+\+ (.*?)\r?$", readme, re.MULTILINE)
        check(command, "README.txt shows no g++ command")
        words = command.group(1).split()
        check("-o" in words, f"README.txt's g++ command names no program: {command.group(0)!r}")
        exe = os.path.join(folder, words[words.index("-o") + 1])

        def build_and_run(what, edit):
            built = subprocess.run([t.tool("MINGW_CXX")] + words, cwd=folder, capture_output=True, text=True,
                                   timeout=TIMEOUT)
            check(built.returncode == 0, f"g++ {' '.join(words)} ({what}) failed:\n{built.stderr}")
            try:
                check_output(t, run(t.launch(exe)), t.golden_path(edit))
            except Failure as e:
                raise Failure(f"main.cpp {what}: {e}")

        build_and_run("as shipped", lesson.NAMES[0])
        # The exercise: four & in all, one after each int of swap's two lines.
        # Taken out, they give the edit whose source has swap take two copies.
        source = os.path.join(folder, "main.cpp")
        text, count = re.subn(rb"\bint\s*&\s*", b"int ", read(source))
        check(count == 4, f"main.cpp has {count} times int&, not the exercise's 4")
        with open(source, "wb") as f:
            f.write(text)
        lf = text.replace(b"\r\n", b"\n")
        sources = lesson.read_sources(t.edit_sources)
        edit = next((name for name in lesson.NAMES if lf.decode() == sources[name]), None)
        check(edit, "no edit of lesson/edits.json is main.cpp with its four & taken out")
        build_and_run("with the & after each int taken out", edit)


def case_reproducible(t):
    """A second Windows build of the sources, from another folder and packed in
    another time zone, gives the same swapdemo.exe and zip, byte for byte."""
    with tempfile.TemporaryDirectory(prefix="swapdemo-reproduce-") as work:
        copy = os.path.join(work, "another", "checkout")
        # The sources as they stand, with their history (the zip's times are
        # the last commit's), and no build folder: a clone, the changes made
        # since the last commit, and the files git does not know yet.
        git = t.tool("GIT")
        subprocess.run([git, "clone", "-q", "--no-local", t.source, copy], check=True)
        changes = subprocess.run([git, "-C", t.source, "diff", "HEAD", "--binary"], capture_output=True,
                                 check=True).stdout
        if changes:
            subprocess.run([git, "-C", copy, "apply", "--allow-empty", "-"], input=changes, check=True)
        new = subprocess.run([git, "-C", t.source, "ls-files", "-o", "--exclude-standard", "-z"],
                             capture_output=True, check=True).stdout.decode().split("\0")
        for name in filter(None, new):
            os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
            shutil.copy2(os.path.join(t.source, name), os.path.join(copy, name))
        build = os.path.join(work, "build")

        def step(*command, env=None):
            done = subprocess.run(command, capture_output=True, text=True, env=env)
            check(done.returncode == 0, f"{' '.join(command)}:\n{done.stdout}{done.stderr}")

        # The bytes are checked here, not the warnings.
        step(t.cmake, "-S", copy, "-B", build, "--preset", "windows-x86", "-D", "BUILD_TESTING=OFF",
             "--compile-no-warning-as-error")
        step(t.cmake, "--build", build, "--config", "Release")
        # Zip times are local times: another time zone must not change them.
        step(t.cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-C", "Release",
             "-B", os.path.join(work, "package"),
             env=dict(os.environ, TZ="JST-9"))
        pairs = [(t.program, os.path.join(build, "swapdemo.exe")),
                 (the_zip(t), os.path.join(work, "package", os.path.basename(t.zip)))]
        differ = [first for first, second in pairs if read(first) != read(second)]
        # Debian's diffoscope, if installed, shows where.
        if differ and shutil.which("diffoscope"):
            for first, second in pairs:
                subprocess.run(["diffoscope", first, second])
        check(not differ, f"a second build from another folder gives other bytes for: {differ}")


def case_presets(t):
    """A Windows CMake in the source folder offers the presets a Windows host should see.

    CMake lists every workflow on every host: the Windows host's must be
    there, and each other one must stop at once on a preset that is not for Windows.
    """
    windows_cmake = t.launch(t.tool("WINDOWS_CMAKE"))

    def cmake(*args):
        return run(windows_cmake, args, cwd=t.source, text=True)

    listing = cmake("--list-presets=all")
    check(listing.returncode == 0, f"cmake --list-presets=all exited with {listing.returncode}: {listing.stderr}")
    listed, kind = {}, None
    for line in listing.stdout.splitlines():
        heading = re.match(r"Available (\w+) presets:", line)
        name = re.match(r'\s+"([^"]+)"', line)
        if heading:
            kind = heading.group(1)
        elif name and kind:
            listed.setdefault(kind, set()).add(name.group(1))
    workflows = listed.pop("workflow", set())
    check(listed == WINDOWS_HOST_PRESETS,
          f"a Windows host is offered the presets {listed}, expected {WINDOWS_HOST_PRESETS}")
    check(WINDOWS_HOST_WORKFLOWS <= workflows, f"workflows {sorted(WINDOWS_HOST_WORKFLOWS - workflows)} are not listed")
    for workflow in sorted(workflows - WINDOWS_HOST_WORKFLOWS):
        result = cmake("--workflow", "--preset", workflow)
        check(result.returncode != 0 and "disabled" in result.stderr,
              f"workflow {workflow} does not stop at once on a disabled preset: {result.stderr}")


# The lesson page.

def case_lesson(t):
    """lesson.html in a browser (lesson_check opens it from a folder of an odd name): from this build, or
    from the zip; its steps are those of this main.cpp's lines."""
    import lesson_check
    sources = lesson.read_sources(t.edit_sources)
    with open(t.steps) as f:
        problems = lesson.check_steps(json.load(f), sources)
    check(not problems, "\n".join(problems))
    with tempfile.TemporaryDirectory() as tmp:
        page = t.lesson
        if t.zip:
            with zipfile.ZipFile(the_zip(t)) as archive:
                archive.extract(os.path.basename(t.lesson), tmp)
            page = os.path.join(tmp, os.path.basename(t.lesson))
        problems = lesson_check.check_page(page, t.steps, os.path.join(t.source, "README.md"), sources,
                                           chromedriver=t.tool("CHROMEDRIVER"), chromium=t.tool("CHROMIUM"),
                                           pdftotext=t.tool("PDFTOTEXT"), pdftoppm=t.tool("PDFTOPPM"))
    check(not problems, "lesson.html: " + "\n".join(problems))


def case_lesson_steps(t):
    """lesson.html's steps (lesson/steps.json) are what gdb shows of each edit's run."""
    try:
        recorded = record.record(t.tool("GDB"), t.edit_programs, t._main.replace("\r\n", "\n"))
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
                    browser = lesson_check.Browser(pathlib_uri(page), tmp, tools)
                browser.url = pathlib_uri(page)
                problems = my_run_problems(browser, run)
                check(not problems, f"{what}: " + "\n".join(problems))
        finally:
            if browser:
                browser.driver.quit()


def pathlib_uri(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


MY_STEP_JS = r"""
const cur = document.querySelector('#code [aria-current="step"]'), ask = document.getElementById('ask');
return {line: cur ? Number(cur.dataset.line) : null, asking: !ask.hidden,
        frames: [...document.querySelectorAll('#frames .frame:not([data-gone])')].map((f) => f.getAttribute('aria-label')),
        status: document.getElementById('status').textContent};
"""


def my_run_problems(b, run):
    """Stepped by the Right arrow from the first step: each step's line and frames as recorded, each
    question asked and skipped; the last step says how a run that did not exit ended."""
    steps, problems, asked = run["steps"], [], 0
    b.go("#my-run/1")
    for i, step in enumerate(steps):
        shown = b.js(MY_STEP_JS)
        want = [f"{f['function']}'s frame" for f in step["frames"]]
        if shown["line"] != step["line"] or shown["frames"] != want:
            return problems + [f"step {i + 1}: line {shown['line']} and frames {shown['frames']} shown, "
                               f"recorded line {step['line']} and {want}"]
        if i == len(steps) - 1:
            break
        b.keys(b.Keys.ARROW_RIGHT)
        if b.js(MY_STEP_JS)["asking"]:
            asked += 1
            b.find("#ask-skip")[0].click()
    said = lesson.plain(lesson.ending(run))
    if said and said not in " ".join(b.js(MY_STEP_JS)["status"].split()):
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


def stale_lines(t, rows, questions):
    """README's lines that show a value or a title that is not main.cpp's (but in the follow-up, a
    program of its own), each with why."""
    values = {str(v) for v in t.values.values()}
    shown_values = " and ".join(f"{name} = {value}" for name, value in t.values.items())
    follow_up = lesson.heading(lesson.FOLLOW_UP_NUMBER, questions["titles"]) if lesson.FOLLOW_UP else None
    stale = []
    for row in rows:
        for match in re.finditer(r"(?<![\w.])-?\d+(?![\w.]\d)", row.text):
            if row.section == follow_up or match.group().lstrip("-") in values or match.group() in values:
                continue
            if any(m.start() <= match.start() < m.end() for m in NOT_A_VALUE.finditer(row.text)):
                continue
            stale.append(f"README.md:{row.number} shows {match.group()}, which is not a value of main.cpp "
                         f"({shown_values}): {row.text.strip()}")
    # A title: any domain, the shape of the title as it ships, and whatever
    # README names the title, in any shape (its backticks may be on the next line).
    text = "\n".join(row.text for row in rows)
    titles = [(row.number, domain) for row in rows
              for domain in re.findall(r"\b[a-z0-9-]+(?:\.[a-z0-9-]+)*\.(?:org|com|net|edu|io|info)\b", row.text)]
    titles += [(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in TITLE_MENTION.finditer(text)]
    for number, title in sorted(set(titles)):
        if title != t.title:
            stale.append(f"README.md:{number} shows the title {title!r}; main.cpp sets the title "
                         f"{t.title!r}: {rows[number - 1].text.strip()}")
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


def case_report(t):
    """tests/check.cmake names each line that differs, blank ones included, and takes a relative golden path."""
    golden = read(t.golden_path())
    lines = golden.splitlines(keepends=True)
    first, last = (line.decode().rstrip("\n") for line in (lines[0], lines[-1]))
    table = {"a blank line too many": (golden + b"\n",
                                       f"line {len(lines) + 1}:   (a blank line)\nexpected: (no line)"),
             "the last line missing": (b"".join(lines[:-1]), f"line {len(lines)}:   (no line)\nexpected: {last}"),
             "the first line blank": (b"\n" + b"".join(lines[1:]), f"line 1:   (a blank line)\nexpected: {first}")}
    for what, (output, want) in table.items():
        folder, name = os.path.split(t.golden_path())
        report = check_cmake_report(t, output, name, cwd=folder)
        check(want in report and "CMake" not in report,
              f"{what}: check.cmake reports, expected {want!r} in it:\n{report}")


def case_packages(t):
    """Every tool's package is on README's line that installs them all (which CI installs), or, from npm, in
    CI's npm install."""
    try:
        listed = readme.packages(read(os.path.join(t.source, "README.md")).decode())
    except ValueError as err:
        raise Failure(f"README.md: {err}") from err
    installed = {"README.md": set(listed),
                 ".ci/run": {word.split("@")[0] for found in re.findall(r"npm install ([^\n]*)",
                                                                       read(os.path.join(t.source, ".ci/run")).decode())
                             for word in found.split()}}
    for tool, package in sorted(t.packages.items()):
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
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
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
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("facts", help="the facts file the build wrote, facts-<config>.json")
    parser.add_argument("name", help="the case, PLATFORM.NAME")
    args = parser.parse_args()
    name = args.name
    case = name.split(".", 1)[-1]
    t = None
    try:
        t = Facts(args.facts)
        # An output case is its program's output; any other, its function.
        function = globals().get("case_" + case.replace("-", "_"))
        if name in t.outputs:
            case_output(t, **t.outputs[name])
        elif function:
            function(t)
        else:
            raise Failure(f"e2e.py has no function case_{case.replace('-', '_')}")
    except Failure as e:
        # While main.cpp is not the program the tests check, that comes first.
        note = t.note + "\n" if t and t.note else ""
        print(f"FAIL {name}: {note}{e}")
        return 1
    print(f"ok {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
