#!/usr/bin/env python3
"""The page's words against gdb's recording: what lesson.html (or my-run.html) says of each variable, store
and line printed, step by step, and the right answers of its questions. Nothing here comes from lesson/: each
claim is read from the page's <script id="lesson-data"> block and set beside the recording.

    python3 tests/words_check.py lesson/steps.json build/native/lesson.html
"""

import html
import json
import re
import sys
from pathlib import Path

DATA = re.compile(r'<script type="application/json" id="lesson-data">(.*?)</script>', re.S)
LABEL = r"\w+'s \w+(?:\[\d+\])?"  # a variable, by its function: "main's a", "main's marks[1]"
WHO = r"(?:\w+'s )?\w+"  # a variable, by its name alone or by its function
PRINTED = re.compile(r"it printed “(.*?)”(?=, |$)")


def text_of(markup):
    """What a reader hears of a sentence's HTML: each "line N" said in place of a long line left out."""
    markup = re.sub(r'<span class="sr-only">line \d+</span>', "", markup)
    return html.unescape(re.sub(r"<[^>]+>", "", markup))


# ---------------------------------------------------------------- what the recording shows

def labels(step):
    """Each variable with an address of its own, by that address: "main's a", or "main's marks[1]"."""
    found = {}
    for frame in step["frames"]:
        for var in frame["variables"]:
            label, at = f"{frame['function']}'s {var['name']}", var.get("address")
            if at and var.get("elements"):
                width = var["size"] // var["elements"]
                found.update({hex(int(at, 16) + k * width): f"{label}[{k}]" for k in range(var["elements"])})
            elif at:
                found[at] = label
    return found


def names_for(step, address):
    """The references to the variable at an address: "swap's x"."""
    return [f"{f['function']}'s {v['name']}" for f in step["frames"] for v in f["variables"]
            if v.get("refers_to") == address]


def kind(step, var):
    """What the variable is: ("another name" or "pointer", the label it names), "copy" or "own int"."""
    if "refers_to" in var:
        return ("another name", labels(step).get(var["refers_to"]) if var["refers_to"] else "not set")
    if "points_to" in var:
        return ("pointer", labels(step).get(var["points_to"]) if var["value"] is not None else "not set")
    return ("copy", None) if var["parameter"] else ("own int", None)


def kind_words(kind):
    """A kind, as kind() gives it, in words."""
    what, of = kind
    if what in ("copy", "own int"):
        return "a copy (a parameter by value)" if what == "copy" else "an int of its own (a local)"
    noun, joint = ("a pointer", "to") if what == "pointer" else (what, "for")
    return f"{noun}, not set" if of == "not set" else f"{noun} {joint} {of or 'no variable of the program'}"


def value_text(value, pointer=False):
    if value is None:
        return "not set"
    if pointer:
        return "nullptr" if int(value, 16) == 0 else value
    return str(value)


def stores(prev, step):
    """Each int or pointer that a step changed: its label, the references to it, old and new value."""
    before = {(f["function"], v["name"], v.get("address")): v for f in prev["frames"] for v in f["variables"]}
    out = []
    for frame in step["frames"]:
        for var in frame["variables"]:
            old = before.get((frame["function"], var["name"], var.get("address")))
            if "address" not in var or not old or old["value"] == var["value"]:
                continue
            pointer = "points_to" in var
            out.append((f"{frame['function']}'s {var['name']}", tuple(names_for(step, var["address"])),
                        None if old["value"] is None else value_text(old["value"], pointer),
                        value_text(var["value"], pointer)))
    return out


def store_words(changes):
    """Changes as (label, others, old, new), in words: "main's a (swap's x) 100 → 200"."""
    return "; ".join(f"{label}{' (' + ', '.join(others) + ')' if others else ''} {old or 'not set'} → {new}"
                     for label, others, old, new in changes) or "nothing"


def printed(prev, step):
    """The lines a step printed."""
    return step["output"][len(prev["output"]):].splitlines() if step["output"].startswith(prev["output"]) else []


# ---------------------------------------------------------------- what the page says

KINDS = [  # a variable's words, each form by the kind it says, its group the label it names (or "not set")
    (rf"another name for ({LABEL})|another name for an int elsewhere|a reference, (not set) yet", "another name"),
    (rf"a pointer to ({LABEL})|a pointer to no variable of the program|a pointer, (not set) yet", "pointer"),
    (r"a copy(?: of .*)?|a new int in \w+'s frame, a copy of .*", "copy"),
    (r"an int of its own", "own int"),
]


def said_kind(words):
    """A variable's words, as a kind (as kind() gives it), or None when they say no kind."""
    for pattern, what in KINDS:
        if m := re.fullmatch(pattern, words):
            return (what, next(filter(None, m.groups()), None))
    return None


def clauses(text):
    """"x is W, y is V and z is U" as [(x, W), (y, V), (z, U)]."""
    return [c.partition(" is ")[::2] for c in re.split(rf", (?={WHO} is )| and (?={WHO} is )", text)]


def said_changes(text):
    """A store step's "ran: ..." list: (label, others, old, new) for each change, and the lines printed."""
    changes, lines = [], []
    value = r"not set|\{[^}]*\}|[^\s,]+"
    change = re.compile(rf"({LABEL})(?: \(([^)]*)\))? (?:is now ({value})|({value}) → ({value}))")
    pos = 0
    while pos < len(text):
        m = PRINTED.match(text, pos)
        if m:
            lines.append(m.group(1))
        else:
            m = change.match(text, pos)
            if not m:
                return None, None
            others = tuple(m.group(2).split(", ")) if m.group(2) else ()
            changes.append((m.group(1), others, m.group(4), m.group(3) or m.group(5)))
        pos = m.end() + (2 if text.startswith(", ", m.end()) else 0)
    return changes, lines


# ---------------------------------------------------------------- the checks, step by step

def check_ran(prev, step, said):
    """What the sentence says the line before did: a call and its parameters, a return, or its stores and prints."""
    ran = re.match(r"Step \d+ of \d+\. (.*?) Next to run: ", said, re.S)
    ran = ran.group(1) if ran else ""
    if len(step["frames"]) > len(prev["frames"]):
        called = step["frames"][-1]
        m = re.fullmatch(rf".* called {called['function']}(?:: (.*))?\.", ran)
        if not m:
            return [f"it does not say that {called['function']} was called: {ran!r}"]
        told = dict(c.partition(" is ")[::2] for c in m.group(1).split("; ")) if m.group(1) else {}
        out = []
        for var in (v for v in called["variables"] if v["parameter"]):
            words = told.get(var["name"])
            if words is None or said_kind(words) != kind(step, var):
                out.append(f"it says {called['function']}'s {var['name']} is {words!r}; the recording has it as "
                           f"{kind_words(kind(step, var))}")
        return out
    if len(step["frames"]) < len(prev["frames"]):
        gone = prev["frames"][-1]["function"]
        return [] if f" ran: {gone} returned, and its frame is gone." in ran else \
            [f"it does not say that {gone} returned: {ran!r}"]
    m = re.fullmatch(r".*? ran(?:: (.*))?\.", ran)
    changes, lines = said_changes(m.group(1) or "") if m else (None, None)
    if changes is None:
        return [f"its words of what ran cannot be read: {ran!r}"]
    out = []
    if changes != stores(prev, step):
        out.append(f"it says the line changed {store_words(changes)}; the recording shows "
                   f"{store_words(stores(prev, step))}")
    if lines != printed(prev, step):
        out.append(f"it says the line printed {lines}; the recording shows {printed(prev, step)}")
    return out


def check_state(step, said):
    """The frames' state, where the sentence tells it: each variable's value, or what it is."""
    m = re.search(r"(In \w+'s frame, .*)$", said)
    if not m:
        return []
    told = re.findall(r"In (\w+)'s frame, (.*?)\.(?= In \w+'s frame, |$)", m.group(1))
    frames = [f["function"] for f in step["frames"]]
    if [f for f, _ in told] != frames:
        return [f"it tells the frames {[f for f, _ in told]}; the recording has {frames}"]
    out = []
    for (function, text), frame in zip(told, step["frames"]):
        parts = [] if text == "nothing" else clauses(text)
        if [p[0] for p in parts] != [v["name"] for v in frame["variables"]]:
            out.append(f"it tells {function}'s variables {[p[0] for p in parts]}, not the recording's")
            continue
        for (name, words), var in zip(parts, frame["variables"]):
            if "refers_to" in var or "points_to" in var:
                got, want = said_kind(words.removesuffix(", at the same address")), kind(step, var)
            else:
                got, want = words, "not set yet" if var["value"] is None else str(var["value"])
            if got != want:
                out.append(f"it says {function}'s {name} is {words!r}; the recording has it as "
                           f"{kind_words(want) if isinstance(want, tuple) else want}")
    return out


def check_frames(step, drawn):
    """The frames drawn: each reference's words, and each box's value and other names."""
    drawn = list(re.finditer(r'<div class="frame" data-frame="([^"]+)".*?(?=<div class="frame|$)', drawn))
    frames = [f["function"] for f in step["frames"]]
    if [m.group(1) for m in drawn] != frames:
        return [f"it draws the frames {[m.group(1) for m in drawn]}; the recording has {frames}"]
    out = []
    for m, frame in zip(drawn, step["frames"]):
        for var in frame["variables"]:
            name = var["name"]
            ref = re.search(rf'data-ref="{name}"><b>{name}</b>: <span class="own">no int of its own, </span>'
                            r"(.*?) (?:<span|</p>)", m.group(0))
            box = re.search(rf'data-box="{name}"><span class="name">{name}</span><span class="val[^"]*">([^<]*)'
                            r"</span>((?:<span class=\"alias\"[^>]*>[^<]*</span>)*)", m.group(0))
            if "refers_to" in var:
                words = html.unescape(ref.group(1)) if ref else None
                if not words or said_kind(words) != kind(step, var):
                    out.append(f"its frame says {frame['function']}'s {name} is {words!r}")
                continue
            want = value_text(var["value"], "points_to" in var)
            if "points_to" in var and var["value"] is not None and labels(step).get(var["points_to"]):
                want = f"→ {labels(step)[var['points_to']]}"
            others = [f"also {n}" for n in names_for(step, var["address"])] if "address" in var else []
            if not box or html.unescape(box.group(1)) != want or \
                    re.findall(r">([^<]*)</span>", html.unescape(box.group(2))) != others:
                out.append(f"its frame draws {frame['function']}'s {name} otherwise than {want!r}, {others}")
    return out


def check_address_question(run, question):
    """The address question's answer names the int the reference names and its address, as gdb shows them."""
    step = run["steps"][question["at"] - 1]
    out = []
    for part in question["parts"]:
        words, right = text_of(part["said"][part["right"]]), text_of(part["choices"][part["right"]])
        m = re.search(rf"&(\w+) is (0x[0-9a-f]+), the address of ({LABEL}),.*gdb shows \1 as \1=@(0x[0-9a-f]+): "
                      r"(-?\d+|…)", words)
        var = m and next((v for v in step["frames"][-1]["variables"] if v["name"] == m.group(1)), None)
        if not var:
            out.append(f"its answer {words!r} names no variable of the run and its address")
            continue
        target = labels(step).get(var.get("refers_to"))
        value = next((str(v["value"]) for f in step["frames"] for v in f["variables"]
                      if v.get("address") == var.get("refers_to") and not v.get("elements")), "…")
        if {m.group(2), m.group(4)} != {var.get("refers_to")} or m.group(3) != target or m.group(5) != value:
            out.append(f"its answer {words!r} is not the recording's: {m.group(1)} names {target} at "
                       f"{var.get('refers_to')}, which holds {value}")
        x = m.group(1)
        named = re.match(rf"{x} is another name for (\w+(?:\[\d+\])?): &{x} is &\1, and {x} holds no int of its own",
                         right)
        if not named or not target or target.split("'s ", 1)[1] != named.group(1):
            out.append(f"its answer says {right!r}; the recording has {m.group(1)} as {kind_words(kind(step, var))}")
    return out


def check_parting(run, question):
    """Where the runs part: this run's side, as the right choice says it, is what the recording holds after."""
    step = run["steps"][question["at"]]
    part = question["parts"][0]
    found = {f"{f['function']}'s {v['name']}": (f, v) for f in step["frames"] for v in f["variables"]}
    out = []
    said = text_of(part["choices"][part["right"]])
    # "nothing new": this run has nothing where the other has something, and so no claim to check.
    for label, words in [] if said == "nothing new" else clauses(said):
        frame, var = found.get(label, (None, None))
        if not var:
            out.append(f"it says {label} is {words!r}; the recording has no {label} there")
        elif "address" in var and "points_to" not in var:
            want = f"{var['value']}{', a copy' if var['parameter'] else ''}, an int of {frame['function']}'s own"
            if words != want:
                out.append(f"it says {label} is {words!r}; the recording has {want!r}")
        elif said_kind(words) != kind(step, var):
            out.append(f"it says {label} is {words!r}; the recording has it as {kind_words(kind(step, var))}")
    return out


