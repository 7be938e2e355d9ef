#!/usr/bin/env python3
"""swapdemo's lesson page: a step-by-step view of each edit's real run.

Makes the one-file page lesson.html from its template, lesson.html.in beside
this file, the steps that record.py recorded (steps.json), each edit's
source, and README's titles, reasons and follow-up question.
The edits, in order, are those of edits.json beside this file: the first is
main.cpp as it comes.
"""

import argparse
import html
import json
import re
import sys
from pathlib import Path

import readme

HERE = Path(__file__).resolve().parent
EDITS = json.loads((HERE / "edits.json").read_text("utf-8"))["edits"]
NAMES = [edit["name"] for edit in EDITS]
PARAMETERS = {edit["name"]: edit["parameters"] for edit in EDITS}  # swap's, as main.cpp spells them
# main.cpp's names for main's ints, and swap's parameters' names (the last
# word of each of the first edit's). The code uses these; the guess's boxes
# and the page's script call main's ints a and b, and swap's int temp, as
# main.cpp does (gdb, and so record.py, fails when they are not there).
MAIN_VARS = ("a", "b")
PARAMS = tuple(declaration.split()[-1] for declaration in PARAMETERS[NAMES[0]].split(","))
INT_MIN, INT_MAX = -2**31, 2**31 - 1
FOLLOW_UP = "follow-up"  # the follow-up's address, its section's id in lesson.html.in
NUMBER_AT_END = re.compile(r"-?\d+$")  # of a line the program prints
FOLLOW_UP_NUMBER = len(NAMES) + 1  # its question comes after the edits'

# What the page and the sheets say that is made of no run.
QUESTION = "What will the last two lines of the output say?"
WAITING = "waiting for swap to return"
MARKS = ('<p class="marks"><span class="mark-next">&#9654;</span> runs next, '
         '<span class="mark-ran">&#9655;</span> has just run; while swap runs, main\'s call is marked '
         f'“{WAITING}”.<span class="keys"> Keys: Left and Right arrows step, Home and End jump to the first '
         'and last step.</span></p>')
ADDRESSES = ("<p class=\"addr-note\">An address, such as <code>&amp;x</code>, is where in memory an int is, as "
             "gdb's <code>print &amp;x</code> shows it: the same address is the same int. Each question's program "
             "is built and run on its own, and its run was recorded with gdb on Linux, so its addresses differ "
             "from the other questions' and from your computer's (the zip's <code>swapdemo.exe</code> is a "
             "32-bit Windows program). Compare addresses within one run.</p>")
TEXT = {
    "hint": "Type a whole number in each box.",
    "hintOne": "Type a whole number in the box.",
    "whole": "Type a whole number, such as 7, in the box after “{box}”.",
    "range": f"In the box after “{{box}}”, {{v}} is not an int; an int holds {INT_MIN} to {INT_MAX}.",
    "answerFirst": "Choose an answer in each part first, or skip the question.",
    "continue": "Continue",
    "skip": "Skip",
    "waiting": WAITING,
}


def answer_lines(output):
    """The lines of the output that QUESTION asks for: its last two, printed after swap."""
    return output.splitlines()[-2:]


def answer_pattern(output):
    """What finds a line that gives an answer away: one of answer_lines(output), with a number."""
    labels = (re.escape(NUMBER_AT_END.sub("", line)) for line in answer_lines(output))
    return re.compile("(?:" + "|".join(labels) + r")\s*-?\d")


# ---------------------------------------------------------------- steps

def check_steps(steps, sources):
    """Reasons the steps cannot be shown with these sources."""
    problems = []
    for name in NAMES:
        run = steps.get("edits", {}).get(name, {}).get("steps")
        if not run:
            problems.append(f"lesson/steps.json has no steps for {name}")
            continue
        lines = sources[name].splitlines()
        for i, s in enumerate(run, 1):
            line = s.get("line", 0)
            text = lines[line - 1].strip() if 1 <= line <= len(lines) else None
            if text != s.get("code"):
                problems.append(f"lesson.html's steps (lesson/steps.json) were recorded from another main.cpp: "
                                f"{name} step {i} is at line {line}, {s.get('code')!r}, but there the source "
                                f"has {text!r}")
                break
    return problems


# ---------------------------------------------------------------- README

def _esc(text):
    return html.escape(str(text), quote=True)


def plain(markup):
    """What a browser shows of HTML as text, blanks run together."""
    markup = re.sub(r"</?(p|li|ul|ol|div|br)\b[^>]*>", " ", markup)
    return " ".join(html.unescape(re.sub(r"<[^>]+>", "", markup)).split())


def read_readme(path):
    """Each question's title, each answer's title, output and reason, and the follow-up's program and
    prose."""
    name = Path(path).name
    try:
        parsed = readme.parse(Path(path).read_text("utf-8").replace("\r\n", "\n"))
    except ValueError as err:
        raise ValueError(f"{name}: {err}") from err
    answers = {}
    for fold in parsed.folds:
        m = re.fullmatch(r"Answer (\d+): (.*)", fold.name)
        if not m:
            continue
        blocks = parsed.code_in(fold)
        if not blocks:
            raise ValueError(f"{name}: the fold 'Answer {m.group(1)}: ...' holds no ``` block "
                             "with the program's output")
        after = readme.Span(fold.name, blocks[0].last, fold.last)
        answers[int(m.group(1))] = {"title": m.group(2).strip(), "output": parsed.inside(blocks[0]),
                                    "reason": readme.html(parsed.inside(after))}
    headings = [re.fullmatch(r"Question (\d+): (.*)", row.section) for row in parsed.lines
                if row.text.startswith("## ") and row.code is None]
    titles = {int(m.group(1)): m.group(2).strip() for m in headings if m}
    for n in range(1, FOLLOW_UP_NUMBER + 1):
        if n not in titles:
            raise ValueError(f"{name} has no heading '## Question {n}: ...': the lesson page takes its titles "
                             "from README.md")
        if n not in answers:
            raise ValueError(f"{name} has no fold <details><summary>Answer {n}: ...</summary>: "
                             "the lesson page takes each answer's output and reason from README.md")
    programs = [parsed.inside(b) for b in parsed.code if b.name == "cpp" and "int main" in parsed.inside(b)]
    if len(programs) != 1:
        raise ValueError(f"{name} should hold one ```cpp block with int main, the follow-up's program "
                         f"(Question {FOLLOW_UP_NUMBER}); it holds {len(programs)}")
    # The follow-up's prose: its section's lines up to its first code block.
    follow_up = heading(FOLLOW_UP_NUMBER, titles)
    section = [row for row in parsed.lines if row.section == follow_up][1:]
    prose = []
    for row in section:
        if row.code is not None or row.text.startswith("#"):
            break
        prose.append(row.text)
    return {"answers": answers, "titles": titles, "program": programs[0], "prose": readme.html("\n".join(prose))}


# ---------------------------------------------------------------- what the page says

def _code_span(code):
    return f"<code>{_esc(code)}</code>"


def _in_swap(step):
    return step["function"] == "swap"


def first_in_swap(run):
    """The index of the run's first step in swap, just after the call."""
    return next(i for i, s in enumerate(run) if _in_swap(s))


def first_set(run):
    """The run's first step at which main's ints hold their values."""
    return next(s for s in run if all(s[var] is not None for var in MAIN_VARS))


def _aliases(step):
    """main's variables, each with the names swap's references give it."""
    names = {var: [] for var in MAIN_VARS}
    if _in_swap(step):
        for p in PARAMS:
            if step[p]["reference"] and step[p]["refers_to"] in names:
                names[step[p]["refers_to"]].append(p)
    return names


def _value(value):
    return "not set yet" if value is None else str(value)


def ran(prev, step):
    """What the line before this step did."""
    if prev is None:
        return "The run starts in main."
    code = _code_span(prev["code"])
    if not _in_swap(prev) and _in_swap(step):
        args = _call_arguments(prev["code"])
        return f"{code} called swap: " + "; ".join([
            f"{p} is another name for main's {step[p]['refers_to']}" if step[p]["reference"]
            else f"{p} is a new int in swap's frame, a copy of {args[p]}'s {step[p]['value']}" for p in PARAMS]) + "."
    if _in_swap(prev) and not _in_swap(step):
        return f"{code} ran: swap returned, and its frame is gone."
    changes = []
    aliases = _aliases(step)
    for var in MAIN_VARS:
        if prev[var] != step[var]:
            label = f"main's {var}" + "".join(f" (swap's {p})" for p in aliases[var])
            changes.append(f"{label} is now {step[var]}" if prev[var] is None
                           else f"{label} {prev[var]} → {step[var]}")
    if _in_swap(step):
        for p in PARAMS:
            if not step[p]["reference"] and prev[p]["value"] != step[p]["value"]:
                changes.append(f"swap's own {p} {prev[p]['value']} → {step[p]['value']}")
        if prev["temp"] != step["temp"]:
            changes.append(f"swap's temp is now {step['temp']}" if prev["temp"] is None
                           else f"swap's temp {prev['temp']} → {step['temp']}")
    printed = step["output"][len(prev["output"]):] if step["output"].startswith(prev["output"]) else ""
    changes += [f"it printed “{_esc(line)}”" for line in printed.splitlines()]
    return f"{code} ran" + (": " + ", ".join(changes) if changes else "") + "."


def next_line(step):
    if step["code"] == "}":
        return f"Next to run: {_code_span('}')}, the end of {step['function']}."
    return f"Next to run: {_code_span(step['code'])}"


def state(step):
    text = "In main's frame, " + " and ".join(f"{var} is {_value(step[var])}" for var in MAIN_VARS) + "."
    if _in_swap(step):
        parts = []
        for p in PARAMS:
            q = step[p]
            parts.append(f"{p} is another name for main's {q['refers_to']}, at the same address" if q["reference"]
                         else f"{p} is an int of its own, {q['value']}, at its own address")
        parts.append(f"temp is {_value(step['temp'])}")
        text += " In swap's frame, " + "; ".join(parts) + "."
    return text


def sentences(run):
    """Per step, what the page shows and its live region says: what ran, what runs next, the state."""
    out = []
    for i, step in enumerate(run):
        out.append(f"Step {i + 1} of {len(run)}. {ran(run[i - 1] if i else None, step)} "
                   f'{next_line(step)} <span class="sr-only">{state(step)}</span>')
    return out


_UNSEEN = object()  # no step before to tell a change by


def frames(step, prev=None):
    """main's frame, and swap's while the run is in it; prev marks what changed."""
    in_swap = _in_swap(step)
    addresses = step.get("addresses", {}) if in_swap else {}
    aliases = _aliases(step)
    same_swap = prev is not None and _in_swap(prev) and in_swap

    def box(name, value, before, marks=(), addr=""):
        cls = "val" + (" unset" if value is None else "") + (" changed" if before not in (_UNSEEN, value) else "")
        return (f'<div class="box" data-box="{name}"><span class="name">{name}</span>'
                f'<span class="{cls}">{"not set" if value is None else value}</span>'
                + "".join(f'<span class="alias" data-alias="{m}">also swap\'s {m}</span>' for m in marks)
                + addr + "</div>")

    def addr(var, words=""):
        if var not in addresses:
            return ""
        return f'<span class="addr" data-var="{var}">&amp;{var} {addresses[var]}{words}</span>'

    main = "".join(box(var, step[var], prev[var] if prev else _UNSEEN, aliases[var], addr(var)) for var in MAIN_VARS)
    out = ('<div class="frames"><div class="frame" data-frame="main" role="group" aria-label="main\'s frame">'
           f'<div class="fname">main\'s frame</div>{main}</div>')
    if in_swap:
        rows = []
        for p in PARAMS:
            q = step[p]
            if q["reference"]:
                same = (f", the same address as &amp;{q['refers_to']}"
                        if addresses.get(p) == addresses.get(q["refers_to"]) else "")
                rows.append(f'<p class="refname" data-ref="{p}"><b>{p}</b>: no int of its own, another name for '
                            f"main's <b>{q['refers_to']}</b> {addr(p, same)}</p>")
            else:
                before = prev[p]["value"] if same_swap and not prev[p]["reference"] else _UNSEEN
                rows.append(box(p, q["value"], before, addr=addr(p, ", its own address")))
        rows.append(box("temp", step["temp"], prev["temp"] if same_swap else _UNSEEN))
        out += ('<div class="frame" data-frame="swap" role="group" aria-label="swap\'s frame">'
                f'<div class="fname">swap\'s frame</div>{"".join(rows)}</div>')
    return out + "</div>"


def _declarations(parameters):
    return [d.strip() for d in parameters.split(",")]


def kinds(run):
    """Per parameter, at the call: a reference, or a copy."""
    first = run[first_in_swap(run)]
    return {p: first[p]["reference"] for p in PARAMS}


def _call_arguments(code):
    """Which of main's variables each parameter gets, by the call's text."""
    m = re.search(r"swap\s*\(([^)]*)\)", code)
    return dict(zip(PARAMS, [a.strip() for a in m.group(1).split(",")] if m else MAIN_VARS))


def _arguments(run):
    return _call_arguments(run[first_in_swap(run) - 1]["code"])


def _belief(run):
    """What swap's parameters are in this run, as words."""
    args = _arguments(run)
    return _joined([f"{p} is another name for main's {args[p]}" if ref else f"{p} is a copy of {args[p]}"
                 for p, ref in kinds(run).items()])


def _took(run, other_run):
    """The belief that another edit's output shows: how it takes the parameters that differ."""
    mine, theirs, args = kinds(run), kinds(other_run), _arguments(other_run)
    differ = [p for p in PARAMS if mine[p] != theirs[p]]
    if len(differ) > 1 and not any(theirs[p] for p in differ):
        return f"You took {_joined(differ)} for copies"
    return "You took " + _joined([f"{p} for another name for main's {args[p]}" if theirs[p] else f"{p} for a copy"
                               for p in differ])


def verdicts(name, runs):
    """The answer to each final guess another edit would print (named by the first edit that prints
    it), and to one none prints: a first sentence, which stays once the run moves on, and the rest."""
    last = runs[name][-1]
    ends = "this run ends with " + " and ".join(f"{var} {last[var]}" for var in MAIN_VARS)
    here = f"Here swap takes {_code_span(PARAMETERS[name])}: {_belief(runs[name])}, so {ends}."
    said = {}
    for other in [name] + [n for n in NAMES if n != name]:
        o = runs[other][-1]
        key = " ".join(str(o[var]) for var in MAIN_VARS)
        if key in said:
            continue
        if other == name:
            said[key] = {"right": True, "line": f"Right: {ends}, as you guessed.",
                         "more": "Step through it to see why."}
        else:
            said[key] = {"right": False, "line": f"{_took(runs[name], runs[other])}: a {{a}} and b {{b}} is what "
                                                 f"swap prints when it takes {_code_span(PARAMETERS[other])}.",
                         "more": f"{here} Step through the run to see where that makes the difference."}
    start = first_set(runs[name])
    unknown = {"right": False, "line": "You guessed a {a} and b {b}: no version of swap here prints that.",
               "more": f"swap only moves the values main gives it, {' and '.join(str(start[v]) for v in MAIN_VARS)}, "
                       f"from one int to another; it makes no new ones. {here}"}
    return said, unknown


def _said(choices, right, why):
    return [f"Right: {why}" if j == right else f"Not {c}: {why}" for j, c in enumerate(choices)]


def _call_question(run, decls, args):
    """Before the call: what swap's frame will hold, a reference or a copy per parameter."""
    call = first_in_swap(run)
    first, parts = run[call], []
    for p in PARAMS:
        ref = first[p]["reference"]
        why = (f"{_code_span(decls[p])} makes {p} another name for main's {args[p]}, no int of its own; "
               f"&amp;{p} is the same address as &amp;{args[p]}." if ref else
               f"{_code_span(decls[p])} makes {p} an int of swap's own, a copy of {args[p]}'s {first[p]['value']}, "
               "at its own address.")
        right, choices = 0 if ref else 1, [f"another name for main's {args[p]}", f"a copy of {args[p]}"]
        parts.append({"label": f"swap's {p}", "choices": choices, "right": right, "said": _said(choices, right, why),
                      "key": f"swap's {p} is " + (f"another name for main's {args[p]}" if ref
                                                   else f"an int of its own, a copy of {args[p]}")})
    return {"at": call, "prompt": f"{_code_span(run[call - 1]['code'])} runs next. What will swap's frame hold?",
            "parts": parts}


def _store_question(step, after, p, decls, args):
    """Before a line of swap that stores into parameter p: which int it changes, and main's value after."""
    code, ref = _code_span(step["code"]), step[p]["reference"]
    var = step[p]["refers_to"] if ref else args[p]
    choices = [f"main's {v}" for v in MAIN_VARS] + [f"swap's own {p}, a copy"]
    right = MAIN_VARS.index(var) if ref else len(MAIN_VARS)
    why = (f"{_code_span(decls[p])} makes {p} another name for main's {var}, so {code} stores into {var} itself."
           if ref else f"{_code_span(decls[p])} makes {p} swap's own copy of {var}, so {code} changes that copy alone.")
    box = {"label": "It changes", "choices": choices, "right": right, "key": f"{code} changes {choices[right]}",
           "said": _said(choices, right, why)}
    was = "is now" if after[var] != step[var] else "is still"
    how = f"{code} stored into it through {p}, its other name" if ref else f"{code} changed swap's own {p} alone"
    value = {"label": f"main's {var} is", "answer": after[var], "yes": f"Right: main's {var} {was} {after[var]}.",
             "no": f"No: main's {var} {was} {after[var]}, since {how}.",
             "key": f"after it, main's {var} {was} {after[var]}"}
    return {"prompt": f"{code} runs next. Which int does it change, and what is main's {var} after it?",
            "parts": [box, value]}


def questions(run, parameters):
    """The questions asked during the run, each at the step from which Next would show its answer, with
    what is said to each choice: at the call, then before each line of swap that stores into a parameter."""
    decls, args = dict(zip(PARAMS, _declarations(parameters))), _arguments(run)
    asked = [_call_question(run, decls, args)]
    for i, step in enumerate(run[:-1]):
        m = re.match(r"(\w+)\s*=[^=]", step["code"])
        if _in_swap(step) and m and m.group(1) in PARAMS:
            asked.append({"at": i + 1, **_store_question(step, run[i + 1], m.group(1), decls, args)})
    return asked


def pointer_item(run):
    """The debugger's two questions, for the worksheet, and their answers from the run's addresses."""
    x = PARAMS[0]
    first, a = run[first_in_swap(run)], _arguments(run)[x]
    same = first["addresses"][x] == first["addresses"][a]
    yes_no = _choices({"choices": ["yes", "no"]})
    return (f"<p>In a debugger, or in lesson.html's addresses: is &amp;{x} the same address as &amp;{a}? {yes_no}</p>"
            f"<p>Is {x} a pointer? {yes_no}</p>",
            f"&amp;{x} {'is' if same else 'is not'} the same address as &amp;{a}; {x} is no pointer, as it has no *, "
            f"the call passes {a}, not &amp;{a}, and {x} holds {a}'s value, not an address")


# ---------------------------------------------------------------- page

def edited_lines(name, sources):
    """(line number, text) of each line of the edit's source that differs from main.cpp as it comes."""
    base, other = sources[NAMES[0]], sources[name]
    return [(i, t) for i, (s, t) in enumerate(zip(base.splitlines(), other.splitlines()), 1) if s != t]


def _code_lines(source, edited=()):
    """The source's lines, numbered, the edited ones marked: what the page's code box holds."""
    rows = []
    for i, line in enumerate(source.splitlines(), 1):
        cls = "ln edited" if i in edited else "ln"
        rows.append(f'<span class="{cls}" data-line="{i}"><span class="no">{i}</span>'
                    f'{_esc(line)}\n</span>')
    return "".join(rows)


def _code(source, edited=()):
    return f'<pre class="code">{_code_lines(source, edited)}</pre>'


def _edit_text(name, sources):
    if name == NAMES[0]:
        return f"As main.cpp comes: swap takes {_code_span(PARAMETERS[name])}."
    lines = edited_lines(name, sources)
    nums = " and ".join(str(n) for n, _ in lines)
    return (f"The edit: change line{'s' if len(lines) > 1 else ''} {nums} so swap takes "
            f"{_code_span(PARAMETERS[name])}.")


def _last_two(runs):
    return answer_lines(runs[NAMES[0]][-1]["output"])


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


def heading(n, titles):
    """Question n's heading, as README.md has it: its section's name."""
    return f"Question {n}: {titles[n]}"


def _key_notes(asked):
    """One item a question, numbered as the worksheet's."""
    return ["; ".join(part["key"] for part in q["parts"]) for q in asked]


def render_static(runs, sources, from_readme):
    """The page without JavaScript: code, questions, and each run folded."""
    out = []
    for n, name in enumerate(NAMES, 1):
        run = runs[name]
        items = "".join(f"<li>{s}</li>" for s in sentences(run))
        out.append(
            f'<section class="static edit" id="{name}" aria-labelledby="h-{name}">'
            f'<h2 id="h-{name}">{_esc(heading(n, from_readme["titles"]))}</h2>'
            f"<p>{_edit_text(name, sources)}</p>"
            f"{_code(sources[name], [i for i, _ in edited_lines(name, sources)])}"
            f"<p><strong>{QUESTION}</strong> Write your guess down first.</p>{blanks(_last_two(runs))}"
            f'<details class="answer"><summary>The run, step by step (opening this shows the '
            f"answer)</summary><ol>{items}</ol><p>The whole output:</p>"
            f'<pre class="output">{_esc(run[-1]["output"])}</pre></details></section>')
    return "\n".join(out)


def _choices(part):
    return " ".join(f'<span class="choice">☐ {c}</span>' for c in part["choices"])


def render_worksheet(runs, sources, from_readme):
    """The printed worksheet: the code, each question with room to write and to draw."""
    out = [f'<div class="program"><h2>The program</h2>{_code(sources[NAMES[0]])}</div>']
    for n, name in enumerate(NAMES, 1):
        run = runs[name]
        change = ""
        if n > 1:
            rows = "".join(f'<span class="ln"><span class="no">{i}</span>{_esc(t)}\n</span>'
                           for i, t in edited_lines(name, sources))
            change = f'<p>Change the program like this, then answer again.</p><pre class="code">{rows}</pre>'
        during = []
        for q in questions(run, PARAMETERS[name]):
            parts = "".join(f"<p>{p['label']}: " + (_choices(p) if "choices" in p else "________") + "</p>"
                            for p in q["parts"])
            during.append(f"<li><p>{q['prompt']}</p>{parts}</li>")
        if n == 1:
            during.append(f"<li>{pointer_item(run)[0]}</li>")
        out.append(f'<div class="q"><h2>{_esc(heading(n, from_readme["titles"]))}</h2>{change}'
                   f"<p><strong>{QUESTION}</strong></p>{blanks(_last_two(runs))}"
                   '<p>Why?</p><div class="room"></div>'
                   f'<p>While it runs:</p><ol class="during">{"".join(during)}</ol>'
                   "<p>Draw the frames just before swap returns: a box for each int, with its name or "
                   "names and its value.</p>"
                   '<div class="draw"><div class="blank-frame">main\'s frame</div>'
                   '<div class="blank-frame">swap\'s frame</div></div></div>')
    n = FOLLOW_UP_NUMBER
    out.append(f'<div class="q"><h2>{_esc(heading(n, from_readme["titles"]))}</h2>{from_readme["prose"]}'
               f'{_code(from_readme["program"])}<p>It prints:</p><div class="room short"></div>'
               '<p>Why?</p><div class="room"></div></div>')
    return "\n".join(out)


