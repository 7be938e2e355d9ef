"""Run by gdb (record.py): steps through the program statement by statement and writes the run as JSON to
$LESSON_TRACE_JSON; the program writes to $LESSON_TRACE_TEXT and $LESSON_TRACE_ERRORS and reads $LESSON_INPUT.

A step is a stop at a breakpoint at the start of a statement of main's source file: each line's first address
past a function's prologue, and where a loop's jumps land within a line. Library code runs at full speed
between them. Each step holds every frame of the program's own functions, outermost first, with each
parameter and local (name, type, value, address; a reference's target, a pointer's), and the output so far.
Then how the run ended (exit status, signal, or a limit) and main's source.
"""

import functools
import json
import os
import re
import shlex
import signal
import threading
import time
import traceback
from pathlib import Path

import gdb  # pylint: disable=import-error

# record.py sets the limits.
MAX_STEPS, MAX_SECONDS = int(os.environ["LESSON_MAX_STEPS"]), json.loads(os.environ["LESSON_MAX_SECONDS"])
MAX_OUTPUT, STOP_OUTPUT = int(os.environ["LESSON_MAX_OUTPUT"]), int(os.environ["LESSON_STOP_OUTPUT"])
OUT_JSON, OUT_TEXT = os.environ["LESSON_TRACE_JSON"], os.environ["LESSON_TRACE_TEXT"]
OUT_ERRORS, INPUT = os.environ["LESSON_TRACE_ERRORS"], os.environ.get("LESSON_INPUT") or "/dev/null"
REFERENCES = (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
WHOLE = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_ENUM)
FIRST_ELEMENTS, TOUCHED_ELEMENTS = 10, 10  # of an array too long to show whole
LONG_ARRAY, WATCHED_BYTES = 100, 1 << 22  # more elements than this is long; touches are seen up to this size
JUMP = re.compile(r"^j\w*\s+(0x[0-9a-f]+)")

ended = {}  # how the run ended, filled in by gdb's events


class Clock:
    """The program's own running time, and its output's size: past a limit, the program is interrupted."""

    def __init__(self):
        self.used, self.since, self.pid, self.over = 0.0, None, None, None
        self.lock = threading.Lock()
        threading.Thread(target=self._watch, daemon=True).start()

    def run(self, command):
        with self.lock:
            self.since = time.monotonic()
        try:
            gdb.execute(command, to_string=True)
        finally:
            with self.lock:
                self.used += time.monotonic() - self.since
                self.since = None

    def _over(self):
        if self.used + time.monotonic() - self.since > MAX_SECONDS:
            return "time"
        printed = sum(os.path.getsize(p) for p in (OUT_TEXT, OUT_ERRORS) if os.path.exists(p))
        return "output" if printed > STOP_OUTPUT else None

    def _watch(self):
        while self.over is None:
            time.sleep(0.02)
            with self.lock:
                if self.since is not None and self.pid:
                    self.over = self._over()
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


@functools.cache
def source_text(path):
    """A source file's text, LF line ends, read once; empty when it cannot be read."""
    try:
        return Path(path).read_bytes().decode("utf-8", "replace").replace("\r\n", "\n")
    except OSError:
        return ""


def printed(path):
    """What the program has written to a file so far, cut at the limit: (text, whether cut)."""
    with open(path, errors="replace") as f:
        text = f.read(MAX_OUTPUT + 1)
    return text[:MAX_OUTPUT], len(text) > MAX_OUTPUT


def outputs():
    """The output and the errors so far, each cut at the limit; the errors and whether either was cut, only
    when so."""
    (output, cut), (errors, cut_errors) = printed(OUT_TEXT), printed(OUT_ERRORS)
    said = {"output": output, "errors": errors} if errors else {"output": output}
    return {**said, "output_cut": True} if cut or cut_errors else said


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


