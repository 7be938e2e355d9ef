"""What a recording says (steps.json, as record.py writes it): each step's frames and variables, the
calls, and the lines of output that a guess asks for.

A run holds its steps, its output and its program's source; a step, its line, its code, the output so far
and its frames, outermost first, each with its function and its variables."""

import re

from catalog import QUESTIONS, family

NUMBER_AT_END = re.compile(r"-?\d+$")  # of a line the program prints


def variables(step):
    """Each variable of each frame, outermost frame first: (frame, variable)."""
    return [(frame, var) for frame in step["frames"] for var in frame["variables"]]


def owner(step, address, label=True):
    """The variable at an address: its label, "main's n", or its name alone, an array's element by its
    index, "main's marks[1]"; None for none."""
    for frame, var in variables(step):
        name = f"{frame['function']}'s {var['name']}" if label else var["name"]
        if var.get("elements") and address:
            offset = int(address, 16) - int(var["address"], 16)
            if 0 <= offset < var["size"]:
                return f"{name}[{offset // (var['size'] // var['elements'])}]"
        elif var.get("address") == address:
            return name
    return None


def is_box(var):
    """A variable with an address of its own: not a reference."""
    return "address" in var


def is_int(var):
    """A variable that holds an int of its own: neither a reference nor a pointer."""
    return is_box(var) and "points_to" not in var


def address_of(var):
    """Where the variable's int is: its own address, or a reference's target; None for a reference not set."""
    return var.get("address") or var.get("refers_to")


def describe(step, var):
    """What a variable is, in words: another name, a pointer, a copy, or an int of its own."""
    if "refers_to" in var:
        if not var["refers_to"]:
            return "a reference, not set yet"
        return f"another name for {owner(step, var['refers_to']) or 'an int elsewhere'}"
    if "points_to" in var:
        if var["value"] is None:
            return "a pointer, not set yet"
        return f"a pointer to {owner(step, var['points_to']) or 'no variable of the program'}"
    return "a copy" if var["parameter"] else "an int of its own"


def declaration(var):
    """How the source declares it, as gdb names its type: int& x."""
    return re.sub(r"\s+([&*])", r"\1", var["type"]) + " " + var["name"]


def shown_value(var):
    if var["value"] is None:
        return "not set"
    if "points_to" in var:
        return "nullptr" if int(var["value"], 16) == 0 else var["value"]
    return str(var["value"])


def is_set(var):
    """Whether the run has set the variable: given an int, or a reference bound."""
    return var["value"] is not None or bool(var.get("refers_to"))


def kinds(run):
    """Each variable, (function, name), as it first shows set: what it is."""
    seen = {}
    for step in run["steps"]:
        for frame, var in variables(step):
            if is_set(var):
                seen.setdefault((frame["function"], var["name"]), describe(step, var))
    return seen


def call_arguments(code, function):
    """The arguments of a call's text, by position, or [] when it is no simple call."""
    m = re.search(rf"\b{re.escape(function)}\s*\(([^()]*)\)", code)
    return [a.strip() for a in m.group(1).split(",")] if m and m.group(1).strip() else []


def calls(run):
    """(index of the step that calls, index of the first step in the called frame) for each call."""
    steps = run["steps"]
    return [(i, i + 1) for i in range(len(steps) - 1) if len(steps[i + 1]["frames"]) > len(steps[i]["frames"])]


def main_variables(run):
    """The names of the outermost frame's variables (main's), as the run's first step has them."""
    return [var["name"] for var in run["steps"][0]["frames"][0]["variables"]]


def reference_pairs(run):
    """At the run's first call: each reference parameter's name and the caller's variable it names."""
    for _, at in calls(run):
        step = run["steps"][at]
        caller = {v["address"]: v["name"] for v in step["frames"][-2]["variables"] if is_box(v)}
        pairs = [(v["name"], caller[v["refers_to"]]) for v in step["frames"][-1]["variables"]
                 if v["parameter"] and v.get("refers_to") in caller]
        if pairs:
            return pairs
    return []


def guess_lines(runs, name):
    """The lines of the output a guess asks for: those whose numbers differ in the family's runs (the last
    line when none differ)."""
    outputs = [runs[n]["output"].splitlines() for n in family(name) if n in runs]
    mine = runs[name]["output"].splitlines()
    differ = [k for k, line in enumerate(mine) if NUMBER_AT_END.search(line)
              and any(len(o) != len(mine) or o[k] != line for o in outputs)]
    return differ or [len(mine) - 1]


def ends(runs, name, of=None):
    """The numbers a guess of name's question types when it guesses program of's output (None for a line it
    lacks)."""
    lines = runs[of or name]["output"].splitlines()
    found = [NUMBER_AT_END.search(lines[k]) if k < len(lines) else None for k in guess_lines(runs, name)]
    return tuple(int(m.group()) if m else None for m in found)


def guess_key(numbers):
    """A guess as the page's script looks it up: its numbers, blank between."""
    return " ".join(map(str, numbers))


def answer_lines(runs, name=None):
    """The lines of a program's output that its question asks for (Question 1's by default)."""
    name = name or QUESTIONS[0]
    lines = runs[name]["output"].splitlines()
    return [lines[k] for k in guess_lines(runs, name)]


def answer_pattern(runs):
    """What finds a line that gives an answer away: one of the first question's answer lines, with a number."""
    labels = (re.escape(NUMBER_AT_END.sub("", line)) for line in answer_lines(runs))
    return re.compile("(?:" + "|".join(labels) + r")\s*-?\d")