def render_key(runs, sources, from_readme):
    """The answer key: each answer's output, README's reason, and the frames."""
    out = [ADDRESSES]
    for n, name in enumerate(NAMES, 1):
        run = runs[name]
        in_swap = [s for s in run if _in_swap(s)]
        notes = _key_notes(questions(run, PARAMETERS[name])) + ([pointer_item(run)[1]] if n == 1 else [])
        out.append(
            f'<section class="key-answer" data-answer="{n}" data-edit="{name}">'
            f'<h3>Answer {n}: {_esc(from_readme["answers"][n]["title"])}</h3><p>{_edit_text(name, sources)}</p>'
            f'<pre class="output">{_esc(run[-1]["output"])}</pre>'
            f'<div class="reason">{from_readme["answers"][n]["reason"]}</div>'
            f'<p>While it runs:</p><ol class="during">{"".join(f"<li>{t}.</li>" for t in notes)}</ol><div class="pics">'
            f"<figure><figcaption>In swap at line {in_swap[-1]['line']}, just before it returns:</figcaption>"
            f"{frames(in_swap[-1])}</figure>"
            f"<figure><figcaption>Back in main at line {run[-1]['line']}, at the end:</figcaption>{frames(run[-1])}"
            "</figure></div></section>")
    n = FOLLOW_UP_NUMBER
    answer = from_readme["answers"][n]
    out.append(f'<section class="key-answer" data-answer="{n}"><h3>Answer {n}: {_esc(answer["title"])}</h3>'
               f'<pre class="output">{_esc(answer["output"])}</pre><div class="reason">{answer["reason"]}</div>'
               "</section>")
    return "\n".join(out)


def intro():
    last = FOLLOW_UP_NUMBER
    return ("<p>swapdemo's <code>main</code> has two ints, <code>a</code> and <code>b</code>. It prints them, "
            "calls <code>swap(a, b)</code>, and prints them again. For each question, guess the last two lines "
            "of the output, then step through the run, as gdb, a debugger, recorded it, and answer its "
            f"questions on the way. Questions 2 to {last - 1} change swap's parameters; Question {last} is a "
            "program you have not seen.</p>")


def _joined(items):
    return ", ".join(items[:-1]) + " and " + items[-1] if len(items) > 1 else "".join(items)


def _json_for_script(data):
    text = json.dumps(data, sort_keys=True, ensure_ascii=True)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def follow_up_line(from_readme):
    """The last line the follow-up's program prints, which its guess is about."""
    return from_readme["answers"][FOLLOW_UP_NUMBER]["output"].splitlines()[-1]


def page_data(runs, sources, from_readme):
    """What the page's JavaScript shows: each edit's steps, and every sentence it says, made here."""
    follow_line = follow_up_line(from_readme)
    data = {"order": NAMES, "intMin": INT_MIN, "intMax": INT_MAX, "edits": {},
            "text": TEXT,
            "follow": {"answer": int(NUMBER_AT_END.search(follow_line).group()),
                       "yes": f"Right: it prints “{_esc(follow_line)}”.",
                       "no": f"Not so: it prints “{_esc(follow_line)}”; you guessed {{v}}.",
                       "reason": from_readme["answers"][FOLLOW_UP_NUMBER]["reason"]}}
    for i, name in enumerate(NAMES):
        run = runs[name]
        said, unknown = verdicts(name, runs)
        onward = NAMES[i + 1] if i + 1 < len(NAMES) else FOLLOW_UP
        call = first_in_swap(run) - 1
        data["edits"][name] = {
            "heading": heading(i + 1, from_readme["titles"]),
            "edit": _edit_text(name, sources),
            "code": _code_lines(sources[name], [i for i, _ in edited_lines(name, sources)]),
            "lines": [s["line"] for s in run],
            "ran": [run[k - 1]["line"] if k else 0 for k in range(len(run))],
            "waiting": [run[call]["line"] if _in_swap(s) else 0 for s in run],
            "outputs": [s["output"] for s in run],
            "said": sentences(run),
            "frames": [frames(s, run[k - 1] if k else None) for k, s in enumerate(run)],
            "questions": questions(run, PARAMETERS[name]),
            "verdicts": said,
            "otherVerdict": unknown,
            "onward": f'<a href="#{onward}">Next: {_esc(heading(i + 2, from_readme["titles"]))}</a>',
        }
    return data


def make_page(steps, sources, from_readme):
    template = (HERE / "lesson.html.in").read_text("utf-8")
    # An edit's name is an address of the page, and so an element's id; the
    # follow-up's address is its section's.
    ids = set(re.findall(r'\bid="([^"]+)"', template))
    if FOLLOW_UP not in ids:
        raise ValueError(f"lesson.html.in has no section of id {FOLLOW_UP}, the follow-up's address")
    taken = sorted(set(NAMES) & ids)
    if taken:
        raise ValueError(f"lesson/edits.json: {', '.join(taken)} is an id of lesson.html.in's own; "
                         "name the edit otherwise")
    sources = {n: t.replace("\r\n", "\n") for n, t in sources.items()}
    # A page that shows old steps is still made; its tests fail until the
    # steps are remade. An edit with no steps at all has no page to show.
    missing = [name for name in NAMES if name not in steps.get("edits", {})]
    if missing:
        raise ValueError(f"lesson/steps.json has no steps for {', '.join(missing)}: record them with "
                         "cmake --workflow --preset update-expected")
    for problem in check_steps(steps, sources):
        print(f"lesson.py: warning: {problem}", file=sys.stderr)
    runs = {name: steps["edits"][name]["steps"] for name in NAMES}
    n = FOLLOW_UP_NUMBER
    data = page_data(runs, sources, from_readme)
    nav = "\n".join(f'<li><a href="#{name}">Question {k}</a></li>' for k, name in enumerate(NAMES, 1))
    nav += f'\n<li><a href="#{FOLLOW_UP}">Question {n}</a></li>'
    values = {
        "INTRO": intro(),
        "NAV": nav,
        "STATIC": render_static(runs, sources, from_readme),
        "GUESS": guess_form("guess", _last_two(runs), f"<strong>{QUESTION}</strong> Guess first, then see the run.",
                            "Check my guess"),
        "MARKS": MARKS,
        "ADDRESSES": ADDRESSES,
        "FOLLOW_TITLE": _esc(heading(n, from_readme["titles"])),
        "FOLLOW_PROSE": from_readme["prose"],
        "FOLLOW_CODE": _code(from_readme["program"]),
        "FOLLOW_GUESS": guess_form("follow", [follow_up_line(from_readme)], "", "Check"),
        "KEY": render_key(runs, sources, from_readme),
        "WORKSHEET": render_worksheet(runs, sources, from_readme),
        "DATA": _json_for_script(data),
    }
    for key in values:
        if template.count("{{" + key + "}}") != 1:
            raise ValueError(f"lesson.html.in should hold {{{{{key}}}}} once")
    return re.sub(r"\{\{(" + "|".join(values) + r")\}\}", lambda m: values[m.group(1)], template)


# ---------------------------------------------------------------- command line

def pairs(items, what):
    """NAME=WHAT arguments, one for each edit, as a dict."""
    found = {}
    for item in items:
        name, sep, path = item.partition("=")
        if not sep or name not in NAMES:
            raise SystemExit(f"expected NAME={what} with NAME one of {', '.join(NAMES)}, got {item!r}")
        found[name] = path
    missing = [n for n in NAMES if n not in found]
    if missing:
        raise SystemExit(f"missing {', '.join(n + '=' + what for n in missing)}")
    return found


def read_sources(paths):
    """Each edit's source, read from its path."""
    return {name: Path(path).read_text("utf-8") for name, path in paths.items()}


def main(argv=None):
    parser = argparse.ArgumentParser(prog="lesson.py", description=__doc__.split("\n")[0])
    parser.add_argument("--steps", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", action="append", required=True, metavar="NAME=FILE",
                        help="for each edit: its source")
    args = parser.parse_args(argv)
    sources = read_sources(pairs(args.source, "FILE"))
    steps = json.loads(Path(args.steps).read_text("utf-8"))
    try:
        page = make_page(steps, sources, read_readme(args.readme))
    except (ValueError, OSError) as err:
        print(f"lesson.py: {err}", file=sys.stderr)
        return 1
    Path(args.out).write_text(page, "utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
