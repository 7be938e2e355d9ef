"""The lesson page, lesson.html, from its template (lesson.html.in beside this file): each question's
run as the page's script shows it, the page without script, and the sheets; and the page of one run alone,
my-run.html."""

import json
import re
from pathlib import Path

from asking import blanks, guess_question, later, nearest, question_text, questions, verdicts
from catalog import FOLLOW_UP, NAMES, QUESTIONS, VALUES_OF, family, heading
from markup import esc, joined
from recording import NUMBER_AT_END, answer_lines, ends, guess_key, guess_lines
from sheets import render_key, render_worksheet
from source import change_text, changed_lines, code_box, code_lines, edit_text
from telling import ADDRESSES, MY_ADDRESSES, frames, output_pieces, sentences

TEMPLATE = Path(__file__).resolve().parent / "lesson.html.in"
INT_MIN, INT_MAX = -2**31, 2**31 - 1
# A line's mark while a function it called runs.
WAITING = "waiting for the call to return"


def marks(edited=True):
    """The key to the code box's marks; edited: the lesson's, whose programs have an edit's lines."""
    edit = '<span class="edit-key">, <span class="mark-edit">&#9612;</span> the edit\'s lines</span>' if edited else ""
    return ('<p class="marks"><span class="mark-next">&#9654;</span> runs next, '
            f'<span class="mark-ran">&#9655;</span> has just run{edit}; while a function it called runs, a line '
            f'is marked “{WAITING}”.<span class="keys"> Keys: Left and Right arrows step, Home and End jump to the '
            'first and last step.</span></p>')


FRAME = ("Each call of a function gets a <strong>frame</strong>: the memory that call has for its own variables "
         "while it runs.")
TEXT = {
    "hint": "Type a whole number in each box.",
    "hintOne": "Type a whole number in the box.",
    "whole": "Type a whole number, such as 7, in the box after “{box}”.",
    "range": f"In the box after “{{box}}”, {{v}} is not an int; an int holds {INT_MIN} to {INT_MAX}.",
    "answerFirst": "Choose an answer in each part first, or skip the question.",
    "continue": "Continue",
    "resetAsk": "Start the whole lesson again? Every guess and answer of this tab is forgotten.",
    "skip": "Skip",
    "keyReady": "The answer key shows what each program prints, and why. Have you written down an answer to "
                "every question?",
    "keyWait": "The answer key opens once the page has your guess for every question: {n} still have none.",
    "waiting": WAITING,
    "guessed": "Your guess: {guess}. Step through the run and watch what each line does.",
    "guessedWhy": "Your guess: {guess}, because “{why}”. Step through the run and watch what each line does.",
    "yours": "Your guess on the page: {guess}.",
    "yoursWhy": "Your guess on the page: {guess}, because “{why}”.",
}
WHY_MAX = 120  # characters of a reason kept: a few words


def guess_form(form, lines, lead, button, why=True):
    """The boxes for the number at the end of each line, each labelled with the line before it."""
    boxes = "".join(f'<p><label for="{form}-{k}">{esc(NUMBER_AT_END.sub("", line))}</label> '
                    f'<input id="{form}-{k}" inputmode="numeric" autocomplete="off" '
                    f'aria-describedby="{form}-hint"></p>' for k, line in enumerate(lines))
    hint = TEXT["hint" if len(lines) > 1 else "hintOne"]
    why = (f'<p><label for="{form}-why">Why do you think so? In your own words, if you like:</label><br>'
           f'<textarea id="{form}-why" rows="2" maxlength="{WHY_MAX}"></textarea></p>') if why else ""
    return ((f"<p>{lead}</p>" if lead else "") + f"{boxes}{why}<p><button type=\"submit\" disabled>{button}</button> "
            f'<span class="hint" id="{form}-hint" aria-live="polite">{hint}</span></p>')


def second_guesses(name, runs, sources):
    """After a wrong guess, one more on the same idea, at the run's end: what this program with other values
    prints, as recorded, or else the nearest program of the family (in the fewest changed lines) that prints
    something else; never a later question's program, whose output is that question's answer. A second choice,
    printing something else again, is for a guess that the first prints: the verdict has just named it."""
    near = [o for o in family(name) if ends(runs, name, o) != ends(runs, name) and None not in ends(runs, name, o)
            and not later(name, o)]
    others = [n for n, of in VALUES_OF.items() if of == name] + sorted(
        near, key=lambda o: len(changed_lines(o, sources, name)))
    chosen = {}  # the first program of each output
    for other in others:
        chosen.setdefault(ends(runs, name, other), other)
    retries = []
    for other in list(chosen.values())[:2]:
        printed = runs[other]["output"].splitlines()
        lines = [printed[k] for k in guess_lines(runs, name)]
        change, said = change_text(other, sources, name), joined(f"“{esc(line)}”" for line in lines)
        retries.append({
            "program": other, "answer": list(ends(runs, name, other)),
            "prompt": f"One more guess, on the same idea: with {change} in place of "
                      f"{change_text(name, sources, other)}, what will it print?",
            "form": guess_form("retry", lines, "", "Check this guess", why=False),
            "right": f"Right: with {change}, it prints {said}.",
            "wrong": f"Not this time: with {change}, it prints {said}."})
    return retries


def _intro_of(name, sources, told):
    return told["prose"] if name == FOLLOW_UP else f"<p>{edit_text(name, sources)}</p>"


def render_static(runs, sources, told):
    """The page without JavaScript: code, questions, and each run folded."""
    out = []
    for n, name in enumerate(QUESTIONS, 1):
        run = runs[name]
        items = "".join(f"<li>{s}</li>" for s in sentences(run))
        out.append(
            f'<section class="static edit" id="{name}" aria-labelledby="h-{name}">'
            f'<h2 id="h-{name}">{esc(heading(n, told["titles"]))}</h2>{_intro_of(name, sources, told)}'
            f"{code_box(sources[name], [i for i, _ in changed_lines(name, sources)])}"
            f"<p><strong>{question_text(runs, name)}</strong> Write your guess down first.</p>"
            f"{blanks(answer_lines(runs, name))}"
            f'<details class="answer"><summary>The run, step by step (opening this shows the '
            f"answer)</summary><ol>{items}</ol><p>The whole output:</p>"
            f'<pre class="output">{esc(run["output"])}</pre></details></section>')
    return "\n".join(out)


def run_data(run, source, edited=(), pointer=False, mine=False):
    """What the page's script shows of one run, step by step."""
    steps = run["steps"]
    return {
        "code": code_lines(source, edited),
        "lines": [s["line"] for s in steps],
        "ran": [steps[k - 1]["line"] if k else 0 for k in range(len(steps))],
        "waiting": [[f["line"] for f in s["frames"][:-1]] for s in steps],
        "output": output_pieces(run, mine),
        "said": sentences(run, mine),
        "frames": [frames(s, steps[k - 1] if k else None) for k, s in enumerate(steps)],
        "questions": questions(run, pointer, mine),
    }


def _edit_data(n, runs, sources, told):
    """What the page's script shows of question n: its run, and every sentence it says, made here."""
    name = QUESTIONS[n - 1]
    said, unknown = verdicts(name, runs, sources, told["answers"][n]["reason"])
    # Asked for this guess alone, in place of the run's own question at its step: where the run parts from
    # the one the guess comes from (for the right guess, from the nearest other).
    keys = [guess_key(ends(runs, name)), *nearest(name, runs, sources)]
    by_guess = {key: guess_question(name, key, runs, sources) for key in keys}
    onward = (f'<a href="#{QUESTIONS[n]}">Next: {esc(heading(n + 1, told["titles"]))}</a>'
              if n < len(QUESTIONS) else '<a href="#answers">Next: the answer key</a>')
    lines = answer_lines(runs, name)
    return {
        "heading": heading(n, told["titles"]),
        "edit": _intro_of(name, sources, told),
        "guess": guess_form("guess", lines, f"<strong>{question_text(runs, name)}</strong> Guess first, then "
                            "see the run.", "Check my guess"),
        "guessCount": len(lines),
        "verdicts": said,
        "otherVerdict": unknown,
        "byGuess": {key: q for key, q in by_guess.items() if q},
        "retry": second_guesses(name, runs, sources),
        "onward": onward,
        **run_data(runs[name], sources[name], [k for k, _ in changed_lines(name, sources)], pointer=n == 1),
    }


def _fill(values, data):
    """The template with each {{KEY}} replaced by its value, and {{DATA}} by data, the script's, as JSON."""
    template = TEMPLATE.read_text("utf-8")
    data = {"intMin": INT_MIN, "intMax": INT_MAX, "whyMax": WHY_MAX, "text": TEXT, **data}
    text = json.dumps(data, sort_keys=True, ensure_ascii=True)
    values["DATA"] = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    for key in values:
        if "{{" + key + "}}" not in template:
            raise ValueError(f"lesson.html.in should hold {{{{{key}}}}}")
    return re.sub(r"\{\{(" + "|".join(values) + r")\}\}", lambda m: values[m.group(1)], template)


def make_page(steps, told):
    """The lesson page: every question's program, its run as recorded, from the source recorded with it,
    the worksheet and the key."""
    # A program's name is an address of the page, and so an element's id.
    taken = sorted(set(NAMES) & set(re.findall(r'\bid="([^"]+)"', TEMPLATE.read_text("utf-8"))))
    if taken:
        raise ValueError(f"lesson/programs.json: {', '.join(taken)} is an id of lesson.html.in's own; "
                         "name the program otherwise")
    missing = [name for name in NAMES if name not in steps.get("runs", {})]
    if missing:
        raise ValueError(f"lesson/steps.json has no steps for {', '.join(missing)}: record them with "
                         "cmake --workflow --preset update-expected")
    runs = steps["runs"]
    sources = {name: runs[name]["source"] for name in NAMES}
    nav = "".join(f'<li><a href="#{name}">Question {k}</a></li>\n' for k, name in enumerate(QUESTIONS, 1))
    edits = {name: _edit_data(n, runs, sources, told) for n, name in enumerate(QUESTIONS, 1)}
    return _fill({
        "TITLE": "swapdemo: passing by reference, step by step",
        "INTRO": "<p>Guess what each program prints, then step through its real run, recorded line by line by a "
                 f"debugger, answering questions on the way. {FRAME}</p>",
        "NAV": nav + '<li><a href="#answers">Answer key</a></li>',
        "STATIC": render_static(runs, sources, told),
        "MARKS": marks(),
        "ADDRESSES": ADDRESSES,
        "KEY": render_key(runs, sources, told, {q: edits[q]["retry"] for q in QUESTIONS}),
        "WORKSHEET": render_worksheet(runs, sources, told, {q: edits[q]["retry"] for q in QUESTIONS}),
    }, {"order": QUESTIONS, "edits": edits})


def make_my_page(run, source):
    """The page of one run: main.cpp as it is now, stepped through, with questions from its recording."""
    name = "my-run"
    edit = {"heading": "Your main.cpp, step by step", "edit": "<p>main.cpp as it is now, recorded with gdb.</p>",
            "guess": "", "guessCount": 0, "verdicts": {}, "otherVerdict": {}, "onward": "",
            **run_data(run, source.replace("\r\n", "\n"), pointer=True, mine=True)}
    return _fill({
        "TITLE": "Your main.cpp, step by step",
        "INTRO": f"<p>{FRAME} Step through your program's run, recorded line by line by a debugger.</p>",
        "NAV": "",
        "STATIC": f'<section class="static edit" id="{name}"><ol>'
                  + "".join(f"<li>{s}</li>" for s in sentences(run, mine=True)) + "</ol></section>",
        "MARKS": marks(edited=False),
        "ADDRESSES": MY_ADDRESSES,
        "KEY": "", "WORKSHEET": "",
    }, {"order": [name], "mine": True, "edits": {name: edit}})
