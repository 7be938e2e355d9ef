"""The printed sheets: the worksheet, with room to write, and the answer key."""

import re

from asking import belief, blanks, guess_question, later, nearest, question_text, questions
from catalog import FOLLOW_UP, QUESTIONS, heading
from markup import code_span, esc, joined
from recording import answer_lines, calls, ends, guess_key, is_int
from source import changed_lines, code_box, edit_text
from telling import ADDRESSES, frames


def _deepest(run):
    """The last step with the most frames: just before the last call returns."""
    steps = run["steps"]
    most = max(len(s["frames"]) for s in steps)
    return max(i for i, s in enumerate(steps) if len(s["frames"]) == most)


def _ticks(choices):
    return "<p>" + " ".join(f'<span class="choice">☐ {c}</span>' for c in choices) + "</p>"


def _record(part):
    """One part of a question asked during the run, as a line of the student's record: the prediction
    (a tick, or a number) and what the run showed."""
    label = f"{part['label']}{'' if part['label'].endswith('?') else ':'}"
    if "choices" in part:
        return f'<p>{label}</p>{_ticks(part["choices"])}<p class="saw">The run showed: ____________________</p>'
    return f'<p>{label} I predicted ________ The run showed ________</p>'


def _main_ints(step):
    outer = step["frames"][0]
    return [(f"{outer['function']}'s {v['name']}", v) for v in outer["variables"] if is_int(v)]


def _after_each_call(run):
    """Room for what main's ints hold after each call from main, one call at a time."""
    steps = run["steps"]
    names = joined(label for label, _ in _main_ints(steps[0]))
    rows = "".join(f"<li>After line {steps[i]['line']} ({code_span(steps[i]['code'])}), {names} is ________</li>"
                   for i, _ in calls(run) if len(steps[i]["frames"]) == 1)
    return f'<p>Follow it one call at a time:</p><ul class="each-call">{rows}</ul>' if rows else ""


def _later_rows(run):
    """The rows of a record after the run's questions, each with its answer for the key: each call from main
    to a function already called, which the run asks nothing of (main's ints once it returns), and main's ints
    at the run's last step."""
    steps, seen, rows = run["steps"], set(), []
    for i, at in calls(run):
        fn = steps[at]["frames"][-1]["function"]
        back = next((k for k in range(at, len(steps)) if len(steps[k]["frames"]) == len(steps[i]["frames"])), None)
        if fn in seen and len(steps[i]["frames"]) == 1 and back is not None:
            ints = _main_ints(steps[back])
            rows.append((f"<li><p>Line {steps[i]['line']} ({code_span(steps[i]['code'])}) calls {esc(fn)} again. "
                         f"Once it returns:</p>{''.join(_record({'label': f'{label} is'}) for label, _ in ints)}</li>",
                         f"once line {steps[i]['line']}'s call of {esc(fn)} returns, "
                         + joined(f"{label} is {v['value']}" for label, v in ints)))
        seen.add(fn)
    end = steps[-1]
    ints = _main_ints(end)
    rows.append((f"<li><p>At the end (line {end['line']}), the last step shows "
                 + joined(f"{label} is ________" for label, _ in ints) + ".</p></li>",
                 f"at the end (line {end['line']}), " + joined(f"{label} is {v['value']}" for label, v in ints)))
    return rows


def _asked_after(runs, sources, name, key):
    """The questions the page asks on the way after a guess (its key): the run's own, with the guess's question
    in place of the one at its step; the address question is the extension's."""
    asked = questions(runs[name], False)
    by = guess_question(name, key, runs, sources)
    if by:
        asked = [q for q in asked if q["at"] != by["at"]] + [by]
    return {q["at"]: q for q in asked}


def asked_on_paper(runs, sources, name):
    """The page's questions on the way, a step at a time: at each step that has one, the question each guess
    gets there (its key, the question or None), the right guess's first."""
    keys = [guess_key(ends(runs, name)), *nearest(name, runs, sources)]
    by_key = {key: _asked_after(runs, sources, name, key) for key in keys}
    steps = sorted(by_key[keys[0]])  # a step where only some wrong guesses are asked has no room on paper
    return [(at, {key: asked.get(at) for key, asked in by_key.items()}) for at in steps]


def _one_for_all(asked):
    """The question every guess gets at a step, or None."""
    first = next(iter(asked.values()))
    return first if all(q == first for q in asked.values()) else None


NAME_LINE = '<p class="name-line">Name: ______________________</p>'  # each sheet may go home alone
# A choice "x is W and y is V", clause by clause.
CLAUSE = re.compile(r", (?=\w+'s \w+ is )| and (?=\w+'s \w+ is )")


