"""What the page says and draws of each step of a run: what ran, what runs next and every frame's state,
in words, and the frames as boxes, with their addresses."""

from markup import code_span, esc, joined
from recording import address_of, call_arguments, describe, is_box, is_int, owner, shown_value, variables

_ADDRESS = ("An address, such as <code>&amp;x</code>, is where in memory a variable is, as gdb's <code>print "
            "&amp;x</code> shows it: the same address is the same variable.")
_OTHER_RUNS = (" Each question's program is built and run on its own, and its run was recorded with gdb on Linux, "
               "so its addresses differ from the other questions' and from your computer's (the zip's "
               "<code>swapdemo.exe</code> is a 32-bit Windows program).")
ADDRESSES = f'<p class="addr-note">{_ADDRESS}{_OTHER_RUNS} Compare addresses within one run.</p>'
MY_ADDRESSES = f'<p class="addr-note">{_ADDRESS} Compare addresses within one run.</p>'


def _changes(prev, step):
    """What a line changed in the variables that stayed: "main's n (f's r) 1 → 2"."""
    out = []
    before = {(f["function"], v["name"], v.get("address")): v for f, v in variables(prev)}
    for frame, var in variables(step):
        old = before.get((frame["function"], var["name"], var.get("address")))
        if not old or not is_box(var) or old["value"] == var["value"]:
            continue
        names = [f"{f['function']}'s {v['name']}" for f, v in variables(step)
                 if v.get("refers_to") == var["address"] and v["value"] is not None]
        label = f"{frame['function']}'s {var['name']}" + (f" ({', '.join(names)})" if names else "")
        out.append(f"{label} is now {shown_value(var)}" if old["value"] is None
                   else f"{label} {shown_value(old)} → {shown_value(var)}")
    return out


def _line(step):
    """A step's line as the page says it: its code, which a screen reader hears as "line N" when it is long or
    full of symbols."""
    if len(step["code"]) <= 24 and "<<" not in step["code"] and '"' not in step["code"]:
        return code_span(step["code"])
    return (f'<code aria-hidden="true">{esc(step["code"])}</code><span class="sr-only">line {step["line"]}'
            "</span>")


def ran(prev, step):
    """What the line before this step did."""
    if prev is None:
        return f"The run starts in {step['frames'][0]['function']}."
    code = _line(prev)
    if len(step["frames"]) > len(prev["frames"]):
        called = step["frames"][-1]
        args = call_arguments(prev["code"], called["function"])
        said = []
        for k, var in enumerate(v for v in called["variables"] if v["parameter"]):
            what = describe(step, var)
            if what == "a copy":
                what = f"a new int in {called['function']}'s frame, a copy of " + \
                       (f"{args[k]}'s {var['value']}" if k < len(args) else str(var["value"]))
            said.append(f"{var['name']} is {what}")
        return f"{code} called {called['function']}" + (": " + "; ".join(said) if said else "") + "."
    if len(step["frames"]) < len(prev["frames"]):
        return f"{code} ran: {prev['frames'][-1]['function']} returned, and its frame is gone."
    changes = _changes(prev, step)
    printed = step["output"][len(prev["output"]):] if step["output"].startswith(prev["output"]) else ""
    changes += [f"it printed “{esc(line)}”" for line in printed.splitlines()]
    return f"{code} ran" + (": " + ", ".join(changes) if changes else "") + "."


def next_line(step):
    if step["code"] == "}":
        return f"Next to run: {code_span('}')}, the end of {step['frames'][-1]['function']}."
    return f"Next to run: {_line(step)}"


def state(step):
    """Every frame's variables, in words."""
    parts = []
    for frame in step["frames"]:
        said = []
        for var in frame["variables"]:
            what = describe(step, var)
            if is_int(var):
                said.append(f"{var['name']} is {'not set yet' if var['value'] is None else var['value']}")
            elif "points_to" in var:
                said.append(f"{var['name']} is {what}")
            else:
                said.append(f"{var['name']} is {what}, at the same address")
        parts.append(f"In {frame['function']}'s frame, " + (joined(said) if said else "nothing") + ".")
    return " ".join(parts)


