"""What the page says and draws of each step of a run: what ran, what runs next and every frame's state,
in words, and the frames as boxes, with their addresses."""

import re

from markup import code_span, esc, joined
from recording import address_of, call_arguments, declaration, describe, is_box, is_int, owner, shown_value, variables

_ADDRESS = ("An address, such as <code>&amp;x</code>, is where in memory a variable is, as gdb's <code>print "
            "&amp;x</code> shows it: the same address is the same variable.")
ADDRESSES = (f'<p class="addr-note">{_ADDRESS} Each question\'s program is built and run on its own, and its run was '
             "recorded with gdb on Linux, so its addresses may differ from the other questions' (or be the same) and "
             "will differ from your computer's (the zip's <code>swapdemo.exe</code> is a 32-bit Windows program). "
             "Compare addresses within one run.</p>")
MY_ADDRESSES = f'<p class="addr-note">{_ADDRESS} Compare addresses within one run.</p>'


def _line(step):
    """A step's line as the page says it: its code, which a screen reader hears as "line N" when it is long or
    full of symbols."""
    if len(step["code"]) <= 24 and "<<" not in step["code"] and '"' not in step["code"]:
        return code_span(step["code"])
    return f'<code aria-hidden="true">{esc(step["code"])}</code><span class="sr-only">line {step["line"]}</span>'


def _what(step, var, hidden):
    """What a variable is, in words; hidden: a reference by its declaration alone, while the address question
    asks what it is."""
    if hidden and "refers_to" in var:
        return f"declared {code_span(declaration(var))}"
    return describe(step, var)


def _called(prev, step, hidden):
    """What a call did: each parameter of the called frame, in words."""
    called = step["frames"][-1]
    args = call_arguments(prev["code"], called["function"])
    said = []
    for k, var in enumerate(v for v in called["variables"] if v["parameter"]):
        what = _what(step, var, hidden)
        if what == "a copy":
            arg = args[k] if k < len(args) else None
            of = (f"the {var['value']} in {prev['frames'][-1]['function']}'s {arg}"
                  if arg and re.fullmatch(r"[A-Za-z_]\w*", arg) else f"{arg}'s {var['value']}" if arg
                  else str(var["value"]))
            what = f"a new int in {called['function']}'s frame, a copy of {of}"
        said.append(f"{var['name']} is {what}")
    return f"{_line(prev)} called {called['function']}" + (": " + "; ".join(said) if said else "") + "."


def _changed(prev, step):
    """What a line did in the frames that stayed: "main's n (f's r) 1 → 2", and what it printed."""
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
    printed = step["output"][len(prev["output"]):] if step["output"].startswith(prev["output"]) else ""
    out += [f"it printed “{esc(line)}”" for line in printed.splitlines()]
    return f"{_line(prev)} ran" + (": " + ", ".join(out) if out else "") + "."


def _state(step, hidden):
    """Every frame's variables, in words."""
    parts = []
    for frame in step["frames"]:
        said = [f"{var['name']} is {'not set yet' if var['value'] is None else var['value']}" if is_int(var)
                else f"{var['name']} is {_what(step, var, hidden)}" for var in frame["variables"]]
        parts.append(f"In {frame['function']}'s frame, " + (joined(said) if said else "nothing") + ".")
    return " ".join(parts)


def ending(run, mine=False):
    """How the run ended, when that is not by main's return: a crash, or a limit (the steps, the time, the
    output); for my-run, also its exit status, and whether its output was cut."""
    last, end, thrown = run["steps"][-1], run.get("end"), run.get("exception")
    at = f"at line {last['line']}, {code_span(last['code'])}"
    crashed = f"it crashed ({esc(run.get('signal', 'a signal'))}), and the run ends here."
    if end == "signal" and thrown:
        said = (f"The program stopped {at}: it threw {code_span(thrown['type'])}, which nothing caught, with the "
                f"message “{esc(thrown['what'])}”; {crashed}")
    elif mine and end == "exited" and "status" in run:
        said = f"The program ended, with exit status {run['status']}" + \
            (" (0: it went well)." if run["status"] == 0 else ": not 0, so it says that something went wrong.")
    else:
        said = {
            "signal": f"The program stopped {at}: {crashed}",
            "limit": f"The run is stopped after {len(run['steps'])} steps, its step limit, {at}: the page shows no "
                     "more of it.",
            "time": f"The run is stopped {at}: the program had run for {run.get('seconds', 'a few')} seconds, its "
                    "time limit, without ending. The page shows no more of it.",
            "output": f"The run is stopped {at}: the program had printed more than the page can hold. The page "
                      "shows no more of it.",
        }.get(end, "")
    if mine and run.get("output_cut"):
        said += " Its output is cut: the page shows only its beginning."
    return said


def sentence(run, i, mine=False, hidden=False):
    """What the page shows and its live region says at step i (from 0), once: what ran, what it read (none)
    and wrote to standard error, what runs next, and, where the frames change (the start, a call, a return),
    every frame's state."""
    steps = run["steps"]
    step, prev = steps[i], steps[i - 1] if i else None
    if prev is None:
        said = [f"The run starts in {step['frames'][0]['function']}."]
    elif len(step["frames"]) > len(prev["frames"]):
        said = [_called(prev, step, hidden)]
    elif len(step["frames"]) < len(prev["frames"]):
        said = [f"{_line(prev)} ran: {prev['frames'][-1]['function']} returned, and its frame is gone."]
    else:
        said = [_changed(prev, step)]
    if prev and prev.get("input_end"):
        said.append("It found no more input in input.txt." if run.get("input") else
                    "It found no input: there is no input.txt in the project's folder, so it read nothing.")
    was, now = (prev or {}).get("errors", ""), step.get("errors", "")
    new = now[len(was):] if now.startswith(was) else now
    said += [f"It wrote “{esc(line)}” to standard error, marked as an error in the output."
             for line in new.splitlines() if line.strip()]
    said.append(f"Next to run: {code_span('}')}, the end of {step['frames'][-1]['function']}." if step["code"] == "}"
                else f"Next to run: {_line(step)}")
    if i == len(steps) - 1 and (end := ending(run, mine)):
        said.append(end)
    whole = not i or len(prev["frames"]) != len(step["frames"])
    return f"Step {i + 1} of {len(steps)}. " + " ".join(said) + \
        (f' <span class="sr-only">{_state(step, hidden)}</span>' if whole else "")


def sentences(run, mine=False):
    return [sentence(run, i, mine) for i in range(len(run["steps"]))]


def output_pieces(run, mine=False):
    """The output as the page's script adds it: [step, text, kind], kind "" for output, "err" for standard
    error, "cut" where it was cut; for my-run, the last step has all the run printed, while it ended too."""
    steps, pieces, was, cut = run["steps"], [], ("", ""), False
    for k, step in enumerate(steps):
        now, cut_now = (step["output"], step.get("errors", "")), step.get("output_cut", False)
        if mine and k == len(steps) - 1:
            now, cut_now = (run.get("output", now[0]), run.get("errors", now[1])), run.get("output_cut", cut_now)
        for text, before, kind in zip(now, was, ("", "err")):
            new = text[len(before):] if text.startswith(before) else text
            if new:
                pieces.append([k, new, kind])
        if cut_now and not cut:
            pieces.append([k, "\n[the output is cut here: the page shows no more of it]\n", "cut"])
        was, cut = now, cut or cut_now
    return pieces


def _address(step, var, words=""):
    """A variable's address, shown while a function is called."""
    at = address_of(var)
    if len(step["frames"]) < 2 or not at:
        return ""
    return f'<span class="addr" data-var="{esc(var["name"])}">&amp;{esc(var["name"])} {at}{words}</span>'


def _box(step, var, before, hidden):
    """An int's or a pointer's box: its name, its value (marked when it differs from before's), the references
    to it and its address (neither while hidden)."""
    value = shown_value(var)
    changed = var["name"] in before and before[var["name"]] != var["value"]
    cls = "val" + (" unset" if var["value"] is None else "") + (" changed" if changed else "") + \
        (" ptr" if "points_to" in var else "")
    if "points_to" in var and var["value"] is not None:
        target = owner(step, var["points_to"])
        value = f"→ {target}" if target else value
    aliases = [] if hidden else [(f, v) for f, v in variables(step) if v.get("refers_to") == var["address"]]
    return (f'<div class="box" data-box="{esc(var["name"])}"><span class="name">{esc(var["name"])}</span>'
            f'<span class="{cls}">{esc(value)}</span>'
            + "".join(f'<span class="alias" data-alias="{esc(v["name"])}">also {esc(f["function"])}\'s '
                      f'{esc(v["name"])}</span>' for f, v in aliases)
            + ("" if hidden else _address(step, var)) + "</div>")


def _frame(step, frame, prev_frame, gone=False, hidden=False):
    """A frame's box; prev_frame: the same call's frame at the step before, if any."""
    before = {v["name"]: v["value"] for v in prev_frame["variables"]} if prev_frame else {}
    rows = []
    for var in frame["variables"]:
        if "refers_to" in var:
            said = _what(step, var, hidden)
            if not hidden:
                target = var["refers_to"] and owner(step, var["refers_to"], label=False)
                same = f", the same address as &amp;{esc(target)}" if target else ""
                said = f'<span class="own">no int of its own, </span>{esc(said)} {_address(step, var, same)}'
            rows.append(f'<p class="refname" data-ref="{esc(var["name"])}"><b>{esc(var["name"])}</b>: {said}</p>')
        else:
            rows.append(_box(step, var, before, hidden))
    name = esc(frame["function"])
    label = f"{name}'s frame" + (", gone: it has returned" if gone else "")
    return (f'<div class="frame{" gone" if gone else ""}" data-frame="{name}"{" data-gone" if gone else ""} '
            f'role="group" aria-label="{label}"><div class="fname">{label}</div>{"".join(rows)}</div>')


def frames(step, prev=None, hidden=False):
    """Every frame of the step, outermost first; a frame that has just returned, faded, with its last values.
    Hidden: without what the address question asks (addresses, and what a reference is)."""
    out = []
    for depth, frame in enumerate(step["frames"]):
        same = prev and depth < len(prev["frames"]) and prev["frames"][depth]["function"] == frame["function"]
        out.append(_frame(step, frame, prev["frames"][depth] if same else None, hidden=hidden))
    if prev and len(prev["frames"]) > len(step["frames"]):
        out += [_frame(prev, f, None, gone=True) for f in prev["frames"][len(step["frames"]):]]
    return '<div class="frames">' + "".join(out) + "</div>"
