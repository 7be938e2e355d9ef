"""Run by gdb (record.py), in a folder of its own: steps through the program statement by statement and writes
the run as JSON to steps.json. The program reads input.txt, when there is one, and writes to output.txt and
errors.txt.

A step is a stop at a breakpoint at the start of a statement of main's source file: each line's first address
past a function's prologue, and where a loop's jumps land within a line. Library code runs at full speed
between them. Each step holds every frame of the program's own functions, outermost first, with each
parameter and local (name, type, value, address; a reference's target, a pointer's), and the output so far.
Then how the run ended (exit status, signal, or a limit) and main's source.
"""

import json
import os
import re
import signal
import threading
import time
import traceback
from pathlib import Path

import gdb  # pylint: disable=import-error

# How far a run is recorded: its steps, the program's own running time (in seconds), and the characters of its
# output (and of its errors) kept; a program that has printed STOP_OUTPUT bytes is stopped.
MAX_STEPS, MAX_SECONDS, MAX_OUTPUT, STOP_OUTPUT = 200, 3, 20_000, 50_000_000
INPUT = "input.txt" if os.path.exists("input.txt") else "/dev/null"
REFERENCES = (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
WHOLE = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_ENUM)
FIRST_ELEMENTS, TOUCHED_ELEMENTS = 10, 10  # of an array too long to show whole
LONG_ARRAY, WATCHED_BYTES = 100, 1 << 22  # more elements than this is long; touches are seen up to this size
JUMP = re.compile(r"^j\w*\s+(0x[0-9a-f]+)")

ended = {}  # how the run ended, filled in by gdb's events


class Clock:
    """The program's own running time, and its output's size: past a limit, the program is interrupted."""

    def __init__(self):
        self.left, self.deadline, self.pid, self.over = MAX_SECONDS, None, None, None  # pid: set before run()
        threading.Thread(target=self._watch, daemon=True).start()

    def run(self, command):
        self.deadline = time.monotonic() + self.left
        try:
            gdb.execute(command, to_string=True)
        finally:
            self.left, self.deadline = self.deadline - time.monotonic(), None

    def _watch(self):
        while self.over is None:
            time.sleep(0.02)
            deadline = self.deadline
            if deadline is None:
                continue
            printed = os.path.getsize("output.txt") + os.path.getsize("errors.txt")
            self.over = "time" if time.monotonic() > deadline else "output" if printed > STOP_OUTPUT else None
            if self.over:
                try:
                    os.kill(self.pid, signal.SIGINT)
                except OSError:
                    pass


clock = Clock()


def on_stop(event):
    if isinstance(event, gdb.SignalEvent):
        if event.stop_signal == "SIGINT" and clock.over:
            ended.update(end=clock.over, **({"seconds": MAX_SECONDS} if clock.over == "time" else {}))
        else:
            ended.update(end="signal", signal=event.stop_signal)


def on_exit(event):
    ended.setdefault("end", "exited")
    if hasattr(event, "exit_code"):
        ended["status"] = event.exit_code


def outputs():
    """The output and the errors so far, each cut at the limit; the errors and whether either was cut, only
    when so."""
    said, cut = {}, False
    for key, path in (("output", "output.txt"), ("errors", "errors.txt")):
        with open(path, errors="replace") as f:
            text = f.read(MAX_OUTPUT + 1)
        said[key], cut = text[:MAX_OUTPUT], cut or len(text) > MAX_OUTPUT
    if not said["errors"]:
        del said["errors"]
    return {**said, "output_cut": True} if cut else said


def in_source(sal, source):
    """Whether a line of the program is one of the source file's."""
    return sal.symtab is not None and sal.symtab.fullname() == source


def symbols(frame):
    """The frame's parameters, then its locals in scope, by declaration; an inner name hides an outer."""
    found, names, block = [], set(), frame.block()
    while block is not None:
        for sym in block:
            local = sym.is_argument or sym.is_variable and sym.addr_class != gdb.SYMBOL_LOC_STATIC
            if local and sym.name not in names:
                names.add(sym.name)
                found.append(sym)
        if block.function is not None:
            break
        block = block.superblock
    return [s for s in found if s.is_argument] + sorted((s for s in found if not s.is_argument), key=lambda s: s.line)


first_seen, touched = {}, {}  # of each long array, by (address, size): its bytes first seen, the indexes changed


def long_array(value, count):
    """A long array in part: its first elements and the first of those the run has changed."""
    key, width = (int(value.address), value.type.sizeof), value.type.sizeof // count
    changed = touched.setdefault(key, set())
    if key[1] <= WATCHED_BYTES:
        now = bytes(gdb.selected_inferior().read_memory(*key))
        first = first_seen.setdefault(key, now)
        # Compared in blocks of about 4 KiB, and element by element only where a block differs.
        block, found = width * max(1, 4096 // width), []
        for start in range(FIRST_ELEMENTS * width, len(now), block):
            if len(found) >= TOUCHED_ELEMENTS:
                break
            if now[start:start + block] != first[start:start + block]:
                found += [k for k in range(start // width, min(start + block, len(now)) // width)
                          if now[k * width:(k + 1) * width] != first[k * width:(k + 1) * width]]
        changed.update(found)
    parts, last = [element(value[k]) for k in range(FIRST_ELEMENTS)], FIRST_ELEMENTS - 1
    for k in sorted(changed)[:TOUCHED_ELEMENTS]:
        parts += (["…"] if k > last + 1 else []) + [f"[{k}] = {element(value[k])}"]
        last = k
    return f"{{{count} elements: " + ", ".join(parts + (["…"] if last < count - 1 else [])) + "}"


def element(value):
    return str(int(value)) if value.type.strip_typedefs().code in WHOLE else str(value)


def shown(value):
    """A value as JSON: a whole number as a number, a pointer in hex, anything else as gdb prints it."""
    kind = value.type.strip_typedefs().code
    if kind in WHOLE:
        return int(value)
    return hex(int(value)) if kind == gdb.TYPE_CODE_PTR else str(value)


def variable(frame, sym, is_set):
    """A variable as JSON; a value that cannot be read (a reference to *nullptr, say) says so."""
    var = {"name": sym.name, "type": str(sym.type), "parameter": bool(sym.is_argument), "value": None}
    try:
        value = frame.read_var(sym)
        kind = value.type.strip_typedefs()
        if kind.code in REFERENCES:
            target = value.referenced_value() if is_set else None
            var["refers_to"] = None if target is None else hex(int(target.address))
            var["value"] = None if target is None else shown(target)
            return var
        var["address"] = hex(int(value.address))
        count = None
        if kind.code == gdb.TYPE_CODE_ARRAY:
            low, high = kind.range()
            count = high - low + 1
            var.update(elements=count, size=value.type.sizeof)  # where each element is
        if is_set:
            var["value"] = long_array(value, count) if count is not None and count > LONG_ARRAY else shown(value)
        if kind.code == gdb.TYPE_CODE_PTR:
            var["points_to"] = var["value"]
    except gdb.error as err:  # gdb.MemoryError is one
        var.update(value=f"(cannot be read: {err})", unreadable=True)
    return var


class Recorder:
    """The steps of a run, each as gdb shows it at a stop."""

    def __init__(self, source):
        self.source = source
        self.lines = Path(source).read_bytes().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
        self.initialised = set()  # (depth, function, name) of the locals the run has set
        self.was = []  # each frame's (function, line, pc) at the step before

    def frames(self):
        """The program's own frames, outermost first."""
        own, frame = [], gdb.selected_frame()
        while frame is not None:
            if in_source(frame.find_sal(), self.source):
                own.append(frame)
            try:
                frame = frame.older()
            except gdb.error:  # a stack the program has broken
                break
        return own[::-1]

    def step(self):
        frames, recorded = self.frames(), []
        # A frame that has returned forgets which of its locals were set.
        same = 0
        while same < min(len(frames), len(self.was)) and frames[same].name() == self.was[same][0]:
            same += 1
        self.initialised = {key for key in self.initialised if key[0] < same}
        for depth, frame in enumerate(frames):
            line = frame.find_sal().line
            # A local is set once its line has run: the run is past it, or has moved on within it.
            ran = self.was[depth][1] if depth < same and self.was[depth][2] != frame.pc() else None
            variables = []
            for sym in symbols(frame):
                key = (depth, frame.name(), sym.name)
                if sym.is_argument or line > sym.line or ran == sym.line:
                    self.initialised.add(key)
                variables.append(variable(frame, sym, key in self.initialised))
            recorded.append({"function": frame.name(), "line": line, "variables": variables})
        self.was = [(f.name(), r["line"], f.pc()) for r, f in zip(recorded, frames)]
        line = recorded[-1]["line"]
        code = self.lines[line - 1].strip() if 0 < line <= len(self.lines) else ""
        return {"line": line, "code": code, "frames": recorded, **outputs()}


def jump_targets(arch, block):
    """Where the function's loops go back to, and where a jump lands within a loop (its test): not where an
    if's or a ?:'s branches meet again."""
    jumps = [(insn["addr"], int(m.group(1), 16)) for insn in arch.disassemble(block.start, block.end - 1)
             if (m := JUMP.match(insn["asm"]))]
    back = [(source, target) for source, target in jumps if target <= source]
    return {t for _, t in back} | {t for s, t in jumps if t > s and any(b < t <= a for a, b in back)}


def statement_starts(symtab):
    """Where the source file's statements start: each line's first address, and where a jump lands within a
    line, past each function's prologue."""
    entries = sorted({e.pc: e.line for e in symtab.linetable() if e.line}.items())
    arch, starts, functions = gdb.selected_frame().architecture(), set(), set()
    for k, (pc, line) in enumerate(entries):
        block = gdb.block_for_pc(pc)
        while block is not None and block.function is None:
            block = block.superblock
        if block is not None and block.start not in functions:
            functions.add(block.start)
            starts |= {t for t in jump_targets(arch, block)
                       if block.start < t < block.end and in_source(gdb.find_pc_line(t), symtab.fullname())}
        if k == 0 or entries[k - 1][1] != line:
            starts.add(pc)
    return starts - functions


def read_nothing():
    """At a read of the program's input that returns: whether it read nothing (no input, or no more)."""
    try:
        fd, got = (int(gdb.parse_and_eval(r)) for r in ("$rdi", "$rax"))
    except gdb.error:
        return False
    return fd == 0 and got == 0


def trace():
    """The program run to main, its input and output redirected, then stepped to its end or a limit."""
    gdb.events.stop.connect(on_stop)
    gdb.events.exited.connect(on_exit)
    for setting in ("pagination off", "confirm off", "print pretty off", "max-value-size unlimited"):
        gdb.execute("set " + setting)
    # The stack's addresses depend on the environment: the run gets none.
    gdb.execute("unset environment")
    gdb.execute("tbreak main", to_string=True)
    gdb.execute(f"run < {INPUT} > output.txt 2> errors.txt", to_string=True)
    if ended:
        return {"error": "the program ended before main"}
    symtab = gdb.selected_frame().find_sal().symtab
    if symtab is None:
        return {"error": "main has no line information"}
    recorder, steps, starts = Recorder(symtab.fullname()), [], statement_starts(symtab)
    thread = gdb.selected_thread().global_num
    for pc in sorted(starts):
        gdb.Breakpoint(f"*{pc:#x}", internal=True).thread = thread
    try:
        gdb.execute("catch syscall read", to_string=True)
    except gdb.error:
        pass  # no reads are told apart
    clock.pid = gdb.selected_inferior().pid
    while not ended and len(steps) < MAX_STEPS:
        steps.append(recorder.step())
        clock.run("continue")
        while not ended and gdb.selected_frame().pc() not in starts:
            if read_nothing():
                steps[-1]["input_end"] = True
            clock.run("continue")
    run = {"steps": steps, **(ended or {"end": "limit"}), "source": "\n".join(recorder.lines), **outputs()}
    # An uncaught exception's type and what(), as the C++ library's last words say them.
    thrown = re.search(r"terminate called after throwing an instance of '([^']*)'\n\s*what\(\):\s*(.*)",
                       run.get("errors", ""))
    if thrown:
        run["exception"] = {"type": thrown.group(1), "what": thrown.group(2)}
    if INPUT != "/dev/null":
        run["input"] = True
    return run


try:
    result = trace()
except gdb.error as err:
    result = {"error": str(err)}
except Exception:  # pylint: disable=broad-except  # this script's own fault: its words are for its developer
    result = {"error": "the recording failed", "detail": traceback.format_exc()}
Path("steps.json").write_text(json.dumps(result))
clock.over = "done"
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass
