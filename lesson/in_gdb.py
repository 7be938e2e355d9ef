"""Run by gdb (record.py): steps through main, and into swap, and writes
each stop as JSON to $LESSON_TRACE_JSON, the program's output to $LESSON_TRACE_TEXT."""

import json
import os
import re
import shlex
import sys
from pathlib import Path

import gdb  # pylint: disable=import-error

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lesson import MAIN_VARS, PARAMS  # noqa: E402  pylint: disable=wrong-import-position

MAX_STEPS = 200  # a run of swapdemo has about 14

OUT_JSON, OUT_TEXT = os.environ["LESSON_TRACE_JSON"], os.environ["LESSON_TRACE_TEXT"]


def decl_line(name, frame):
    sym = gdb.lookup_symbol(name, frame.block())[0]
    return sym.line if sym is not None else 0


def source_line(sal):
    try:
        return Path(sal.symtab.fullname()).read_text(errors="replace").splitlines()[sal.line - 1]
    except (OSError, IndexError, AttributeError):
        return ""


def param(frame, name, main_addrs):
    """A parameter of swap: a reference (to which of main's variables), or an int of its own."""
    value = frame.read_var(name)
    is_ref = value.type.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
    target = value.referenced_value() if is_ref else value
    addr = int(target.address)  # gdb's print &x: the referent's address for a reference
    ref = next((var for var, at in main_addrs.items() if at == addr), "?") if is_ref else None
    return {"reference": is_ref, "refers_to": ref, "value": int(target)}, addr


def stop(frame):
    """What the run holds where it stopped."""
    name = frame.name()
    main_frame = frame if name == "main" else frame.older()
    main_line = main_frame.find_sal().line
    step = {"function": name, "line": frame.find_sal().line, "code": source_line(frame.find_sal()).strip(),
            **dict.fromkeys(MAIN_VARS + PARAMS + ("temp",))}
    addrs = {}
    for var in MAIN_VARS:
        value = main_frame.read_var(var)
        addrs[var] = int(value.address)
        if main_line > decl_line(var, main_frame):
            step[var] = int(value)
    if name == "swap":
        main_addrs = dict(addrs)
        for var in PARAMS:
            step[var], addrs[var] = param(frame, var, main_addrs)
        if step["line"] > decl_line("temp", frame):
            step["temp"] = int(frame.read_var("temp"))
    step["addresses"] = {var: hex(addr) for var, addr in addrs.items()}
    step["output"] = Path(OUT_TEXT).read_text(errors="replace")
    return step


def trace():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    # The stack's addresses depend on the environment: the run gets none.
    gdb.execute("unset environment")
    gdb.execute("break main", to_string=True)
    gdb.execute("run < /dev/null > " + shlex.quote(OUT_TEXT), to_string=True)
    if gdb.selected_frame().find_sal().symtab is None:
        return {"error": "main has no line information: build it with -O0 -g"}
    steps = []
    while len(steps) < MAX_STEPS:
        try:
            frame = gdb.selected_frame()
        except gdb.error:
            break  # the program has ended
        if frame.name() not in ("main", "swap"):
            break  # main has returned
        steps.append(stop(frame))
        calls_swap = frame.name() == "main" and re.search(r"\bswap\s*\(", steps[-1]["code"])
        gdb.execute("step" if calls_swap else "next", to_string=True)
    return steps


Path(OUT_JSON).write_text(json.dumps(trace()))
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass
