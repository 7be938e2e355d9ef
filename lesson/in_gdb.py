"""Run by gdb (record.py): steps through the program line by line, into each of
its own functions, and writes the run as JSON to $LESSON_TRACE_JSON; the
program's output goes to $LESSON_TRACE_TEXT.

At each line it records every frame of the program's own functions (those of
the source file that holds main), outermost first, and in each every
parameter and local: its name, type, value and address, for a reference the
address it refers to, for a pointer the address it holds; and the output so
far. Then how the run ended: its exit status, a signal, or the step limit;
and the source file that holds main.
"""

import functools
import json
import os
import shlex
from pathlib import Path

import gdb  # pylint: disable=import-error

MAX_STEPS = int(os.environ["LESSON_MAX_STEPS"])  # record.py says how many
OUT_JSON, OUT_TEXT = os.environ["LESSON_TRACE_JSON"], os.environ["LESSON_TRACE_TEXT"]
REFERENCES = (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
WHOLE = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_ENUM)

ended = {}  # how the run ended, filled in by gdb's events


def on_stop(event):
    if isinstance(event, gdb.SignalEvent):
        ended.update(end="signal", signal=event.stop_signal)


def on_exit(event):
    ended.setdefault("end", "exited")
    if hasattr(event, "exit_code"):
        ended["status"] = event.exit_code


@functools.cache
def source_lines(path):
    """The lines of a source file, read once; none when it cannot be read."""
    try:
        return Path(path).read_text("utf-8", errors="replace").splitlines()
    except OSError:
        return []


def own_file(frame, source):
    sal = frame.find_sal()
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


def shown(value):
    """A value as JSON: a whole number as a number, anything else as gdb prints it."""
    if value.type.strip_typedefs().code in WHOLE:
        return int(value)
    if value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR:
        return hex(int(value))
    return str(value)


def variable(frame, sym, is_set):
    value = frame.read_var(sym)
    kind = value.type.strip_typedefs().code
    var = {"name": sym.name, "type": str(sym.type), "parameter": bool(sym.is_argument)}
    if kind in REFERENCES:
        target = value.referenced_value() if is_set else None
        var.update(refers_to=None if target is None else hex(int(target.address)),
                   value=None if target is None else shown(target))
    else:
        var.update(address=hex(int(value.address)), value=shown(value) if is_set else None)
        if kind == gdb.TYPE_CODE_PTR:
            var["points_to"] = var["value"]
    return var


class Recorder:
    def __init__(self, source):
        self.source = source
        self.initialised = set()  # (depth, function, name) of the locals the run has set

    def frames(self):
        """The program's own frames, outermost first."""
        own, frame = [], gdb.selected_frame()
        while frame is not None:
            if own_file(frame, self.source):
                own.append(frame)
            frame = frame.older()
        return own[::-1]

    def step(self, previous):
        frames, recorded = self.frames(), []
        # A frame that has returned forgets which of its locals were set.
        functions = [f.name() for f in frames]
        same = next((d for d, (a, b) in enumerate(zip(functions, previous)) if a != b),
                    min(len(functions), len(previous)))
        self.initialised = {key for key in self.initialised if key[0] < same}
        for depth, frame in enumerate(frames):
            line = frame.find_sal().line
            variables = []
            for sym in symbols(frame):
                key = (depth, frame.name(), sym.name)
                if sym.is_argument or line > sym.line:
                    self.initialised.add(key)
                variables.append(variable(frame, sym, key in self.initialised))
            recorded.append({"function": frame.name(), "line": line, "variables": variables})
        line = recorded[-1]["line"]
        code = source_lines(self.source)
        return functions, {"line": line, "code": code[line - 1].strip() if 0 < line <= len(code) else "",
                           "frames": recorded, "output": Path(OUT_TEXT).read_text(errors="replace")}


def at_line_start(frame):
    sal = frame.find_sal()
    return sal.symtab is not None and sal.pc == frame.pc()


def trace():
    gdb.events.stop.connect(on_stop)
    gdb.events.exited.connect(on_exit)
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set print pretty off")
    # The stack's addresses depend on the environment: the run gets none.
    gdb.execute("unset environment")
    gdb.execute("break main", to_string=True)
    gdb.execute("run < /dev/null > " + shlex.quote(OUT_TEXT), to_string=True)
    if ended:
        return {"error": "the program ended before main"}
    sal = gdb.selected_frame().find_sal()
    if sal.symtab is None:
        return {"error": "main has no line information: build it with -O0 -g"}
    recorder, steps, functions = Recorder(sal.symtab.fullname()), [], []
    while not ended:
        frame = gdb.selected_frame()
        if own_file(frame, recorder.source) and at_line_start(frame):
            if len(steps) == MAX_STEPS:
                return {"steps": steps, "end": "limit"}
            functions, step = recorder.step(functions)
            steps.append(step)
            gdb.execute("step", to_string=True)
        elif own_file(frame, recorder.source) or frame.older() is None:
            gdb.execute("step", to_string=True)
        else:
            # In the library's code (a template of a header, say): back out to the caller.
            gdb.execute("finish", to_string=True)
    return {"steps": steps, "source": "\n".join(source_lines(recorder.source)) + "\n", **ended}


try:
    result = trace()
    result["output"] = Path(OUT_TEXT).read_text(errors="replace")  # all of it, once the run has ended
except gdb.error as err:
    result = {"error": str(err)}
Path(OUT_JSON).write_text(json.dumps(result))
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass
