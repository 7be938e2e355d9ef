"""The Windows release's cases: the zip the release workflow packed, the program's metadata, and the presets a
Windows host is offered. tests/cases.py runs them, as its own cases, with its helpers.
"""
import hashlib
import json
import os
import re
import runpy
import shutil
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

from cases import (Failure, Skipped, check, check_output, check_quiet_success, on_terminal, read, run, screen_text,
                   the_zip)

# lesson/'s modules, on cases.py's path.
import catalog
import readme
import recording

# A Windows command in a code block: a path with a backslash, or a command a Command Prompt runs.
WINDOWS_COMMAND = re.compile(r"\\|^(certutil|cl|devenv|swap|swapdemo)( |$)", re.M)
# How README.txt counts.
NUMBERS = ["no", "one", "two", "three", "four", "five", "six"]


def case_metadata(t):
    """What Explorer's Properties and the loader read: version strings, manifest, ASLR and DEP."""
    import pefile  # Debian's python3-pefile
    import xml.etree.ElementTree as ET

    pe = pefile.PE(t.program)
    for flag in ("DYNAMIC_BASE", "NX_COMPAT"):
        check(pe.OPTIONAL_HEADER.DllCharacteristics & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + flag],
              f"{flag} is not set")
    strings = {k.decode(): v.decode() for group in getattr(pe, "FileInfo", []) for info in group
               for table in getattr(info, "StringTable", []) for k, v in table.entries.items()}
    check(strings.get("ProductName") == "swapdemo", f"ProductName is {strings.get('ProductName')!r}")
    check(strings.get("FileDescription"), "no FileDescription")
    for key in ("FileVersion", "ProductVersion"):
        check(strings.get(key) == t.version, f"{key} is {strings.get(key)!r}, expected {t.version!r}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16]
    check(numbers == [int(n) for n in (t.version + ".0.0").split(".")[:3]], f"the fixed file version is {numbers}")

    # The loader reads an executable's manifest from resource ID 1 alone.
    manifests = {name.id: name.directory.entries[0] for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"] for name in kind.directory.entries}
    check(list(manifests) == [1], f"manifests with IDs {list(manifests)}, expected one with ID 1")
    data = manifests[1].data.struct
    root = ET.fromstring(pe.get_data(data.OffsetToData, data.Size))
    levels = [e.get("level") for e in root.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
    check(levels == ["asInvoker"], f"requestedExecutionLevel is {levels}, expected asInvoker")
    os_tag = "{urn:schemas-microsoft-com:compatibility.v1}supportedOS"
    oses = {e.get("Id") for e in root.iter(os_tag)}
    declared = {e.get("Id") for e in ET.parse(os.path.join(t.source, "windows", "swapdemo.manifest")).iter(os_tag)}
    check(declared and oses == declared, f"supportedOS is {sorted(oses)}, expected {sorted(declared)}")


def unpack(t, package, tmp):
    """The zip unpacked as Explorer's Extract All does, into a folder named after it; returns the folder in
    that, named after the zip too, which holds every file (so any tool's "extract here" gives one folder), and
    the files' times."""
    name = os.path.basename(package).removesuffix(".zip")
    with zipfile.ZipFile(package) as archive:
        names = set(archive.namelist())
        times = {info.date_time for info in archive.infolist()}
        archive.extractall(os.path.join(tmp, name))
    check(names == set(t.package_files), f"the zip holds {sorted(names)}, expected {sorted(t.package_files)}")
    loose = sorted(n for n in names if not n.startswith(f"{name}/") or "/" in n.removeprefix(f"{name}/"))
    check(not loose, f"the zip holds {loose} outside its one folder {name}/")
    return os.path.join(tmp, name, name), times


def launcher_file(t):
    """The zip's double-click launcher, by name: its one .cmd file (windows/CMakeLists.txt)."""
    found = [os.path.basename(f) for f in t.package_files if f.endswith(".cmd")]
    check(len(found) == 1, f"the zip holds {found}, expected one launcher, a .cmd file")
    return found[0]


def check_crlf(name, text):
    check(text.endswith(b"\r\n") and text.count(b"\n") == text.count(b"\r\n"),
          f"{name} does not end every line with CRLF")


def commit_time(t):
    """git's run that tells the last commit's time."""
    return subprocess.run([t.tool("GIT"), "-C", t.source, "log", "-1", "--format=%ct"], capture_output=True,
                          text=True)


def on_windows(markdown, zip_only):
    """README.md's paragraphs for a student on Windows, who has the zip alone, each as Markdown: those that
    name a file that only the zip holds (zip_only), and the code blocks of a Windows command. A blank line in
    a code block stays in its paragraph; a marker line (<!-- ... -->) ends one."""
    paragraphs, rows = [], []
    for row in readme.parse(markdown).lines + [None]:
        if row is None or row.code is None and (not row.text.strip() or row.text.startswith("<!--")):
            text = "\n".join(r.text for r in rows)
            code = bool(rows) and rows[0].code is not None
            if code and WINDOWS_COMMAND.search(text) or not code and set(re.findall(r"`([^`]+)`", text)) & zip_only:
                paragraphs.append(text)
            rows = []
        else:
            rows.append(row)
    return paragraphs


def check_texts(t, folder):
    """README.txt asks, for a student who has the zip alone; ANSWERS.txt answers, a screen below each part."""
    made = runpy.run_path(os.path.join(t.source, "windows", "readme-txt.py"))  # its limits and its text_of
    texts = {name: read(os.path.join(folder, name)) for name in ("README.txt", "ANSWERS.txt")}
    for name, text in texts.items():
        check_crlf(name, text)
        check(text.isascii(), f"{name} is not plain ASCII")
        long = [line for line in text.split(b"\r\n") if len(line) > made["WIDTH"]]
        check(not long, f"{name} has lines longer than {made['WIDTH']} columns: {long[:2]}")
        # No Markdown mark that a student might type with a command.
        marks = re.findall(r"^.*(?:`|\*\*|\]\(|^#+ ).*$", text.decode(), re.M)
        check(not marks, f"{name} shows Markdown's marks: {marks[:2]}")
    readme_txt, answers = texts["README.txt"].decode(), texts["ANSWERS.txt"].decode().split("\r\n")

    # Each file of the zip but README.txt itself; the folder Extract All makes from Downloads, and the zip's in
    # it; how to check the zip's hash, in the folder that holds the zip.
    zip_name = os.path.basename(folder)
    files = [os.path.basename(f) for f in t.package_files]
    told = files + [f"cd Downloads\\{zip_name}\\{zip_name}", f"certutil -hashfile {zip_name}.zip SHA256"]
    missing = [words for words in told if words not in readme_txt and words != "README.txt"]
    check(not missing, f"README.txt does not tell {missing}")
    # README.md's paragraphs for Windows, whole, as readme-txt.py writes them. They name the zip's files that a
    # student on Linux has not: not in the sources, and not the lesson page, which the native build makes too.
    zip_only = {name for name in files if not os.path.exists(os.path.join(t.source, name))
                and not name.endswith(".html")}
    markdown = read(os.path.join(t.source, "README.md")).decode().replace("\r\n", "\n")
    paragraphs = on_windows(markdown.replace("<version>", t.version), zip_only)
    check(paragraphs, f"README.md has no paragraph that names {sorted(zip_only)}, for a student with the zip")
    flat = " ".join(readme_txt.split())
    missing = [paragraph.split("\n")[0] for paragraph in paragraphs
               if " ".join(made["text_of"](readme.parse(paragraph).lines).split()) not in flat]
    check(not missing, f"README.txt lacks README.md's paragraphs for a student on Windows that begin: {missing}")
    for words in ("On Linux", "cmake --workflow", "clone"):
        check(words not in readme_txt, f"README.txt, which a student has with the zip alone, says {words!r}")
    answer = t.answer_pattern.search(readme_txt)
    check(not answer, f"README.txt shows an answer, {answer and answer.group()!r}: answers belong in ANSWERS.txt")

    headings = [i for i, line in enumerate(answers) if i and re.fullmatch(r"-+", line)]
    for before, heading in zip(headings, headings[1:]):
        end = max(i for i in range(before, heading - 1) if answers[i].strip())
        check(heading - 1 - end > made["SCREEN"], f"ANSWERS.txt: {answers[heading - 1]!r} begins "
                                                  f"{heading - 1 - end} lines below the end of the part before it")
    for name in catalog.QUESTIONS:  # whole, or the lines that answer its question, indented by 4
        shown = any("\n".join("    " + line for line in lines) in "\n".join(answers)
                    for lines in (t.runs[name]["output"].splitlines(), recording.answer_lines(t.runs, name)))
        check(shown, f"ANSWERS.txt does not show the output of {name} "
                     f"({os.path.relpath(t.golden_path(name), t.source)})")


def case_unpacked(t):
    """The zip as a student meets it: its hash, unpacked, its texts read, the program run from there, then the
    launcher; its times; and its files as TEACHING.md and CONTRIBUTING.md list them."""
    package = the_zip(t)
    published = read(package + ".sha256").decode().split()
    want = [hashlib.sha256(read(package)).hexdigest(), os.path.basename(package)]
    check(published == want, f"{package}.sha256 says {published}, expected {want}")
    with tempfile.TemporaryDirectory() as tmp:
        folder, times = unpack(t, package, tmp)
        # Every file is stamped, in UTC (zip keeps even seconds), with SOURCE_DATE_EPOCH, else the last
        # commit's time, else the build's fallback, as windows/package.cmake stamps them.
        log = commit_time(t)
        stamp = int(os.environ.get("SOURCE_DATE_EPOCH", log.stdout if log.returncode == 0 else t.zip_epoch_fallback))
        s = time.gmtime(stamp)
        stamped = {(s.tm_year, s.tm_mon, s.tm_mday, s.tm_hour, s.tm_min, s.tm_sec // 2 * 2)}
        check(times == stamped, f"the zip's file times are {sorted(times)}, expected {stamped} (time stamp {stamp})")

        packed = read(os.path.join(folder, "main.cpp"))
        check_crlf("main.cpp", packed)
        check(packed.replace(b"\r\n", b"\n") == read(os.path.join(t.source, "main.cpp")).replace(b"\r\n", b"\n"),
              "the zip's main.cpp is not the repository's")
        check_texts(t, folder)
        check_output(t, run(t.launch(os.path.join(folder, "swapdemo.exe"))))

        # Started from another folder, as Explorer may: the launcher finds swapdemo.exe itself.
        launcher = os.path.relpath(os.path.join(folder, launcher_file(t)), tmp).replace("/", "\\")
        result = on_terminal(t.launch("cmd") + ["/c", launcher], cwd=tmp, prompt=b"Press any key")
        check_quiet_success(result)
        shown = screen_text(result.stdout)
        golden = read(t.golden_path()).replace(b"\n", b"\r\n")
        check(-1 < shown.find(golden) < shown.find(b"Press any key"),
              f"the launcher shows {shown!r}, expected the golden output and then a prompt")

    # TEACHING.md and CONTRIBUTING.md each have a sentence that names each file the zip holds (in backticks, in no
    # folder), and each such sentence names no other file.
    files = {os.path.basename(f) for f in t.package_files}
    for doc in ("TEACHING.md", "CONTRIBUTING.md"):
        text = " ".join(read(os.path.join(t.source, doc)).decode().split())
        sentences = re.split(r"(?<=[.:?!])\s+(?=[A-Z(`])", text)
        sentences = [set(re.findall(r"`([\w-]+\.[A-Za-z]+)`", sentence)) for sentence in sentences]
        listing = [named for named in sentences if len(named & files) > len(files) // 2]
        check(listing, f"{doc} has no sentence that names the files the zip holds, {sorted(files)}")
        for named in listing:
            check(named == files, f"{doc} says the zip's folder holds {sorted(named)}; it holds {sorted(files)}")


def case_launcher_alone(t):
    """The launcher opened from inside the zip: Explorer copies it alone to a temporary folder."""
    with tempfile.TemporaryDirectory() as tmp:
        folder, _ = unpack(t, the_zip(t), tmp)
        alone, launcher = os.path.join(tmp, "alone"), launcher_file(t)
        os.mkdir(alone)
        shutil.copy(os.path.join(folder, launcher), alone)
        # By its path, as Explorer starts it: a bare name such as start-x.cmd would be cmd's START.
        result = on_terminal(t.launch("cmd") + ["/c", ".\\" + launcher], cwd=alone, prompt=b"Press any key")
        shown = screen_text(result.stdout)
        check(b"Extract All" in shown and b"not recognized" not in shown,
              f"the launcher alone shows {shown!r}, expected it to say to extract the whole zip")
        check(result.returncode != 0, "the launcher alone exits with status 0")


def case_zip_source(t):
    """The zip's main.cpp built as README.txt says, with MinGW's g++, then with its exercise's edit."""
    with tempfile.TemporaryDirectory() as tmp:
        folder, _ = unpack(t, the_zip(t), tmp)
        readme_txt = read(os.path.join(folder, "README.txt")).decode()
        command = re.search(r"^ *g\+\+ (.*?)\r?$", readme_txt, re.MULTILINE)
        check(command, "README.txt shows no g++ command")
        words = command.group(1).split()
        check("-o" in words, f"README.txt's g++ command names no program: {command.group(0)!r}")
        exe = os.path.join(folder, words[words.index("-o") + 1])

        def build_and_run(what, edit):
            built = run([t.tool("MINGW_CXX")], words, cwd=folder, text=True)
            check(built.returncode == 0, f"g++ {' '.join(words)} ({what}) failed:\n{built.stderr}")
            try:
                check_output(t, run(t.launch(exe)), t.golden_path(edit))
            except Failure as e:
                raise Failure(f"main.cpp {what}: {e}")

        build_and_run("as shipped", catalog.NAMES[0])
        # README's exercise, its Question 2: that question's program in place of the zip's main.cpp;
        # README.txt counts the & it takes out.
        edit = catalog.QUESTIONS[1]
        main = os.path.join(folder, "main.cpp")
        text = read(os.path.join(t.source, catalog.source_file(edit)))
        taken = read(main).count(b"&") - text.count(b"&")
        told = re.search(rf"\b({'|'.join(NUMBERS)}) &(?!\w)", readme_txt)
        check(told and NUMBERS.index(told.group(1)) == taken,
              f"README.txt says {told and told.group()!r}; the exercise takes {taken} & out of main.cpp")
        with open(main, "wb") as f:
            f.write(text)
        build_and_run(f"changed as {edit}", edit)


def case_reproducible(t):
    """A second Windows build of the sources, from another folder and packed in another time zone, gives the
    same swapdemo.exe and zip, byte for byte."""
    git = t.tool("GIT")
    history = commit_time(t)
    if history.returncode != 0:
        raise Skipped(f"the second build is a clone of the sources, and git cannot read their history: "
                      f"{history.stderr.strip()}")

    def step(*command, **options):
        done = subprocess.run(command, capture_output=True, **options)
        check(done.returncode == 0, f"{' '.join(command)}:\n{done.stdout.decode()}{done.stderr.decode()}")
        return done.stdout

    with tempfile.TemporaryDirectory(prefix="swapdemo-reproduce-") as work:
        # The sources as they stand, with their history (the zip's times are the last commit's) and no build
        # folder: a clone, the changes since the last commit, and the files git does not know yet.
        copy, build, package = (os.path.join(work, name) for name in ("another/checkout", "build", "package"))
        step(git, "clone", "-q", "--no-local", t.source, copy)
        changes = step(git, "-C", t.source, "diff", "HEAD", "--binary")
        step(git, "-C", copy, "apply", "--allow-empty", "-", input=changes)
        new = step(git, "-C", t.source, "ls-files", "-o", "--exclude-standard", "-z").decode().split("\0")
        for name in filter(None, new):
            os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
            shutil.copy2(os.path.join(t.source, name), os.path.join(copy, name))
        # The bytes are checked here, not the warnings.
        step(t.cmake, "-S", copy, "-B", build, "--preset", "windows-x86", "-D", "BUILD_TESTING=OFF",
             "--compile-no-warning-as-error")
        step(t.cmake, "--build", build, "--config", "Release")
        # Zip times are local times: another time zone must not change them.
        cpack = os.path.join(os.path.dirname(t.cmake), "cpack")  # CMake's cpack is beside it
        step(cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-C", "Release", "-B", package,
             env=dict(os.environ, TZ="JST-9"))
        pairs = [(t.program, os.path.join(build, "swapdemo.exe")),
                 (the_zip(t), os.path.join(package, os.path.basename(t.zip)))]
        differ = [first for first, second in pairs if read(first) != read(second)]
        check(not differ, f"a second build from another folder gives other bytes for: {differ}")


def offered(cmake, folder):
    """The presets a CMake offers in a folder, by kind ("configure", ...); it lists every workflow on every host."""
    listing = run(cmake, ["--list-presets=all"], cwd=folder, text=True)
    check(listing.returncode == 0, f"cmake --list-presets=all exited with {listing.returncode}: {listing.stderr}")
    parts = re.split(r"^Available (\w+) presets:", listing.stdout, flags=re.M)  # text, then kind and its list
    return {kind: set(re.findall(r'^\s+"([^"]+)"', names, re.M)) for kind, names in zip(parts[1::2], parts[2::2])}


def case_presets(t):
    """A Windows CMake in the source folder offers the presets a Windows host should see: those this CMake offers
    where CMakePresets.json's host is Windows. The workflows whose every step it offers must be listed, and each
    other must stop at once on a preset that is not for Windows."""
    windows_cmake = t.launch(t.tool("WINDOWS_CMAKE"))
    listed = offered(windows_cmake, t.source)
    presets = read(os.path.join(t.source, "CMakePresets.json"))
    # This CMake evaluates the conditions, on a copy whose host macros are a Windows host's.
    on_windows_host = presets.replace(b"${hostSystemName}", b"Windows").replace(b"${pathListSep}", b";")
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "CMakePresets.json").write_bytes(on_windows_host)
        expected = offered([t.cmake], tmp)
    workflows = listed.pop("workflow", set())
    expected.pop("workflow", None)
    expected_workflows = {p["name"] for p in json.loads(presets).get("workflowPresets", [])
                          if all(step["name"] in expected.get(step["type"], ()) for step in p["steps"])}
    check(listed == expected, f"a Windows host is offered the presets {listed}, expected {expected}")
    check(expected_workflows <= workflows, f"workflows {sorted(expected_workflows - workflows)} are not listed")
    for workflow in sorted(workflows - expected_workflows):
        result = run(windows_cmake, ["--workflow", "--preset", workflow], cwd=t.source, text=True)
        check(result.returncode != 0 and "disabled" in result.stderr,
              f"workflow {workflow} does not stop at once on a disabled preset: {result.stderr}")