def _claims(q):
    """A question's claims, each (label, its words, whether it is the right answer's)."""
    out = []
    for p in q["parts"]:
        for j, choice in enumerate(p.get("choices", [])):
            clauses = [c.partition(" is ")[::2] for c in CLAUSE.split(choice)] if " is " in choice \
                else [(p["label"], choice)]
            out += [(label, words, j == p["right"]) for label, words in clauses]
    return out


def _guess_item(run, at, asked):
    """A record's item for a step whose question's words depend on the guess: a tick for each variable's
    words that any guess's question offers."""
    step, options = run["steps"][at - 1], {}
    claims = [claim for q in filter(None, asked.values()) for claim in _claims(q)]
    mine = {label for label, _, right in claims if right}  # another program's variables are not this run's
    for label, words, _ in claims:
        if label in mine and words not in options.setdefault(label, []):
            options[label].append(words)
    rows = "".join(f"<p>{label} is:</p>{_ticks(sorted(ws))}" for label, ws in options.items())
    return (f"<li><p>Line {step['line']}: {code_span(step['code'])} runs next. The page's question here is in words "
            "that follow your guess: tick here what you ticked there.</p>"
            f'{rows}<p class="saw">The run showed: ____________________</p></li>')


def _guess_note(asked, source):
    """A step's answers in the key, whichever guess's question asks them."""
    truth = {}
    for q in filter(None, asked.values()):
        for label, words, right in _claims(q):
            if right:
                truth.setdefault(label, words)
    return _capital(joined(f"{label} is {words}" for label, words in truth.items()), source)


def _address_question(runs):
    """Question 1's question about addresses, which the page asks with its addresses shown: an extension."""
    return next(q for q in questions(runs[QUESTIONS[0]], True) if q.get("hides") == "addresses")


def _record_item(q, run=None):
    line = f"Line {run['steps'][q['at'] - 1]['line']}: " if run else ""
    return f"<li><p>{line}{q['prompt']}</p>" + "".join(_record(p) for p in q["parts"]) + "</li>"


def _run_page(n, runs, sources, name, retries):
    """What the run asks on the way, as a record to fill in while stepping through the page."""
    run = runs[name]
    items = [_record_item(q, run) if (q := _one_for_all(asked)) else _guess_item(run, at, asked)
             for at, asked in asked_on_paper(runs, sources, name)]
    lines = answer_lines(runs, name)
    asked = "".join(f"<p>{r['prompt']}</p>" if k == 0 else
                    f"<p>If your guess was what that prints, {' and '.join(map(str, retries[0]['answer']))}, "
                    f"the page asks instead: {r['prompt']}</p>" for k, r in enumerate(retries))
    again = ('<div class="retry"><p>If your guess was wrong, the page asks one more guess:</p>'
             f"{asked}<p>I predicted, and the page says it prints:</p>"
             f"{blanks(lines, '   it prints ________')}</div>"
             if retries else "")
    return (f'<div class="q-run">{NAME_LINE}<h2>Question {n}, as it runs: your record</h2>'
            "<p>The lesson page asks these on the way. Tick or write your prediction before you click Check; "
            "then write what the run showed, or ✓ where it is what you predicted.</p>"
            f'<ol class="during">{"".join(items + [row for row, _ in _later_rows(run)])}</ol>{again}</div>')


def render_worksheet(runs, sources, told, retries):
    """The printed worksheet: the code, each question's guess on a page, then its record of the run (retries: by
    question, the second guesses its page asks after a wrong one)."""
    out = ['<div class="program"><h2>The program</h2><p>Only main\'s ints, its call of swap and swap itself '
           "matter here. Four lines are for Windows: the run shows them too, and you can ignore them. <code>#include "
           "&lt;windows.h&gt;</code>, <code>const char title[]</code> and <code>SetConsoleTitleA(title);</code> name "
           "the console window, and <code>return cout.good() ? 0 : 1;</code> tells Windows whether the printing "
           "worked: 0 if it did, 1 if not.</p>"
           f"{code_box(sources[QUESTIONS[0]])}</div>"]
    for n, name in enumerate(QUESTIONS, 1):
        change = ""
        if name == FOLLOW_UP:
            change = f"{told['prose']}{code_box(sources[name])}{_after_each_call(runs[name])}"
        elif n > 1:
            rows = "".join(f'<span class="ln"><span class="no">{i}</span>{esc(t)}\n</span>'
                           for i, t in changed_lines(name, sources))
            change = ("<p>The program with these lines changed (the lesson page runs it: no need to build it):</p>"
                      f'<pre class="code">{rows}</pre>')
        # The prediction on a page of its own; what the run answers on the next, to turn to after it.
        out.append(f'<div class="q" data-edit="{name}">{NAME_LINE}<h2>{esc(heading(n, told["titles"]))}</h2>{change}'
                   f"<p><strong>{question_text(runs, name)}</strong></p>{blanks(answer_lines(runs, name))}"
                   '<p>Why?</p><div class="room"></div><p class="yours"></p>'
                   "<p>Then turn the page and step through the run on the lesson page.</p></div>"
                   + _run_page(n, runs, sources, name, retries[name]))
    out.append(f'<div class="q-extension">{NAME_LINE}<h2>Optional, an extension: memory addresses</h2>'
               "<p>In Question 1's run on the page, with Show memory addresses ticked.</p>"
               f'<ol class="during">{_record_item(_address_question(runs))}</ol></div>')
    return "\n".join(out)


def _beliefs(name, runs, sources):
    """Each wrong guess that another program prints, in one sentence: the belief behind it, and, where that
    program is one line away (its declaration with it), the line."""
    rows = []
    for key, others in nearest(name, runs, sources).items():
        why, change = belief(runs, name, others[0], sources)
        # A later question's program stays unnamed: its line is that question's answer.
        near = len(changed_lines(others[0], sources, name)) <= 2 and not later(name, others[0])
        line = f": that is what it prints with {change}" if near else ""
        rows.append(f"<li>{esc(key.replace(' ', ', '))}: {why}{line}.</li>")
    return f'<p>Other guesses, and the belief behind each:</p><ul class="beliefs">{"".join(rows)}</ul>' if rows else ""


def _which_call(run):
    """The drawn step's place: its function and line, and, for a function called more than once, which call."""
    steps, deep = run["steps"], _deepest(run)
    fn = steps[deep]["frames"][-1]["function"]
    mine = [i for i, at in calls(run) if steps[at]["frames"][-1]["function"] == fn]
    said = f"In {esc(fn)} at line {steps[deep]['line']}"
    if len(mine) < 2:
        return said
    k = max(j for j, i in enumerate(mine) if i < deep)
    nth = ["first", "second", "third"][k] if k < 3 else f"call {k + 1}"
    return f"{said}, in the {nth} call of {esc(fn)} (from line {steps[mine[k]]['line']})"


def _capital(note, source):
    """A note with a capital, but for one that starts with a name of the program: x stays x."""
    first = re.match(r"[A-Za-z_]\w*", note)
    if first and re.search(rf"\b{first.group()}\b", source):
        return note
    return note[:1].upper() + note[1:]


def _key_note(q, source):
    """A question's answers, as the key's item says them."""
    return _capital("; ".join(p["key"] for p in q["parts"]), source)


def _second_guesses(retries):
    """The key's answers to the one more guess a wrong guess gets."""
    if not retries:
        return ""
    rows = "".join(f"<li>{r['right'].removeprefix('Right: ')}</li>" for r in retries)
    return f'<p>One more guess, after a wrong one:</p><ul class="beliefs">{rows}</ul>'


def render_key(runs, sources, told, retries):
    """The answer key: each answer's output, ANSWERS.md's reason, and the frames."""
    out = []
    for n, name in enumerate(QUESTIONS, 1):
        run, answer = runs[name], told["answers"][n]
        notes = [_key_note(q, sources[name]) if (q := _one_for_all(asked)) else _guess_note(asked, sources[name])
                 for _, asked in asked_on_paper(runs, sources, name)]
        notes += [_capital(note, sources[name]) for _, note in _later_rows(run)]
        deep, last = run["steps"][_deepest(run)], run["steps"][-1]
        out.append(
            f'<section class="key-answer" data-answer="{n}" data-edit="{name}">'
            f'<h3>Answer {n}: {esc(answer["title"])}</h3><p>{edit_text(name, sources)}</p>'
            f'<pre class="output">{esc(run["output"])}</pre>'
            f'<div class="reason">{answer["reason"]}</div>{_beliefs(name, runs, sources)}'
            f'<p>While it runs:</p><ol class="during">{"".join(f"<li>{t}.</li>" for t in notes)}</ol>'
            f"{_second_guesses(retries[name])}"
            f'<div class="pics"><figure><figcaption>{_which_call(run)}, just before it returns:</figcaption>'
            f'{frames(deep)}</figure>'
            f"<figure><figcaption>Back in {esc(last['frames'][-1]['function'])} at line {last['line']}, at the "
            f"end:</figcaption>{frames(last)}</figure></div></section>")
    # The frames' addresses come last, with the lesson's other optional parts.
    note = _key_note(_address_question(runs), sources[QUESTIONS[0]])
    return "\n".join(out + [f'<section class="q-extension"><h3>Optional, an extension: memory addresses</h3>'
                             f"{ADDRESSES}<p>In Question 1's run:</p>"
                             f'<ol class="during"><li>{note}.</li></ol></section>'])
