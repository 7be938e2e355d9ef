#!/usr/bin/env python3
"""End-to-end cases: run the built swapdemo and compare what it does with golden bytes.

usage: e2e.py CASE [--golden FILE] [--title-check EXE] [--objdump EXE] [--version V] [--package DIR]
              [--source DIR] [--strace EXE] [--by-value FILE] [--compiler EXE] -- LAUNCH...

LAUNCH starts the program: its path alone, or Wine's command line and then
the path of the Windows build (for `presets`, a Windows cmake.exe). A case
starts another program the same way: LAUNCH without its last word, then
that program.
The cases that need a pseudo-terminal or /dev/full run on POSIX hosts only.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

TIMEOUT = 60
WAIT = 2  # seconds a prompt must wait, seen as waiting for a key
TITLE = "example.org"
TITLE_SEQUENCE = b"\x1b]0;" + TITLE.encode() + b"\x07"
# What the zip holds, with no folder around it.
PACKAGE_FILES = {"swapdemo.exe", "README.txt", "run-swapdemo.cmd", "main.cpp"}
# What a Windows host offers of CMakePresets.json: every preset that needs no
# Linux tool. CMake lists every workflow on every host.
WINDOWS_HOST_PRESETS = {
    "configure": {"native", "debug", "bare", "msvc-win32"},
    "build": {"native", "run", "debug", "bare", "msvc-win32"},
    "test": {"native", "debug", "bare", "msvc-win32"},
}
WINDOWS_HOST_WORKFLOWS = {"run", "test", "debug", "bare"}
# The Windows versions the manifest declares: 7, 8, 8.1, and 10 and 11.
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}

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


def launch(program, args=(), stdout=subprocess.PIPE, **options):
    """Run the program with standard input a pipe that stays open until it has ended."""
    stdin_read, stdin_write = os.pipe()
    try:
        return subprocess.run(program + list(args), stdin=stdin_read, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, **options)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running after {TIMEOUT}s (waiting for input?)")
    finally:
        os.close(stdin_read)
        os.close(stdin_write)


def check_quiet_success(result):
    check(result.returncode == 0, f"exit status {result.returncode}, expected 0")
    check(result.stderr == b"", f"standard error not empty: {result.stderr!r}")


def printable(line):
    return line.decode("ascii", "backslashreplace").replace("\r", "\\r").replace("\n", "")


def differences(got, want):
    """The lines of got, each followed by the expected one where they differ."""
    got, want = got.splitlines(keepends=True), want.splitlines(keepends=True)
    lines = []
    for i in range(max(len(got), len(want))):
        line, expected = (g[i] if i < len(g) else b"(none)" for g in (got, want))
        lines.append(f"  line {i + 1}:   {printable(line)}")
        if line != expected:
            lines.append(f"  expected: {printable(expected)}")
    return "\n".join(lines)


def check_output(result, golden):
    check_quiet_success(result)
    check(result.stdout == golden, f"the output is not the expected one:\n{differences(result.stdout, golden)}")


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


def traced_writes(program, strace):
    """The payload of each write call that carries program output, in order."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "trace")
        strace = [strace, "-f", "-qq", "-xx", "-s", "65536", "-e", "trace=write,writev,pwrite64",
                  "-e", "signal=none", "-o", log, "--"]
        # LeakSanitizer cannot work under ptrace; the other checks still do.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        result = launch(strace + program, env=dict(os.environ, ASAN_OPTIONS=asan))
        with open(log) as f:
            calls = f.read().splitlines()
    payloads = []
    for call in calls:
        data = b"".join(bytes.fromhex(s.replace("\\x", "")) for s in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', call))
        if b"swap, value of" in data:
            payloads.append(data)
    return result, payloads


def case_pipe(program, golden, **_):
    check_output(launch(program), golden)


def case_arguments(program, golden, **_):
    for name, args in ARGUMENT_LISTS.items():
        try:
            check_output(launch(program, args), golden)
        except Failure as e:
            raise Failure(f"arguments '{name}': {e}")


def case_flush(program, golden, strace, **_):
    result, writes = traced_writes(program, strace)
    check_output(result, golden)
    lines = golden.splitlines(keepends=True)
    check(writes == lines, f"expected one write per line, saw writes {writes!r}")


def case_terminal(program, golden, **_):
    result = on_terminal(program)
    check_quiet_success(result)
    check(result.stdout.startswith(TITLE_SEQUENCE), f"title sequence not first: {result.stdout[:40]!r}")
    shown = screen_text(result.stdout[len(TITLE_SEQUENCE):])
    check(shown == golden, f"the terminal does not show the expected lines:\n{differences(shown, golden)}")


def case_unwritable(program, **_):
    closed = {"preexec_fn": lambda: os.close(1), "stdout": subprocess.DEVNULL}
    with open("/dev/full", "wb") as full:
        reader_gone_read, reader_gone = os.pipe()
        os.close(reader_gone_read)
        try:
            for name, options in (("closed", closed), ("/dev/full", {"stdout": full}),
                                  ("reader gone", {"stdout": reader_gone})):
                try:
                    check_quiet_success(launch(program, **options))
                except Failure as e:
                    raise Failure(f"standard output {name}: {e}")
        finally:
            os.close(reader_gone)


def case_console_title(program, title_check, **_):
    # The helper runs the program in its own console and reads the title back.
    # Wine gives a console only on a terminal; Windows always has one.
    directory, name = os.path.split(program[-1])
    command = program[:-1] + [title_check, name, TITLE]
    if os.name == "nt":
        result = subprocess.run(command, cwd=directory, capture_output=True, timeout=TIMEOUT)
    else:
        result = on_terminal(command, cwd=directory)
    check(result.returncode == 0, f"title check failed: {screen_text(result.stdout)!r}")


def case_self_contained(program, objdump, **_):
    headers = subprocess.run([objdump, "-p", program[-1]], capture_output=True, text=True, check=True).stdout
    if "file format pei-" in headers:
        check("(Windows CUI)" in headers, "not a console-subsystem program")
        dlls = set(re.findall(r"DLL Name: (\S+)", headers))
        check(dlls <= {"KERNEL32.dll", "msvcrt.dll"}, f"imports DLLs Windows does not ship: {sorted(dlls)}")
    else:
        needed = re.findall(r"NEEDED\s+(\S+)", headers)
        check(not needed, f"needs shared libraries: {needed}")


def case_stripped(program, objdump, **_):
    listing = subprocess.run([objdump, "-t", program[-1]], capture_output=True, text=True, check=True).stdout
    table = listing.split("SYMBOL TABLE:", 1)[-1].splitlines()
    symbols = [line for line in table if line.strip() not in ("", "no symbols")]
    check(not symbols, f"the executable still has a symbol table of {len(symbols)} entries")


def case_metadata(program, version, **_):
    """What Explorer's Properties and the loader read: version strings, manifest, ASLR and DEP."""
    import pefile  # Debian's python3-pefile
    import xml.etree.ElementTree as ET

    pe = pefile.PE(program[-1])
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
    check(numbers == [int(n) for n in version.split(".")], f"the fixed file version is {numbers}")

    # The loader reads an executable's manifest from resource ID 1 alone.
    manifests = {name.id: name.directory.entries[0] for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"] for name in kind.directory.entries}
    check(list(manifests) == [1], f"manifests with IDs {list(manifests)}, expected one with ID 1")
    data = manifests[1].data.struct
    root = ET.fromstring(pe.get_data(data.OffsetToData, data.Size))
    levels = [e.get("level") for e in root.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
    check(levels == ["asInvoker"], f"requestedExecutionLevel is {levels}, expected asInvoker")
    oses = {e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
    check(oses == SUPPORTED_OS, f"supportedOS is {sorted(oses)}, expected {sorted(SUPPORTED_OS)}")


def the_zip(package):
    """The zip that cpack left in the folder."""
    zips = [name for name in os.listdir(package) if name.endswith(".zip")]
    check(len(zips) == 1, f"{package} holds the zips {zips}, expected one")
    return os.path.join(package, zips[0])


def unpack(package, tmp):
    """The zip unpacked as Explorer's Extract All does: into a folder named after it."""
    folder = os.path.join(tmp, os.path.basename(package).removesuffix(".zip"))
    with zipfile.ZipFile(package) as archive:
        names = set(archive.namelist())
        times = {info.date_time for info in archive.infolist()}
        archive.extractall(folder)
    check(names == PACKAGE_FILES, f"the zip holds {sorted(names)}, expected {sorted(PACKAGE_FILES)}")
    return folder, times


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_crlf(name, text):
    check(text.endswith(b"\r\n") and text.count(b"\n") == text.count(b"\r\n"),
          f"{name} does not end every line with CRLF")


def commit_time(source):
    """The time the zip's files carry: SOURCE_DATE_EPOCH, else the last commit's, else 1980-01-01."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    log = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    return int(log.stdout) if log.returncode == 0 else 315532800


def case_unpacked(program, golden, package, source, **_):
    """The zip as a student meets it: unpacked, the program run from there, then the launcher."""
    package = the_zip(package)
    digest = hashlib.sha256(read(package)).hexdigest()
    published = read(package + ".sha256").decode().split()
    check(published == [digest, os.path.basename(package)],
          f"{package}.sha256 says {published}, expected {[digest, os.path.basename(package)]}")
    with tempfile.TemporaryDirectory() as tmp:
        folder, times = unpack(package, tmp)

        # Every file is stamped with that time, in UTC (zip keeps even seconds).
        stamp = commit_time(source)
        t = time.gmtime(stamp)
        want = {(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec // 2 * 2)}
        check(times == want, f"the zip's file times are {sorted(times)}, expected {want} (time stamp {stamp})")

        packed = read(os.path.join(folder, "main.cpp"))
        check_crlf("main.cpp", packed)
        check(packed.replace(b"\r\n", b"\n") == read(os.path.join(source, "main.cpp")).replace(b"\r\n", b"\n"),
              "the zip's main.cpp is not the repository's")

        readme = read(os.path.join(folder, "README.txt"))
        check_crlf("README.txt", readme)
        check(readme.isascii(), "README.txt is not plain ASCII")
        cd_line = f"cd Downloads\\{os.path.basename(folder)}".encode()
        missing = [line for line in golden.splitlines() + [cd_line, b"main.cpp"] if line not in readme]
        check(not missing, f"README.txt does not show {missing}")

        check_output(launch(program[:-1] + [os.path.join(folder, "swapdemo.exe")]), golden)

        # Started from another folder, as Explorer may: the launcher finds swapdemo.exe itself.
        launcher = program[:-1] + ["cmd", "/c", os.path.basename(folder) + "\\run-swapdemo.cmd"]
        result = on_terminal(launcher, cwd=tmp, prompt=b"Press any key")
        check_quiet_success(result)
        shown = screen_text(result.stdout)
        check(-1 < shown.find(golden) < shown.find(b"Press any key"),
              f"the launcher shows {shown!r}, expected the four lines and then a prompt")


def case_launcher_alone(program, package, **_):
    """The launcher opened from inside the zip: Explorer copies it alone to a temporary folder."""
    with tempfile.TemporaryDirectory() as tmp:
        folder, _ = unpack(the_zip(package), tmp)
        alone = os.path.join(tmp, "alone")
        os.mkdir(alone)
        shutil.copy(os.path.join(folder, "run-swapdemo.cmd"), alone)
        result = on_terminal(program[:-1] + ["cmd", "/c", "run-swapdemo.cmd"], cwd=alone, prompt=b"Press any key")
        shown = screen_text(result.stdout)
        check(b"Extract All" in shown and b"not recognized" not in shown,
              f"the launcher alone shows {shown!r}, expected it to say to extract the whole zip")
        check(result.returncode != 0, "the launcher alone exits with status 0")


def case_zip_source(program, golden, package, by_value, compiler, **_):
    """The zip's main.cpp built as README.txt says, with MinGW's g++, then with its exercise's edit."""
    with tempfile.TemporaryDirectory() as tmp:
        folder, _ = unpack(the_zip(package), tmp)
        readme = read(os.path.join(folder, "README.txt")).decode()
        command = re.search(r"^ *g\+\+ (.*?)\r?$", readme, re.MULTILINE)
        check(command, "README.txt shows no g++ command")
        words = command.group(1).split()
        check("-o" in words, f"README.txt's g++ command names no program: {command.group(0)!r}")
        exe = os.path.join(folder, words[words.index("-o") + 1])
        shown = b"\r\n".join(b"    " + line for line in by_value.splitlines())
        check(shown in readme.encode(), "README.txt does not show what its exercise prints")

        source = os.path.join(folder, "main.cpp")
        for edit, expected in (("as shipped", golden), ("the & after each int taken out", by_value)):
            if expected is by_value:
                text = read(source)
                check(text.count(b"int&") == 4, f"main.cpp has {text.count(b'int&')} times int&, README.txt says 4")
                with open(source, "wb") as f:
                    f.write(text.replace(b"int&", b"int"))
            built = subprocess.run([compiler] + words, cwd=folder, capture_output=True, text=True, timeout=TIMEOUT)
            check(built.returncode == 0, f"g++ {' '.join(words)} ({edit}) failed:\n{built.stderr}")
            try:
                check_output(launch(program[:-1] + [exe]), expected)
            except Failure as e:
                raise Failure(f"main.cpp {edit}: {e}")


def case_presets(program, source, **_):
    """A Windows CMake in the source folder offers the presets a Windows host should see.

    CMake lists every workflow on every host: the Windows host's must be
    there, and each other one must stop at once on a preset that is not for Windows.
    """
    def cmake(*args):
        return launch(program, args, cwd=source, text=True)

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


CASES = {
    "pipe": case_pipe,
    "arguments": case_arguments,
    "flush": case_flush,
    "terminal": case_terminal,
    "unwritable": case_unwritable,
    "console-title": case_console_title,
    "self-contained": case_self_contained,
    "stripped": case_stripped,
    "metadata": case_metadata,
    "unpacked": case_unpacked,
    "launcher-alone": case_launcher_alone,
    "zip-source": case_zip_source,
    "presets": case_presets,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=CASES)
    parser.add_argument("--golden", type=argparse.FileType("rb"))
    parser.add_argument("--title-check")
    parser.add_argument("--objdump")
    parser.add_argument("--version")
    parser.add_argument("--package")
    parser.add_argument("--source")
    parser.add_argument("--strace")
    parser.add_argument("--by-value", type=argparse.FileType("rb"))
    parser.add_argument("--compiler")
    parser.add_argument("program", nargs="+")
    options = vars(parser.parse_args())
    case = options.pop("case")
    for name in ("golden", "by_value"):
        options[name] = options[name].read() if options[name] else None
    try:
        CASES[case](options.pop("program"), **options)
    except Failure as e:
        print(f"FAIL {case}: {e}")
        return 1
    print(f"ok {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