def ending(run):
    """How the run ended, when that is not by main's return: a crash, or the step limit."""
    last = run["steps"][-1]
    if run.get("end") == "signal":
        return (f"The program stopped at line {last['line']}, {code_span(last['code'])}: it crashed "
                f"({esc(run.get('signal', 'a signal'))}), and the run ends here.")
    if run.get("end") == "limit":
        return (f"The run is stopped after {len(run['steps'])} steps, at line {last['line']}: the page shows no "
                "more of it.")
    return ""


def sentences(run):
    """Per step, what the page shows and its live region says, once: what ran, what runs next, and, where the
    frames change (the start, a call, a return), every frame's state."""
    steps, out = run["steps"], []
    for i, step in enumerate(steps):
        end = ending(run) if i == len(steps) - 1 else ""
        whole = not i or len(steps[i - 1]["frames"]) != len(step["frames"])
        out.append(f"Step {i + 1} of {len(steps)}. {ran(steps[i - 1] if i else None, step)} "
                   f"{next_line(step)}{' ' + end if end else ''}"
                   + (f' <span class="sr-only">{state(step)}</span>' if whole else ""))
    return out


_UNSEEN = object()  # no step before to tell a change by


def _box(step, var, prev_value):
    """An int's or a pointer's box: its name, its value (marked when the step changed it), the references to it
    and its address."""
    value = shown_value(var)
    changed = prev_value is not _UNSEEN and prev_value != var["value"]
    cls = "val" + (" unset" if var["value"] is None else "") + (" changed" if changed else "") + \
        (" ptr" if "points_to" in var else "")
    if "points_to" in var and var["value"] is not None:
        target = owner(step, var["points_to"])
        value = f"→ {target}" if target else value
    aliases = [(f, v) for f, v in variables(step) if v.get("refers_to") == var["address"]]
    return (f'<div class="box" data-box="{esc(var["name"])}"><span class="name">{esc(var["name"])}</span>'
            f'<span class="{cls}">{esc(value)}</span>'
            + "".join(f'<span class="alias" data-alias="{esc(v["name"])}">also {esc(f["function"])}\'s '
                      f'{esc(v["name"])}</span>' for f, v in aliases)
            + _address(step, var) + "</div>")


def _address(step, var, words=""):
    """A variable's address, shown while a function is called."""
    at = address_of(var)
    if len(step["frames"]) < 2 or not at:
        return ""
    return f'<span class="addr" data-var="{esc(var["name"])}">&amp;{esc(var["name"])} {at}{words}</span>'


def _frame(step, frame, prev_frame, gone=False):
    before = {v["name"]: v["value"] for v in prev_frame["variables"]} if prev_frame else {}
    rows = []
    for var in frame["variables"]:
        if "refers_to" in var:
            target = owner(step, var["refers_to"]) if var["refers_to"] else None
            same = f", the same address as &amp;{esc(owner(step, var['refers_to'], label=False))}" if target else ""
            rows.append(f'<p class="refname" data-ref="{esc(var["name"])}"><b>{esc(var["name"])}</b>: '
                        f'<span class="own">no int of its own, </span>{esc(describe(step, var))} '
                        f"{_address(step, var, same)}</p>")
        else:
            rows.append(_box(step, var, before.get(var["name"], _UNSEEN)))
    name = esc(frame["function"])
    label = f"{name}'s frame" + (", gone: it has returned" if gone else "")
    return (f'<div class="frame{" gone" if gone else ""}" data-frame="{name}"{" data-gone" if gone else ""} '
            f'role="group" aria-label="{label}"><div class="fname">{label}</div>{"".join(rows)}</div>')


def frames(step, prev=None):
    """Every frame of the step, outermost first; a frame that has just returned, faded, with its last values."""
    out = []
    for depth, frame in enumerate(step["frames"]):
        same = prev and depth < len(prev["frames"]) and prev["frames"][depth]["function"] == frame["function"]
        out.append(_frame(step, frame, prev["frames"][depth] if same else None))
    if prev and len(prev["frames"]) > len(step["frames"]):
        out += [_frame(prev, f, None, gone=True) for f in prev["frames"][len(step["frames"]):]]
    return '<div class="frames">' + "".join(out) + "</div>"
