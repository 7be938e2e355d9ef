"""The printed sheets: the worksheet, with room to write and to draw, and the answer key."""

from asking import belief, blanks, nearest, question_text, questions
from catalog import FOLLOW_UP, QUESTIONS, heading
from markup import code_span, esc, joined
from recording import answer_lines, calls, is_int
from source import changed_lines, code_box, edit_text
from telling import ADDRESSES, frames


# The one question whose frames the lesson plan (TEACHING.md) has drawn on paper.
DRAWN = QUESTIONS[1]


def _deepest(run):
    """The last step with the most frames: just before the last call returns."""
    steps = run["steps"]
    most = max(len(s["frames"]) for s in steps)
    return max(i for i, s in enumerate(steps) if len(s["frames"]) == most)


def _record(part):
    """One part of a question asked during the run, as a line of the student's record: the prediction
    (a tick, or a number) and what the run showed."""
    label = f"{part['label']}{'' if part['label'].endswith('?') else ':'}"
    if "choices" in part:
        ticks = " ".join(f'<span class="choice">☐ {c}</span>' for c in part["choices"])
        return f'<p>{label} {ticks}</p><p class="saw">The run showed: ____________________</p>'
    return f'<p>{label} I predicted ________ The run showed ________</p>'


def _drawing(run):
    """Room to draw the frames at the step before the last call returns, named by its line."""
    step = run["steps"][_deepest(run)]
    fn = step["frames"][-1]["function"]
    return (f"<p>Before the run reaches line {step['line']} ({code_span(step['code'])}, the last step before {fn} "
            "returns), draw the frames as you expect them there: a box for each int, with each name it has and its "
            "value. Then step on, and mark in another colour what the screen shows otherwise.</p>"
            f'<div class="draw"><div class="blank-frame">main\'s frame</div>'
            f'<div class="blank-frame">{esc(fn)}\'s frame</div></div>')


def _after_each_call(run):
    """Room for what main's ints hold after each call from main, one call at a time."""
    steps, outer = run["steps"], run["steps"][0]["frames"][0]
    names = joined(f"{outer['function']}'s {v['name']}" for v in outer["variables"] if is_int(v))
    rows = "".join(f"<li>After line {steps[i]['line']} ({code_span(steps[i]['code'])}), {names} is ________</li>"
                   for i, _ in calls(run) if len(steps[i]["frames"]) == 1)
    return f'<p>Follow it one call at a time:</p><ul class="each-call">{rows}</ul>' if rows else ""


def _run_page(n, run, name):
    """What the run asks on the way, as a record to fill in while stepping through lesson.html."""
    items = "".join(f"<li><p>{q['prompt']}</p>{''.join(_record(p) for p in q['parts'])}</li>"
                    for q in questions(run, pointer=n == 1))
    return (f'<div class="q-run"><h2>Question {n}, as it runs: your record</h2>'
            "<p>lesson.html asks these on the way. Tick or write your prediction before you click Check; "
            "then write what the run showed, or ✓ where it is what you predicted.</p>"
            f'<ol class="during">{items}</ol>{_drawing(run) if name == DRAWN else ""}</div>')


def render_worksheet(runs, sources, told):
    """The printed worksheet: the code, each question's guess on a page, then its record of the run."""
    out = [f'<div class="program"><h2>The program</h2>{code_box(sources[QUESTIONS[0]])}</div>']
    for n, name in enumerate(QUESTIONS, 1):
        change = ""
        if name == FOLLOW_UP:
            change = f"{told['prose']}{code_box(sources[name])}{_after_each_call(runs[name])}"
        elif n > 1:
            rows = "".join(f'<span class="ln"><span class="no">{i}</span>{esc(t)}\n</span>'
                           for i, t in changed_lines(name, sources))
            change = ("<p>The program with these lines changed (lesson.html runs it: no need to build it):</p>"
                      f'<pre class="code">{rows}</pre>')
        # The prediction on a page of its own; what the run answers on the next, to turn to after it.
        out.append(f'<div class="q" data-edit="{name}"><h2>{esc(heading(n, told["titles"]))}</h2>{change}'
                   f"<p><strong>{question_text(runs, name)}</strong></p>{blanks(answer_lines(runs, name))}"
                   '<p>Why?</p><div class="room"></div><p class="yours"></p>'
                   "<p>Then turn the page and step through the run in lesson.html.</p></div>"
                   + _run_page(n, runs[name], name))
    return "\n".join(out)


def _beliefs(name, runs, sources):
    """Each wrong guess that another program prints, in one sentence: the belief behind it, and, where that
    program is one line away (its declaration with it), the line."""
    rows = []
    for key, others in nearest(name, runs, sources).items():
        why, change = belief(runs, name, others[0], sources)
        line = f": that is what it prints with {change}" if len(changed_lines(others[0], sources, name)) <= 2 else ""
        rows.append(f"<li>{esc(key.replace(' ', ', '))}: {why}{line}.</li>")
    return f'<p>Other guesses, and the belief behind each:</p><ul class="beliefs">{"".join(rows)}</ul>' if rows else ""


def render_key(runs, sources, told):
    """The answer key: each answer's output, ANSWERS.md's reason, and the frames."""
    out = [ADDRESSES]
    for n, name in enumerate(QUESTIONS, 1):
        run, answer = runs[name], told["answers"][n]
        notes = ["; ".join(p["key"] for p in q["parts"]) for q in questions(run, pointer=n == 1)]
        deep, last = run["steps"][_deepest(run)], run["steps"][-1]
        out.append(
            f'<section class="key-answer" data-answer="{n}" data-edit="{name}">'
            f'<h3>Answer {n}: {esc(answer["title"])}</h3><p>{edit_text(name, sources)}</p>'
            f'<pre class="output">{esc(run["output"])}</pre>'
            f'<div class="reason">{answer["reason"]}</div>{_beliefs(name, runs, sources)}'
            f'<p>While it runs:</p><ol class="during">{"".join(f"<li>{t}.</li>" for t in notes)}</ol>'
            f'<div class="pics"><figure><figcaption>In {esc(deep["frames"][-1]["function"])} at line '
            f'{deep["line"]}, just before it returns:</figcaption>{frames(deep)}</figure>'
            f"<figure><figcaption>Back in {esc(last['frames'][-1]['function'])} at line {last['line']}, at the "
            f"end:</figcaption>{frames(last)}</figure></div></section>")
    return "\n".join(out)