class Arrays:
    """Long arrays, shown in part: their first elements and those the run has changed."""

    def __init__(self):
        self.first, self.touched = {}, {}  # by (address, size): the bytes first seen, the indexes changed

    def shown(self, value, count):
        address, size = int(value.address), value.type.sizeof
        touched = self.touched.setdefault((address, size), set())
        if count <= size <= WATCHED_BYTES:
            now = bytes(gdb.selected_inferior().read_memory(address, size))
            first = self.first.setdefault((address, size), now)
            if now != first:
                touched.update(changed(first, now, size // count, touched))
        extra = sorted(touched)[:TOUCHED_ELEMENTS]
        parts = [shown_element(value[k]) for k in range(FIRST_ELEMENTS)]
        last = FIRST_ELEMENTS - 1
        for k in extra:
            parts += (["…"] if k > last + 1 else []) + [f"[{k}] = {shown_element(value[k])}"]
            last = k
        return f"{{{count} elements: " + ", ".join(parts + (["…"] if last < count - 1 else [])) + "}"


arrays = Arrays()


def changed(first, now, width, touched):
    """The indexes of the elements (width bytes each) that differ, past the first ones shown, in blocks compared
    whole; none past those that would show."""
    block, found = width * max(1, 4096 // width), []
    bound = sorted(touched)[TOUCHED_ELEMENTS - 1] if len(touched) >= TOUCHED_ELEMENTS else len(now) // width
    for start in range(FIRST_ELEMENTS * width, len(now), block):
        if start // width > bound:
            break
        if now[start:start + block] != first[start:start + block]:
            found += [k for k in range(start // width, min(start + block, len(now)) // width)
                      if now[k * width:(k + 1) * width] != first[k * width:(k + 1) * width]]
            if len(found) >= TOUCHED_ELEMENTS:
                bound = min(bound, found[TOUCHED_ELEMENTS - 1])
    return found


def shown_element(value):
    return str(int(value)) if value.type.strip_typedefs().code in WHOLE else str(value)


def shown(value):
    """A value as JSON: a whole number as a number, anything else as gdb prints it."""
    kind = value.type.strip_typedefs().code
    if kind in WHOLE:
        return int(value)
    if kind == gdb.TYPE_CODE_PTR:
        return hex(int(value))
    return str(value)


def array_length(value):
    kind = value.type.strip_typedefs()
    if kind.code != gdb.TYPE_CODE_ARRAY:
        return None
    low, high = kind.range()
    return high - low + 1


def variable(frame, sym, is_set):
    """A variable as JSON; a value that cannot be read (a reference to *nullptr, say) says so."""
    var = {"name": sym.name, "type": str(sym.type), "parameter": bool(sym.is_argument)}
    try:
        value = frame.read_var(sym)
        kind = value.type.strip_typedefs().code
        if kind in REFERENCES:
            target = value.referenced_value() if is_set else None
            var.update(refers_to=None if target is None else hex(int(target.address)), value=None)
            var["value"] = None if target is None else shown(target)
        else:
            var.update(address=hex(int(value.address)), value=None)
            count = array_length(value)
            if count is not None:
                var.update(elements=count, size=value.type.sizeof)  # where each element is
            if count is not None and count > LONG_ARRAY:
                var["value"] = arrays.shown(value, count) if is_set else None
            else:
                var["value"] = shown(value) if is_set else None
            if kind == gdb.TYPE_CODE_PTR:
                var["points_to"] = var["value"]
    except gdb.error as err:  # gdb.MemoryError is one
        var.update(value=f"(cannot be read: {err})", unreadable=True)
        var.pop("points_to", None)
    return var


class Recorder:
    def __init__(self, source):
        self.source = source
        self.initialised = set()  # (depth, function, name) of the locals the run has set
        self.was = []  # each frame's (line, pc) at the step before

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

    def step(self, previous):
        frames, recorded = self.frames(), []
        # A frame that has returned forgets which of its locals were set.
        functions = [f.name() for f in frames]
        same = next((d for d, (a, b) in enumerate(zip(functions, previous)) if a != b),
                    min(len(functions), len(previous)))
        self.initialised = {key for key in self.initialised if key[0] < same}
        was = self.was[:same]
        for depth, frame in enumerate(frames):
            line = frame.find_sal().line
            # A local is set once its line has run: the run is past it, or has moved on within it.
            ran = was[depth] if depth < len(was) and was[depth][1] != frame.pc() else (None, None)
            variables = []
            for sym in symbols(frame):
                key = (depth, frame.name(), sym.name)
                if sym.is_argument or line > sym.line or ran[0] == sym.line:
                    self.initialised.add(key)
                variables.append(variable(frame, sym, key in self.initialised))
            recorded.append({"function": frame.name(), "line": line, "variables": variables})
        self.was = [(r["line"], f.pc()) for r, f in zip(recorded, frames)]
        line = recorded[-1]["line"]
        code = source_text(self.source).split("\n")
        code = code[line - 1].strip() if 0 < line <= len(code) else ""
        return functions, {"line": line, "code": code, "frames": recorded, **outputs()}


def jump_targets(arch, block):
    """Where the function's loops go back to, and where a jump lands within a loop (its test): not where an
    if's or a ?:'s branches meet again."""
    jumps = []
    for insn in arch.disassemble(block.start, block.end - 1):
        m = JUMP.match(insn["asm"])
        if m:
            jumps.append((insn["addr"], int(m.group(1), 16)))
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
    return sorted(starts - functions)


def on_read():
    """At a read of the program's input that returns: marks the step that read nothing (no input, or no more)."""
    try:
        fd, got = (int(gdb.parse_and_eval(r)) for r in ("$rdi", "$rax"))
    except gdb.error:
        return None
    return fd == 0 and got == 0


def start():
    """The program run to main, its input and output redirected: main's symtab."""
    gdb.events.stop.connect(on_stop)
    gdb.events.exited.connect(on_exit)
    for setting in ("pagination off", "confirm off", "print pretty off", "max-value-size unlimited"):
        gdb.execute("set " + setting)
    # The stack's addresses depend on the environment: the run gets none.
    gdb.execute("unset environment")
    gdb.execute("tbreak main", to_string=True)
    gdb.execute(f"run < {shlex.quote(INPUT)} > {shlex.quote(OUT_TEXT)} 2> {shlex.quote(OUT_ERRORS)}",
                to_string=True)
    if ended:
        return None
    return gdb.selected_frame().find_sal().symtab


def trace():
    symtab = start()
    if symtab is None:
        return {"error": "the program ended before main"} if ended else {"error": "main has no line information"}
    recorder, steps, functions = Recorder(symtab.fullname()), [], []
    thread, starts = gdb.selected_thread().global_num, set(statement_starts(symtab))
    for pc in starts:
        gdb.Breakpoint(f"*{pc:#x}", internal=True).thread = thread
    try:
        gdb.execute("catch syscall read", to_string=True)
    except gdb.error:
        pass  # no reads are told apart
    clock.pid = gdb.selected_inferior().pid
    at_line = True
    while not ended:
        if at_line:
            if len(steps) == MAX_STEPS:
                return {"steps": steps, "end": "limit", "source": source_text(recorder.source)}
            functions, step = recorder.step(functions)
            steps.append(step)
        clock.run("continue")
        frame = gdb.selected_frame() if not ended else None
        at_line = frame is not None and frame.pc() in starts
        if frame is not None and not at_line and on_read() and steps:
            steps[-1]["input_end"] = True
    return {"steps": steps, **ended, "source": source_text(recorder.source)}


def exception(errors):
    """An uncaught exception's type and what(), as the C++ library's last words say them."""
    m = re.search(r"terminate called after throwing an instance of '([^']*)'\n\s*what\(\):\s*(.*)", errors)
    return {"exception": {"type": m.group(1), "what": m.group(2)}} if m else {}


try:
    result = trace()
    if "steps" in result:
        result.update(outputs())
        result.update(exception(result.get("errors", "")))
        result.update({"input": True} if INPUT != "/dev/null" else {})
except gdb.error as err:
    result = {"error": str(err)}
except Exception:  # pylint: disable=broad-except  # this script's own fault: its words are for its developer
    result = {"error": "the recording failed", "detail": traceback.format_exc()}
Path(OUT_JSON).write_text(json.dumps(result))
clock.over = "done"
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass
