#!/usr/bin/env python3
"""swapdemo's lesson page: a step-by-step view of each program's real run.

Makes the one-file page lesson.html from its template, lesson.html.in beside
this file, the runs that record.py recorded (steps.json), each program's
source, README's questions and ANSWERS.md's titles and reasons. The programs,
in order, are those of programs.json beside this file: the first is main.cpp.
Everything the page draws comes from the recording: frames, variables,
references, pointers and output; no name of main.cpp is written here.
With --my-run it makes the page of one run alone, main.cpp as it is now.
"""

import argparse
import difflib
import html
import itertools
import json
import re
import sys
from pathlib import Path

import readme

HERE = Path(__file__).resolve().parent
TEMPLATE = HERE / "lesson.html.in"
PROGRAMS = json.loads((HERE / "programs.json").read_text("utf-8"))["programs"]
NAMES = [p["name"] for p in PROGRAMS]
QUESTIONS = [p["name"] for p in PROGRAMS if "belief_of" not in p]  # Question 1, 2, ... in this order
BELIEF_OF = {p["name"]: p["belief_of"] for p in PROGRAMS if "belief_of" in p}
NEW = [p["name"] for p in PROGRAMS if p.get("new")]  # no edit of main.cpp
FOLLOW_UP = NEW[0] if NEW else None  # the program README shows whole


def source_file(name):
    """A program's source, by its path in the project: main.cpp, or lesson/programs/NAME.cpp."""
    return "main.cpp" if name == NAMES[0] else f"lesson/programs/{name}.cpp"
FOLLOW_UP_NUMBER = QUESTIONS.index(FOLLOW_UP) + 1 if FOLLOW_UP else None
INT_MIN, INT_MAX = -2**31, 2**31 - 1
NUMBER_AT_END = re.compile(r"-?\d+$")  # of a line the program prints

# What the page and the sheets say that is made of no run.
WAITING = "waiting for the call to return"


def marks(edited=True):
    """The key to the code box's marks; edited: the lesson's, whose programs have an edit's lines."""
    edit = ', <span class="mark-edit">&#9612;</span> the edit\'s lines' if edited else ""
    return ('<p class="marks"><span class="mark-next">&#9654;</span> runs next, '
            f'<span class="mark-ran">&#9655;</span> has just run{edit}; while a function it called runs, a line '
            f'is marked “{WAITING}”.<span class="keys"> Keys: Left and Right arrows step, Home and End jump to the '
            'first and last step.</span></p>')


_ADDRESS = ("An address, such as <code>&amp;x</code>, is where in memory a variable is, as gdb's <code>print "
            "&amp;x</code> shows it: the same address is the same variable.")
_OTHER_RUNS = (" Each question's program is built and run on its own, and its run was recorded with gdb on Linux, "
               "so its addresses differ from the other questions' and from your computer's (the zip's "
               "<code>swapdemo.exe</code> is a 32-bit Windows program).")
ADDRESSES = f'<p class="addr-note">{_ADDRESS}{_OTHER_RUNS} Compare addresses within one run.</p>'
MY_ADDRESSES = f'<p class="addr-note">{_ADDRESS} Compare addresses within one run.</p>'
INTRO = ("<p>Guess what each program prints, then step through its real run, as gdb recorded it, answering "
         "questions on the way. Each call of a function gets a <strong>frame</strong>: the memory that call has "
         "for its own variables while it runs.</p>")
MY_INTRO = ("<p>Each call of a function gets a <strong>frame</strong>: the memory that call has for its own "
            "variables while it runs. Step through your program's run, as gdb recorded it.</p>")
TEXT = {
    "hint": "Type a whole number in each box.",
    "hintOne": "Type a whole number in the box.",
    "whole": "Type a whole number, such as 7, in the box after “{box}”.",
    "range": f"In the box after “{{box}}”, {{v}} is not an int; an int holds {INT_MIN} to {INT_MAX}.",
    "answerFirst": "Choose an answer in each part first, or skip the question.",
    "continue": "Continue",
    "resetAsk": "Start the whole lesson again? Every guess and answer of this tab is forgotten.",
    "skip": "Skip",
    "waiting": WAITING,
    "guessRight": "Your guess: {guess}. Step through the run: does it go the way you thought, and why?",
    "guessWrong": "Your guess: {guess}. This run prints something else: step through it, and watch where it "
                  "parts from your guess.",
}


def _esc(text):
    return html.escape(str(text), quote=True)


def _code_span(code):
    return f"<code>{_esc(code)}</code>"


def joined(items):
    """"a, b and c"."""
    items = list(items)
    return ", ".join(items[:-1]) + " and " + items[-1] if len(items) > 1 else "".join(items)


def plain(markup):
    """What a browser shows of HTML as text, blanks run together."""
    markup = re.sub(r"</?(p|li|ul|ol|div|br)\b[^>]*>", " ", markup)
    return " ".join(html.unescape(re.sub(r"<[^>]+>", "", markup)).split())


def root(name):
    """The program this one is, through its beliefs, an edit of: main.cpp's, or a new one."""
    while name in BELIEF_OF:
        name = BELIEF_OF[name]
    return name if name in NEW else NAMES[0]


def family(name):
    """The programs of the same root as this one: its guesses' beliefs."""
    return [n for n in NAMES if root(n) == root(name)]


def base_of(name):
    """The program this one is an edit of: the one it is a belief of, or the first of its family."""
    return BELIEF_OF.get(name) or family(name)[0]


# ---------------------------------------------------------------- the recording

def variables(step):
    """Each variable of each frame, outermost frame first: (frame, variable)."""
    return [(frame, var) for frame in step["frames"] for var in frame["variables"]]


def owner(step, address, label=True):
    """The variable at an address: its label, "main's n", or its name alone; None for none."""
    for frame, var in variables(step):
        if var.get("address") == address:
            return f"{frame['function']}'s {var['name']}" if label else var["name"]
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
        return f"another name for {owner(step, var['refers_to']) or 'an int elsewhere'}" if var["refers_to"] \
            else "a reference, not set yet"
    if "points_to" in var:
        if var["value"] is None:
            return "a pointer, not set yet"
        target = owner(step, var["points_to"])
        return f"a pointer to {target}" if target else "a pointer to no variable of the program"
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


def _call_arguments(code, function):
    """The arguments of a call's text, by position, or [] when it is no simple call."""
    m = re.search(rf"\b{re.escape(function)}\s*\(([^()]*)\)", code)
    return [a.strip() for a in m.group(1).split(",")] if m and m.group(1).strip() else []


def calls(run):
    """(index of the step that calls, index of the first step in the called frame) for each call."""
    steps = run["steps"]
    return [(i, i + 1) for i in range(len(steps) - 1) if len(steps[i + 1]["frames"]) > len(steps[i]["frames"])]


# ---------------------------------------------------------------- steps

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


def answer_lines(runs, name=None):
    """The lines of a program's output that its question asks for (Question 1's by default)."""
    name = name or QUESTIONS[0]
    lines = runs[name]["output"].splitlines()
    return [lines[k] for k in guess_lines(runs, name)]


def answer_pattern(runs):
    """What finds a line that gives an answer away: one of the first question's answer lines, with a number."""
    labels = (re.escape(NUMBER_AT_END.sub("", line)) for line in answer_lines(runs))
    return re.compile("(?:" + "|".join(labels) + r")\s*-?\d")


# ---------------------------------------------------------------- README and ANSWERS

def heading(n, titles):
    """Question n's heading, as README.md has it: its section's name."""
    return f"Question {n}: {titles[n]}"


def _parsed(path):
    try:
        return readme.parse(Path(path).read_text("utf-8").replace("\r\n", "\n"))
    except ValueError as err:
        raise ValueError(f"{Path(path).name}: {err}") from err


def read_answers(path):
    """Each answer's title, output and reason: its section "## Answer N: TITLE", its first ``` block and
    the prose after that."""
    name, answers = Path(path).name, {}
    parsed = _parsed(path)
    for rows in readme.sections(parsed).values():
        m = re.fullmatch(r"Answer (\d+): (.*)", rows[0].section if rows else "")
        if not m:
            continue
        block = next((b for b in parsed.code if b.name == "" and rows[0].number <= b.first <= rows[-1].number), None)
        if not block:
            raise ValueError(f"{name}: the section 'Answer {m.group(1)}: ...' holds no ``` block "
                             "with the program's output")
        reason = "".join(row.text + "\n" for row in rows if row.number > block.last)
        answers[int(m.group(1))] = {"title": m.group(2).strip(), "output": parsed.inside(block),
                                    "reason": readme.html(reason)}
    return answers


def read_readme(path, answers_path=None):
    """Each question's title and the README program's prose, from README.md; each answer's title, output
    and reason, from ANSWERS.md (by default beside it)."""
    name = Path(path).name
    parsed = _parsed(path)
    answers_path = Path(answers_path) if answers_path else Path(path).with_name("ANSWERS.md")
    answers = read_answers(answers_path)
    headings = [re.fullmatch(r"Question (\d+): (.*)", row.section) for row in parsed.lines
                if row.text.startswith("## ") and row.code is None]
    titles = {int(m.group(1)): m.group(2).strip() for m in headings if m}
    for n in range(1, len(QUESTIONS) + 1):
        if n not in titles:
            raise ValueError(f"{name} has no heading '## Question {n}: ...' for {QUESTIONS[n - 1]} "
                             "(lesson/programs.json): the lesson page takes its titles from README.md")
        if n not in answers:
            raise ValueError(f"{answers_path.name} has no section '## Answer {n}: ...': "
                             f"the lesson page takes each answer's output and reason from {answers_path.name}")
    programs = [parsed.inside(b) for b in parsed.code if b.name == "cpp" and "int main" in parsed.inside(b)]
    prose = ""
    if FOLLOW_UP_NUMBER:
        if len(programs) != 1:
            raise ValueError(f"{name} should hold one ```cpp block with int main, the program of Question "
                             f"{FOLLOW_UP_NUMBER}; it holds {len(programs)}")
        section = [row for row in parsed.lines if row.section == heading(FOLLOW_UP_NUMBER, titles)][1:]
        before_code = itertools.takewhile(lambda row: row.code is None and not row.text.startswith("#"), section)
        prose = readme.html("\n".join(row.text for row in before_code))
    return {"answers": answers, "titles": titles, "program": programs[0] if programs else "", "prose": prose}


# ---------------------------------------------------------------- what the page says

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
        return _code_span(step["code"])
    return (f'<code aria-hidden="true">{_esc(step["code"])}</code><span class="sr-only">line {step["line"]}'
            "</span>")


def ran(prev, step):
    """What the line before this step did."""
    if prev is None:
        return f"The run starts in {step['frames'][0]['function']}."
    code = _line(prev)
    if len(step["frames"]) > len(prev["frames"]):
        called = step["frames"][-1]
        args = _call_arguments(prev["code"], called["function"])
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
    changes += [f"it printed “{_esc(line)}”" for line in printed.splitlines()]
    return f"{code} ran" + (": " + ", ".join(changes) if changes else "") + "."


def next_line(step):
    if step["code"] == "}":
        return f"Next to run: {_code_span('}')}, the end of {step['frames'][-1]['function']}."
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


def _stopped(run, last):
    """Where a run is stopped, and by which limit: a crash, the steps, the time, the output."""
    at = f"at line {last['line']}, {_code_span(last['code'])}"
    thrown = run.get("exception")
    if run.get("end") == "signal" and thrown:
        return (f"The program stopped {at}: it threw {_code_span(thrown['type'])}, which nothing caught, with the "
                f"message “{_esc(thrown['what'])}”; it crashed ({_esc(run.get('signal', 'a signal'))}), and the run "
                "ends here.")
    if run.get("end") == "signal":
        return (f"The program stopped {at}: it crashed ({_esc(run.get('signal', 'a signal'))}), and the run ends "
                "here.")
    if run.get("end") == "limit":
        return (f"The run is stopped after {len(run['steps'])} steps, its step limit, {at}: the page shows no more "
                "of it.")
    if run.get("end") == "time":
        return (f"The run is stopped {at}: the program had run for {run.get('seconds', 'a few')} seconds, its time "
                "limit, without ending. The page shows no more of it.")
    if run.get("end") == "output":
        return (f"The run is stopped {at}: the program had printed more than the page can hold. The page shows no "
                "more of it.")
    return ""


def ending(run, mine=False):
    """How the run ended, when that is not by main's return: a crash, or a limit; for my-run, also its exit
    status, and whether its output was cut."""
    said = _stopped(run, run["steps"][-1])
    if mine and run.get("end") == "exited" and "status" in run:
        said = f"The program ended, with exit status {run['status']}" + \
            (" (0: it went well)." if run["status"] == 0 else ": not 0, so it says that something went wrong.")
    if mine and run.get("output_cut"):
        said += " Its output is cut: the page shows only its beginning."
    return said


def _read_and_wrote(run, prev, step):
    """What the line before this step read (none) and wrote to standard error."""
    said = []
    if prev and prev.get("input_end"):
        said.append("It found no more input in input.txt." if run.get("input") else
                    "It found no input: there is no input.txt in the project's folder, so it read nothing.")
    was, now = (prev or {}).get("errors", ""), step.get("errors", "")
    new = now[len(was):] if now.startswith(was) else now
    said += [f"It wrote “{_esc(line)}” to standard error, marked as an error in the output." for line in
             new.splitlines() if line.strip()]
    return " ".join(said)


def sentences(run, mine=False):
    """Per step, what the page shows and its live region says, once: what ran, what runs next, and, where the
    frames change (the start, a call, a return), every frame's state."""
    steps, out = run["steps"], []
    for i, step in enumerate(steps):
        end = ending(run, mine) if i == len(steps) - 1 else ""
        prev = steps[i - 1] if i else None
        also = _read_and_wrote(run, prev, step)
        whole = not i or len(steps[i - 1]["frames"]) != len(step["frames"])
        out.append(f"Step {i + 1} of {len(steps)}. {ran(prev, step)}{' ' + also if also else ''} "
                   f"{next_line(step)}{' ' + end if end else ''}"
                   + (f' <span class="sr-only">{state(step)}</span>' if whole else ""))
    return out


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
    return (f'<div class="box" data-box="{_esc(var["name"])}"><span class="name">{_esc(var["name"])}</span>'
            f'<span class="{cls}">{_esc(value)}</span>'
            + "".join(f'<span class="alias" data-alias="{_esc(v["name"])}">also {_esc(f["function"])}\'s '
                      f'{_esc(v["name"])}</span>' for f, v in aliases)
            + _address(step, var) + "</div>")


def _address(step, var, words=""):
    """A variable's address, shown while a function is called."""
    at = address_of(var)
    if len(step["frames"]) < 2 or not at:
        return ""
    return f'<span class="addr" data-var="{_esc(var["name"])}">&amp;{_esc(var["name"])} {at}{words}</span>'


def _frame(step, frame, prev_frame, gone=False):
    before = {v["name"]: v["value"] for v in prev_frame["variables"]} if prev_frame else {}
    rows = []
    for var in frame["variables"]:
        if "refers_to" in var:
            target = owner(step, var["refers_to"]) if var["refers_to"] else None
            same = f", the same address as &amp;{_esc(owner(step, var['refers_to'], label=False))}" if target else ""
            rows.append(f'<p class="refname" data-ref="{_esc(var["name"])}"><b>{_esc(var["name"])}</b>: '
                        f'<span class="own">no int of its own, </span>{_esc(describe(step, var))} '
                        f"{_address(step, var, same)}</p>")
        else:
            rows.append(_box(step, var, before.get(var["name"], _UNSEEN)))
    name = _esc(frame["function"])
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


def _choice(label, choices, right, why, key):
    """A part of a question answered by a choice: each choice's feedback says why choices[right] is right."""
    said = [f"Right: {why}" if j == right else f"Not {c}: {why}" for j, c in enumerate(choices)]
    return {"label": label, "choices": choices, "right": right, "said": said, "key": key}


def _number(label, value, was, why, when):
    """A part of a question answered by a number: label "is now" or "is still" (was) value, and why not."""
    return {"label": f"{label} is", "answer": value, "yes": f"Right: {label} {was} {value}.",
            "no": f"No: {label} {was} {value}, {why}.", "key": f"{when}, {label} {was} {value}"}


def _call_question(run, at):
    """Before a call: what the called frame's parameters will be, another name or a copy."""
    steps = run["steps"]
    caller, step = steps[at - 1], steps[at]
    called, outer = step["frames"][-1], caller["frames"][-1]
    fn = called["function"]
    args = _call_arguments(caller["code"], fn)
    known = {v["name"] for v in outer["variables"]}
    parts = []
    for var, arg in zip((v for v in called["variables"] if v["parameter"]), args):
        label, decl = f"{fn}'s {var['name']}", _code_span(declaration(var))
        if var.get("refers_to"):
            target = owner(step, var["refers_to"])
            choices = [f"another name for {target}", f"a copy of {arg}"]
            why = f"{decl} makes {var['name']} another name for {target}, no int of its own."
            parts.append(_choice(label, choices, 0, why, f"{label} is {choices[0]}"))
        elif "points_to" in var and owner(step, var["points_to"]):
            target = owner(step, var["points_to"])
            choices = [f"a pointer to {target}", f"another name for {target}"]
            why = f"{decl} makes {var['name']} a variable of {fn}'s own that holds {target}'s address."
            parts.append(_choice(label, choices, 0, why, f"{label} is {choices[0]}"))
        elif arg in known:
            choices = [f"another name for {outer['function']}'s {arg}", f"a copy of {arg}"]
            why = (f"{decl} makes {var['name']} an int of {fn}'s own, a copy of {arg}'s {var['value']}, at its "
                   "own address.")
            parts.append(_choice(label, choices, 1, why, f"{label} is an int of its own, a copy of {arg}"))
    if not parts:
        return None
    return {"at": at, "prompt": f"{_code_span(caller['code'])} runs next. What will {fn}'s frame hold?",
            "parts": parts}


STORE = re.compile(r"(\*?)\s*([A-Za-z_]\w*)\s*=(?!=)")


def _store_question(run, i):
    """Before a line that stores through a name: which box it changes, and that box's value after."""
    step, after = run["steps"][i], run["steps"][i + 1]
    m = STORE.match(step["code"])
    frame = step["frames"][-1]
    var = next((v for v in frame["variables"] if m and v["name"] == m.group(2)), None)
    if not var or [f["function"] for f in after["frames"]] != [f["function"] for f in step["frames"]]:
        return None
    through_pointer = bool(m.group(1))  # *p = ...
    address = var.get("points_to") if through_pointer else address_of(var)
    target = owner(step, address) if address else None
    if not target:
        return None
    code, fn = _code_span(step["code"]), frame["function"]
    boxes = [(f"{f['function']}'s {v['name']}", v["address"]) for f, v in variables(step)
             if is_int(v)]
    choices = [label for label, _ in boxes]
    if "refers_to" in var or through_pointer:
        choices.append(f"{fn}'s own {var['name']}, a copy")
    right = choices.index(target)
    value = next(v["value"] for f, v in variables(after) if v.get("address") == address)
    old = next(v["value"] for f, v in variables(step) if v.get("address") == address)
    if not isinstance(value, int):
        return None
    if "refers_to" in var:
        why = f"{_code_span(declaration(var))} makes {var['name']} another name for {target}, so {code} stores into " \
              f"{owner(step, address, label=False)} itself."
        done = f"{code} stored {value} into it through {var['name']}, its other name"
    elif through_pointer:
        why = f"{_code_span(declaration(var))} makes {var['name']} a pointer to {target}, so {code} stores into it."
        done = f"{code} stored into it through the pointer"
    else:
        why = f"{var['name']} is {fn}'s own int, so {code} changes {var['name']} alone."
        done = f"{code} changed {fn}'s own {var['name']}"
    box = _choice("It changes", choices, right, why, f"{code} changes {choices[right]}")
    # The right side's int, chosen: the mistake is the store's direction.
    rhs = re.match(r"\*?\s*\w+\s*=\s*(\*?)\s*([A-Za-z_]\w*)\s*;", step["code"])
    source = next((v for v in frame["variables"] if rhs and v["name"] == rhs.group(2)), None)
    if source:
        at = source.get("points_to") if rhs.group(1) else address_of(source)
        read = owner(step, at) if at else None
        if read in choices and choices.index(read) != right:
            box["said"][choices.index(read)] = (f"Not {read}: {code} reads {read} and stores into what its left "
                                                f"side, {var['name']}, names, as an assignment copies from right to "
                                                "left.")
    told = _number(target, value, "is now" if value != old else "is still", f"since {done}", "after it")
    return {"at": i + 1, "prompt": f"{code} runs next. Which int does it change, and what is {target} after it?",
            "parts": [box, told]}


def _return_question(run, i):
    """Before a function that took copies returns: what the caller's variables it was given hold after."""
    steps = run["steps"]
    step, after = steps[i], steps[i + 1]
    frame, caller = step["frames"][-1], step["frames"][-2]
    if not any(v["parameter"] and is_int(v) for v in frame["variables"]):
        return None
    call = next(s for s in reversed(steps[:i]) if len(s["frames"]) == len(step["frames"]) - 1)
    args = _call_arguments(call["code"], frame["function"])
    parts, fn = [], frame["function"]
    params = [v for v in frame["variables"] if v["parameter"]]
    for var in caller["variables"]:
        if var["name"] not in args or not is_box(var) or not isinstance(var["value"], int):
            continue
        param = params[args.index(var["name"])] if args.index(var["name"]) < len(params) else None
        value = next(v["value"] for v in after["frames"][-1]["variables"] if v["name"] == var["name"])
        was = "is still" if value == next(v["value"] for v in call["frames"][-1]["variables"]
                                          if v["name"] == var["name"]) else "is now"
        label = f"{caller['function']}'s {var['name']}"
        if param and "refers_to" in param:
            why = f"as {fn}'s {param['name']} was another name for it, and what it stored there stays"
        else:
            why = f"as {fn}'s copies go with its frame, and nothing of them is copied back"
        parts.append(_number(label, value, was, why, f"after {fn} returns"))
    if not parts:
        return None
    return {"at": i + 1, "prompt": f"{_code_span(step['code'])} runs next: {fn} returns. What will "
                                   f"{caller['function']}'s variables hold then?", "parts": parts}


def _pointer_question(run, at):
    """At the first step in a call with a reference: is it the caller's address, and is it a pointer?"""
    step = run["steps"][at]
    ref = next((v for v in step["frames"][-1]["variables"] if v["parameter"] and v.get("refers_to")), None)
    if not ref or len(step["frames"]) < 2:
        return None
    target = owner(step, ref["refers_to"])
    x, name = _esc(ref["name"]), owner(step, ref["refers_to"], label=False)
    choices = ["yes", "no"]
    same = f"&amp;{x} is {ref['refers_to']}, the address of {target}, so one int has two names."
    not_pointer = (f"{x} is no pointer, as its type, {_code_span(declaration(ref))}, has no *; the call passes "
                   f"{name}, not &amp;{name}, and {x} holds {name}'s value, not an address.")
    return {"at": at + 1, "prompt": f"The addresses show now. Look at &amp;{x} and &amp;{name}.",
            "parts": [_choice(f"Is &amp;{x} the same address as &amp;{name}?", choices, 0, same,
                              f"&amp;{x} is the same address as &amp;{name}"),
                      _choice(f"Is {x} a pointer?", choices, 1, not_pointer, not_pointer.rstrip("."))]}


def questions(run, pointer=False):
    """The questions asked during the run, each at the (1-based) step from which Next would show its answer:
    before the first call of each function (and, with pointer, at the first call with a reference, whether
    it is a pointer), before the first run of each line that stores through a name, and before a function
    that took copies returns."""
    steps, asked, called, seen = run["steps"], [], set(), set()  # seen: (function, line or "return")
    for i in range(len(steps) - 1):
        step, nxt = steps[i], steps[i + 1]
        fn = step["frames"][-1]["function"]
        if len(nxt["frames"]) > len(step["frames"]):
            callee = nxt["frames"][-1]["function"]
            q = None if callee in called else _call_question(run, i + 1)
            called.add(callee)
            if pointer and q and (pointer_q := _pointer_question(run, i + 1)):
                asked.append(q)
                q, pointer = pointer_q, False
        elif len(nxt["frames"]) < len(step["frames"]) and (fn, "return") not in seen:
            seen.add((fn, "return"))
            q = _return_question(run, i)
        elif (fn, step["line"]) not in seen and STORE.match(step["code"]):
            seen.add((fn, step["line"]))
            q = _store_question(run, i)
        else:
            q = None
        if q:
            asked.append(q)
    return asked


# ---------------------------------------------------------------- guesses and verdicts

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


def _edits(name, sources, base):
    """difflib's opcodes of the lines that differ from base's source to name's, and the two sources' lines."""
    old, new = sources[base].splitlines(), sources[name].splitlines()
    ops = difflib.SequenceMatcher(a=old, b=new, autojunk=False).get_opcodes()
    return [op for op in ops if op[0] != "equal"], old, new


def changed_lines(name, sources, base=None):
    """(line number, text) of each line of name's source that its base program does not have."""
    base = base or base_of(name)
    if base == name:
        return []
    edits, _, new = _edits(name, sources, base)
    return [(j + 1, new[j]) for _, _, _, j1, j2 in edits for j in range(j1, j2)]


def _change_text(name, sources, base):
    codes = list(dict.fromkeys(text.strip().rstrip(";{").rstrip() for _, text in changed_lines(name, sources, base)))
    return joined(_code_span(c) for c in codes)


def _belief(runs, name, other, sources):
    """The belief that another program's output shows, in words from the recordings: how it differs from
    this one."""
    mine, theirs = kinds(runs[name]), kinds(runs[other])
    differ = [k for k in theirs if mine.get(k) != theirs[k]]
    change = _change_text(other, sources, name)
    if not differ:
        return f"You read it as {change}", change
    every = set(mine) | set(theirs)
    label = {k: _short_name(k, every) for k in differ}
    if len(differ) > 1 and all(theirs[k] == "a copy" for k in differ):
        return f"You took {joined(label[k] for k in differ)} for copies", change
    return "You took " + joined(f"{label[k]} for {theirs[k]}" for k in differ), change


def _short_name(key, every):
    """A variable, (function, name), by its name alone when no other of every has that name."""
    function, name = key
    return name if [n for _, n in every].count(name) == 1 else f"{function}'s {name}"


def _belief_of_this(name, other, sources):
    """Whether another program of the family is this one read otherwise: it differs from this one only in
    lines this one's edit changed, or it keeps this one's edit and changes more. (x-by-value's output is no
    belief of swapped-call's: with swap(b, a), x a copy prints something else.)"""
    mine = changed_lines(name, sources)
    edited = {number for number, _ in mine}
    return ({number for number, _ in changed_lines(other, sources, name)} <= edited
            or set(mine) <= set(changed_lines(other, sources)))


def nearest(name, runs, sources):
    """For each guess that another program of the family prints, and that is this one read otherwise: the
    programs nearest to this one that print it (those that differ from it in the fewest lines)."""
    mine, printers = ends(runs, name), {}
    for other in family(name):
        key = ends(runs, name, other)
        if other != name and key != mine and None not in key and _belief_of_this(name, other, sources):
            printers.setdefault(guess_key(key), []).append(other)
    for key, others in printers.items():
        apart = {o: len(changed_lines(o, sources, name)) for o in others}
        printers[key] = [o for o in others if apart[o] == min(apart.values())]
    return printers


def _state_words(step):
    """Each variable of a step that is set, (function, name), and what it is and holds, in words."""
    out = {}
    for frame, var in variables(step):
        if not is_set(var):
            continue
        if is_int(var):
            words = shown_value(var) + (", a copy" if var["parameter"] else "")
        else:
            words = describe(step, var)
        out[(frame["function"], var["name"])] = f"{frame['function']}'s {var['name']} is {words}"
    return out


def parting(name, other, runs, sources):
    """The question at the line where this run and another program's part: the first step whose state
    differs, asked before it, with both states side by side once answered."""
    mine, theirs = runs[name]["steps"], runs[other]["steps"]
    for i in range(1, min(len(mine), len(theirs))):
        a, b = _state_words(mine[i]), _state_words(theirs[i])
        if a == b:
            continue
        differ = [k for k in dict.fromkeys(list(a) + list(b)) if a.get(k) != b.get(k)]
        here = joined(a[k] for k in differ if k in a) or "nothing new"
        there = joined(b[k] for k in differ if k in b) or "nothing new"
        choices = sorted([here, there])
        right, change = choices.index(here), _change_text(other, sources, name)
        sides = (f'<span class="sides"><span class="side-run"><b>This run:</b>{frames(mine[i])}</span>'
                 f'<span class="side-run"><b>With {change}:</b>{frames(theirs[i])}</span></span>')
        why = f"in this run, {here}; with {change}, {there}.{sides}"
        code = _code_span(mine[i - 1]["code"])
        return {"id": "parting", "at": i,
                "prompt": f"{code} runs next. Here this run parts from the run your guess comes from, the one with "
                          f"{change}. What will this run hold after it?",
                "parts": [_choice("After it", choices, right, why, f"after {code}, {here}")]}
    return None


def reason_question(name, runs, sources):
    """For a right guess, before the run's last step: why, among the beliefs of the programs that print the
    other guesses, so that a lucky guess is told apart."""
    mine = kinds(runs[name])
    others = [o for near in nearest(name, runs, sources).values() for o in near[:1]]
    if not others:
        return None

    def said(kind, keys):
        return joined(f"{_short_name(k, mine)} is {kind[k]}" for k in keys)
    wrong, keys = [], {}
    for other in others:
        theirs = kinds(runs[other])
        differ = [k for k in theirs if mine.get(k) != theirs[k]]
        keys.update(dict.fromkeys(k for k in differ if k in mine))
        if differ:
            wrong.append(said(theirs, differ))
    if not keys:
        return None
    right_text = said(mine, keys)
    choices = sorted({right_text, *wrong})
    right = choices.index(right_text)
    why = f"in this run, {right_text}."
    steps = runs[name]["steps"]
    return {"id": "reason", "at": len(steps) - 1,
            "prompt": "Your guess is what this run prints. Before its last step: why does it print that?",
            "parts": [_choice("Because", choices, right, why, f"because {right_text}")]}


def verdicts(name, runs, sources, reason=""):
    """The verdict on each guess another program of the family prints (naming the programs nearest to this
    one that print it), and on one none prints, said at the run's end: a first line, and the rest."""
    printed = joined(f"“{_esc(line)}”" for line in answer_lines(runs, name))
    wrong = f"Here main prints {printed}. {reason}"
    said = {guess_key(ends(runs, name)): {"right": True, "line": f"Right: main prints {printed}, as you guessed.",
                                          "more": reason}}
    for key, others in nearest(name, runs, sources).items():
        beliefs = "; or ".join("{}: that is what it prints with {}".format(*_belief(runs, name, o, sources))
                               for o in others)
        said[key] = {"right": False, "line": f"{beliefs}.", "more": wrong}
    unknown = {"right": False, "line": "That is not what this program prints.", "more": wrong}
    return said, unknown


# ---------------------------------------------------------------- page

def _code_lines(source, edited=()):
    """The source's lines, numbered, the edited ones marked: what the page's code box holds."""
    rows = []
    for i, line in enumerate(source.splitlines(), 1):
        cls = "ln edited" if i in edited else "ln"
        rows.append(f'<span class="{cls}" data-line="{i}"><span class="no">{i}</span>'
                    f'<span class="src">{_esc(line)}</span>\n</span>')
    return "".join(rows)


def _code(source, edited=()):
    return f'<pre class="code">{_code_lines(source, edited)}</pre>'


def _edit_text(name, sources):
    """The edit as a student makes it, by the lines of its base program: which to change, delete or add."""
    base = base_of(name)
    if base == name:
        return "As main.cpp comes." if name == QUESTIONS[0] else "A program of its own."
    edits, old, new = _edits(name, sources, base)

    def codes(lines):
        return joined(_code_span(line.strip()) for line in lines)
    if all(tag == "replace" and i2 - i1 == j2 - j1 for tag, i1, i2, j1, j2 in edits):
        numbers = [i + 1 for _, i1, i2, _, _ in edits for i in range(i1, i2)]
        return (f"The edit: change line{'s' if len(numbers) > 1 else ''} {joined(map(str, numbers))} to "
                f"{codes(new[j] for _, _, _, j1, j2 in edits for j in range(j1, j2))}.")
    said = []
    for tag, i1, i2, j1, j2 in edits:
        where = f"line {i1 + 1}" if i2 - i1 == 1 else f"lines {i1 + 1} to {i2}"
        if tag == "delete":
            said.append(f"delete {where}, {codes(old[i1:i2])}")
        elif tag == "insert":
            said.append(f"after line {i1}, add {codes(new[j1:j2])}")
        else:
            said.append(f"change {where} to {codes(new[j1:j2])}")
    return f"The edit: {joined(said)}."


def _question_text(runs, name):
    k = guess_lines(runs, name)
    total = len(runs[name]["output"].splitlines())
    if k == list(range(total - len(k), total)):
        what = "the last two lines" if len(k) == 2 else "the last line" if len(k) == 1 else f"the last {len(k)} lines"
    else:
        what = "these lines"
    return f"What will {what} of the output say?"


def blanks(lines):
    """Lines as the program prints them, with room for the values at their ends."""
    return '<pre class="blanks">' + "\n".join(_esc(NUMBER_AT_END.sub("________", line)) for line in lines) + "</pre>"


def guess_form(form, lines, lead, button):
    """The boxes for the number at the end of each line, each labelled with the line before it."""
    boxes = "".join(f'<p><label for="{form}-{k}">{_esc(NUMBER_AT_END.sub("", line))}</label> '
                    f'<input id="{form}-{k}" inputmode="numeric" autocomplete="off" '
                    f'aria-describedby="{form}-hint"></p>' for k, line in enumerate(lines))
    hint = TEXT["hint" if len(lines) > 1 else "hintOne"]
    return ((f"<p>{lead}</p>" if lead else "") + f"{boxes}<p><button type=\"submit\" disabled>{button}</button> "
            f'<span class="hint" id="{form}-hint" aria-live="polite">{hint}</span></p>')


def _intro_of(name, sources, told):
    if name == FOLLOW_UP:
        return told["prose"]
    return f"<p>{_edit_text(name, sources)}</p>"


def render_static(runs, sources, told):
    """The page without JavaScript: code, questions, and each run folded."""
    out = []
    for n, name in enumerate(QUESTIONS, 1):
        run = runs[name]
        items = "".join(f"<li>{s}</li>" for s in sentences(run))
        out.append(
            f'<section class="static edit" id="{name}" aria-labelledby="h-{name}">'
            f'<h2 id="h-{name}">{_esc(heading(n, told["titles"]))}</h2>{_intro_of(name, sources, told)}'
            f"{_code(sources[name], [i for i, _ in changed_lines(name, sources)])}"
            f"<p><strong>{_question_text(runs, name)}</strong> Write your guess down first.</p>"
            f"{blanks(answer_lines(runs, name))}"
            f'<details class="answer"><summary>The run, step by step (opening this shows the '
            f"answer)</summary><ol>{items}</ol><p>The whole output:</p>"
            f'<pre class="output">{_esc(run["output"])}</pre></details></section>')
    return "\n".join(out)


def _choices(part):
    return " ".join(f'<span class="choice">☐ {c}</span>' for c in part["choices"])


def render_worksheet(runs, sources, told):
    """The printed worksheet: the code, each question with room to write and to draw."""
    out = [f'<div class="program"><h2>The program</h2>{_code(sources[QUESTIONS[0]])}</div>']
    for n, name in enumerate(QUESTIONS, 1):
        run = runs[name]
        change = ""
        if name == FOLLOW_UP:
            change = f"{told['prose']}{_code(sources[name])}"
        elif n > 1:
            rows = "".join(f'<span class="ln"><span class="no">{i}</span>{_esc(t)}\n</span>'
                           for i, t in changed_lines(name, sources))
            change = f'<p>Change the program like this, then answer again.</p><pre class="code">{rows}</pre>'
        during = []
        for q in questions(run, pointer=n == 1):
            parts = "".join(f"<p>{p['label']}: " + (_choices(p) if "choices" in p else "________") + "</p>"
                            for p in q["parts"])
            during.append(f"<li><p>{q['prompt']}</p>{parts}</li>")
        out.append(f'<div class="q"><h2>{_esc(heading(n, told["titles"]))}</h2>{change}'
                   f"<p><strong>{_question_text(runs, name)}</strong></p>{blanks(answer_lines(runs, name))}"
                   '<p>Why?</p><div class="room"></div>'
                   f'<p>While it runs:</p><ol class="during">{"".join(during)}</ol>'
                   "<p>Draw the frames just before the last call returns: a box for each int, with its name or "
                   "names and its value.</p>"
                   '<div class="draw"><div class="blank-frame">main\'s frame</div>'
                   '<div class="blank-frame">the called function\'s frame</div></div></div>')
    return "\n".join(out)


def _deepest(run):
    """The last step with the most frames: just before the last call returns."""
    steps = run["steps"]
    most = max(len(s["frames"]) for s in steps)
    return max(i for i, s in enumerate(steps) if len(s["frames"]) == most)


def render_key(runs, sources, told):
    """The answer key: each answer's output, ANSWERS.md's reason, and the frames."""
    out = [ADDRESSES]
    for n, name in enumerate(QUESTIONS, 1):
        run, answer = runs[name], told["answers"][n]
        notes = ["; ".join(p["key"] for p in q["parts"]) for q in questions(run, pointer=n == 1)]
        deep, last = run["steps"][_deepest(run)], run["steps"][-1]
        out.append(
            f'<section class="key-answer" data-answer="{n}" data-edit="{name}">'
            f'<h3>Answer {n}: {_esc(answer["title"])}</h3><p>{_edit_text(name, sources)}</p>'
            f'<pre class="output">{_esc(run["output"])}</pre>'
            f'<div class="reason">{answer["reason"]}</div>'
            f'<p>While it runs:</p><ol class="during">{"".join(f"<li>{t}.</li>" for t in notes)}</ol>'
            f'<div class="pics"><figure><figcaption>In {_esc(deep["frames"][-1]["function"])} at line '
            f'{deep["line"]}, just before it returns:</figcaption>{frames(deep)}</figure>'
            f"<figure><figcaption>Back in {_esc(last['frames'][-1]['function'])} at line {last['line']}, at the "
            f"end:</figcaption>{frames(last)}</figure></div></section>")
    return "\n".join(out)


def _json_for_script(data):
    text = json.dumps(data, sort_keys=True, ensure_ascii=True)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def run_data(run, source, edited=(), pointer=False, mine=False):
    """What the page's script shows of one run, step by step."""
    steps = run["steps"]
    return {
        "code": _code_lines(source, edited),
        "lines": [s["line"] for s in steps],
        "ran": [steps[k - 1]["line"] if k else 0 for k in range(len(steps))],
        "waiting": [[f["line"] for f in s["frames"][:-1]] for s in steps],
        "output": output_pieces(run, mine),
        "said": sentences(run, mine),
        "frames": [frames(s, steps[k - 1] if k else None) for k, s in enumerate(steps)],
        "questions": questions(run, pointer),
    }


def page_data(runs, sources, told):
    """What the page's JavaScript shows: each question's run, and every sentence it says, made here."""
    data = {"order": QUESTIONS, "intMin": INT_MIN, "intMax": INT_MAX, "edits": {}, "text": TEXT}
    for i, name in enumerate(QUESTIONS):
        said, unknown = verdicts(name, runs, sources, told["answers"][i + 1]["reason"])
        # Asked for this guess alone: where a wrong one's run parts, or a right one's reason.
        by_guess = {key: parting(name, others[0], runs, sources)
                    for key, others in nearest(name, runs, sources).items()}
        by_guess[guess_key(ends(runs, name))] = reason_question(name, runs, sources)
        onward = (f'<a href="#{QUESTIONS[i + 1]}">Next: {_esc(heading(i + 2, told["titles"]))}</a>'
                  if i + 1 < len(QUESTIONS) else '<a href="#answers">Next: the answer key</a>')
        lines = answer_lines(runs, name)
        data["edits"][name] = {
            "heading": heading(i + 1, told["titles"]),
            "edit": _intro_of(name, sources, told),
            "guess": guess_form("guess", lines, f"<strong>{_question_text(runs, name)}</strong> Guess first, then "
                                "see the run.", "Check my guess"),
            "guessCount": len(lines),
            "verdicts": said,
            "otherVerdict": unknown,
            "byGuess": {key: q for key, q in by_guess.items() if q},
            "onward": onward,
            **run_data(runs[name], sources[name], [k for k, _ in changed_lines(name, sources)], pointer=i == 0),
        }
    return data


def fill(template, values):
    """The template with each {{KEY}} replaced by its value."""
    for key in values:
        if "{{" + key + "}}" not in template:
            raise ValueError(f"lesson.html.in should hold {{{{{key}}}}}")
    return re.sub(r"\{\{(" + "|".join(values) + r")\}\}", lambda m: values[m.group(1)], template)


def make_page(steps, told):
    """The lesson page: every question's program, its run as recorded, from the source recorded with it,
    the worksheet and the key."""
    template = TEMPLATE.read_text("utf-8")
    # A program's name is an address of the page, and so an element's id.
    ids = set(re.findall(r'\bid="([^"]+)"', template))
    taken = sorted(set(NAMES) & ids)
    if taken:
        raise ValueError(f"lesson/programs.json: {', '.join(taken)} is an id of lesson.html.in's own; "
                         "name the program otherwise")
    missing = [name for name in NAMES if name not in steps.get("runs", {})]
    if missing:
        raise ValueError(f"lesson/steps.json has no steps for {', '.join(missing)}: record them with "
                         "cmake --workflow --preset update-expected")
    runs = steps["runs"]
    sources = {name: runs[name]["source"] for name in NAMES}
    nav = "\n".join(f'<li><a href="#{name}">Question {k}</a></li>' for k, name in enumerate(QUESTIONS, 1))
    return fill(template, {
        "TITLE": "swapdemo: passing by reference, step by step",
        "INTRO": INTRO,
        "NAV": nav + '\n<li><a href="#answers">Answer key</a></li>',
        "STATIC": render_static(runs, sources, told),
        "MARKS": marks(),
        "ADDRESSES": ADDRESSES,
        "KEY": render_key(runs, sources, told),
        "WORKSHEET": render_worksheet(runs, sources, told),
        "DATA": _json_for_script(page_data(runs, sources, told)),
    })


def make_my_page(run, source):
    """The page of one run: main.cpp as it is now, stepped through, with questions from its recording."""
    name = "my-run"
    data = {"order": [name], "intMin": INT_MIN, "intMax": INT_MAX, "text": TEXT, "mine": True,
            "edits": {name: {"heading": "Your main.cpp, step by step",
                             "edit": "<p>main.cpp as it is now, recorded with gdb.</p>", "guess": "", "guessCount": 0,
                             "verdicts": {}, "otherVerdict": {}, "onward": "",
                             **run_data(run, source.replace("\r\n", "\n"), pointer=True, mine=True)}}}
    return fill(TEMPLATE.read_text("utf-8"), {
        "TITLE": "Your main.cpp, step by step",
        "INTRO": MY_INTRO,
        "NAV": "",
        "STATIC": f'<section class="static edit" id="{name}"><ol>'
                  + "".join(f"<li>{s}</li>" for s in sentences(run, mine=True)) + "</ol></section>",
        "MARKS": marks(edited=False),
        "ADDRESSES": MY_ADDRESSES,
        "KEY": "", "WORKSHEET": "",
        "DATA": _json_for_script(data),
    })


# ---------------------------------------------------------------- command line

def main(argv=None):
    parser = argparse.ArgumentParser(prog="lesson.py", description=__doc__.split("\n")[0])
    parser.add_argument("--steps")
    parser.add_argument("--readme")
    parser.add_argument("--answers", help="ANSWERS.md; by default the one beside --readme")
    parser.add_argument("--my-run", help="a run record.py wrote: make its page alone")
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    try:
        if args.my_run:
            run = next(iter(json.loads(Path(args.my_run).read_text("utf-8"))["runs"].values()))
            page = make_my_page(run, run["source"])
        else:
            steps = json.loads(Path(args.steps).read_text("utf-8"))
            page = make_page(steps, read_readme(args.readme, args.answers))
    except (ValueError, OSError) as err:
        print(f"lesson.py: {err}", file=sys.stderr)
        return 1
    Path(args.out).write_text(page, "utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