def check_questions(run, questions):
    """The right answers of the questions before a call (each parameter) and before a store (which int, and
    what the caller's ints hold after), each by the step that answers it."""
    steps, out = run["steps"], []
    for q in questions:
        after, right = steps[q["at"]] if q["at"] < len(steps) else None, {}
        for part in q["parts"]:
            right[text_of(part["label"])] = text_of(part["choices"][part["right"]]) if "choices" in part \
                else str(part["answer"])
        if after and re.search(r"What will \w+'s frame hold\?", text_of(q["prompt"])):
            frame = after["frames"][-1]
            for var in frame["variables"]:
                words = right.get(f"{frame['function']}'s {var['name']}")
                if words is not None and said_kind(words) != kind(after, var):
                    out.append((q["at"] + 1, f"its question before the call has {frame['function']}'s {var['name']} "
                                             f"{words!r}; the recording has it as {kind_words(kind(after, var))}"))
        elif after and "Which int does it store into" in text_of(q["prompt"]):
            # "swap's own x" is swap's x, an int of its own; the values asked are the caller's, whatever changes.
            changed = (right.pop("It stores into", None) or "").replace("'s own ", "'s ")
            holds = {f"{f['function']}'s {v['name']} is": str(v["value"]) for f in after["frames"]
                     for v in f["variables"] if "address" in v}
            outer = {f"{f['function']}'s {v['name']} is" for f in after["frames"][:-1] for v in f["variables"]
                     if "address" in v and "points_to" not in v}
            made = stores(steps[q["at"] - 1], after)
            if [c[0] for c in made] not in ([changed], []) or not right or not set(right) <= outer or \
                    any(holds.get(label) != words for label, words in right.items()):
                then = ", ".join(f"{label} {words}" for label, words in right.items())
                out.append((q["at"] + 1, f"its question says the line changes {changed}, and after it {then}; "
                                         f"the recording shows {store_words(made)}"))
    return out


def check_names_belief(runs, name, belief):
    """A belief that a guess took parameters for the caller's variables of the same names: the first call
    has those parameters, each by value at an address of its own, beside the caller's."""
    m = re.match(r"You thought (\w+)'s ([\w ,]+?) (?:was|were) (\w+)'s ([\w ,]+?), as the names are the same",
                 belief)
    if not m:
        return []
    steps = runs[name]["steps"]
    at = next((k for k in range(1, len(steps)) if len(steps[k]["frames"]) > len(steps[k - 1]["frames"])), None)
    found = {(f["function"], v["name"]): v for f in steps[at]["frames"] for v in f["variables"]} if at else {}
    out = []
    for var in re.split(r", | and ", m.group(2)):
        param, mine = found.get((m.group(1), var)), found.get((m.group(3), var))
        if m.group(2) != m.group(4) or not param or not mine or not param["parameter"] or kind(steps[at], param) != \
                ("copy", None) or param.get("address") == mine.get("address"):
            out.append(f"it says a guess took {m.group(1)}'s {var} for {m.group(3)}'s {var}; the recording's first "
                       f"call has no {m.group(1)}'s {var} by value beside {m.group(3)}'s {var}")
    return out


def beliefs(verdict):
    """A verdict's beliefs: "You thought ...; or you read ..." as ["You thought ...", "You read ..."]."""
    return [b[:1].upper() + b[1:] for b in re.split(r"; or (?=you )", text_of(verdict).removesuffix("."))]


def check_belief(runs, name, key, belief):
    """A belief "You thought x was a copy and y was ...": some other program that prints the guess has each
    variable so, at some step of its run."""
    m = re.match(r"You thought (.*?)(?:: that is what it prints with .*)?$", belief)
    if not m or ", as the names are the same" in m.group(1):
        return []
    said = []
    for clause in re.split(rf" and (?={WHO} was )", m.group(1)):
        if copies := re.fullmatch(r"(.*) were copies", clause):
            said += [(who, ("copy", None)) for who in re.split(r", | and ", copies.group(1))]
        else:
            who, _, words = clause.partition(" was ")
            said.append((who, said_kind(words)))
    guess = key.split()

    def holds(run):
        return all(any(kind(step, v) == want for step in run["steps"] for f in step["frames"][1:]
                       for v in f["variables"] if v["name"] == who.rpartition("'s ")[2]
                       and who.rpartition("'s ")[0] in ("", f["function"]))
                   for who, want in said)

    printers = [other for other, run in runs.items() if other != name
                and re.findall(r"(-?\d+)\n", run["output"])[-len(guess):] == guess]
    if any(holds(runs[other]) for other in printers):
        return []
    return [f"it says the guess thought {m.group(1)!r}; no program that prints {key} ({', '.join(printers)}) has "
            "that"]


def check_edit(runs, first, name, edit):
    """"The edit: change lines 7 and 30 to <code>A</code> and <code>B</code>.": Question 1's recorded source
    with those lines so changed is the program's recorded source, but for each line's indent."""
    m = re.fullmatch(r"<p>The edit: change lines? ([\d, and]+) to (.*)\.</p>", edit)
    if not m:
        return []
    numbers = [int(n) for n in re.findall(r"\d+", m.group(1))]
    codes = [html.unescape(c) for c in re.findall(r"<code>(.*?)</code>", m.group(2))]
    lines = [line.strip() for line in runs[first]["source"].splitlines()]
    if len(numbers) != len(codes) or not all(0 < n <= len(lines) for n in numbers):
        return [f"its edit {text_of(edit)!r} names lines that {first}'s {len(lines)} lines have not"]
    for n, code in zip(numbers, codes):
        lines[n - 1] = code
    if lines != [line.strip() for line in runs[name]["source"].splitlines()]:
        return [f"its edit {text_of(edit)!r}, made to {first}'s recorded source, does not give {name}'s"]
    return []


def problems(runs, data):
    """Every step whose words disagree with its run: "program NAME, step N: what"."""
    out, order = [], data["order"]
    if data.get("mine") and len(runs) == len(order) == 1:
        runs = {order[0]: next(iter(runs.values()))}  # my-run.html: its one run, by any name
    for name in order:
        if name not in runs:
            out.append(f"program {name}: the page shows it, the recording has no run of it")
            continue
        run, page = runs[name], data["edits"][name]
        steps = run["steps"]
        if len(page["said"]) != len(steps):
            out.append(f"program {name}: the page has {len(page['said'])} steps, the recording {len(steps)}")
            continue
        for k, step in enumerate(steps):
            said = text_of(page["said"][k])
            found = check_state(step, said) + check_frames(step, page["frames"][k])
            if k:
                found += check_ran(steps[k - 1], step, said)
            shown = "".join(text for at, text, kind in page["output"] if at <= k and kind == "")
            printed = run.get("output", step["output"]) if data.get("mine") and k == len(steps) - 1 else step["output"]
            if shown != printed:
                found.append(f"its output box shows {shown!r}, not {printed!r}")
            out += [f"program {name}, step {k + 1}: {f}" for f in found]
        out += [f"program {name}: {f}" for f in check_edit(runs, order[0], name, page["edit"])]
        out += [f"program {name}, step {k}: {f}" for k, f in check_questions(run, page["questions"])]
        out += [f"program {name}, step {q['at']}: {f}" for q in page["questions"] if q.get("hides") == "addresses"
                for f in check_address_question(run, q)]
        out += [f"program {name}, its verdict on {key}: {f}" for key, said in page["verdicts"].items()
                for belief in beliefs(said["line"])
                for f in check_names_belief(runs, name, belief) + check_belief(runs, name, key, belief)]
        out += [f"program {name}, step {q['at']}: {f}" for q in page.get("byGuess", {}).values()
                for f in check_parting(run, q)]
    return out


def page_data(page_html):
    data = DATA.search(page_html)
    if not data:
        raise ValueError("the page holds no <script id=\"lesson-data\"> block")
    return json.loads(data.group(1))


def check_page(steps_path, page_path):
    runs = json.loads(Path(steps_path).read_text(encoding="utf-8"))["runs"]
    return problems(runs, page_data(Path(page_path).read_text(encoding="utf-8")))


if __name__ == "__main__":
    found = check_page(*sys.argv[1:3])
    print("\n".join(found) or "the page's words are the recording's")
    sys.exit(1 if found else 0)
