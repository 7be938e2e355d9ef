"""The printed sheets: the worksheet, with room to write and to draw, and the answer key."""

from asking import blanks, question_text, questions, verdicts
from catalog import FOLLOW_UP, QUESTIONS, heading
from markup import esc
from recording import answer_lines
from source import changed_lines, code_box, edit_text
from telling import ADDRESSES, frames


def _choices(part):
    return " ".join(f'<span class="choice">☐ {c}</span>' for c in part["choices"])


def render_worksheet(runs, sources, told):
    """The printed worksheet: the code, each question with room to write and to draw."""
    out = [f'<div class="program"><h2>The program</h2>{code_box(sources[QUESTIONS[0]])}</div>']
    for n, name in enumerate(QUESTIONS, 1):
        run = runs[name]
        change = ""
        if name == FOLLOW_UP:
            change = f"{told['prose']}{code_box(sources[name])}"
        elif n > 1:
            rows = "".join(f'<span class="ln"><span class="no">{i}</span>{esc(t)}\n</span>'
                           for i, t in changed_lines(name, sources))
            change = f'<p>Change the program like this, then answer again.</p><pre class="code">{rows}</pre>'
        during = []
        for q in questions(run, pointer=n == 1):
            parts = "".join(f"<p>{p['label']}{'' if p['label'].endswith('?') else ':'} "
                            + (_choices(p) if "choices" in p else "________") + "</p>" for p in q["parts"])
            during.append(f"<li><p>{q['prompt']}</p>{parts}</li>")
        # The prediction on a page of its own; what the run answers on the next, to turn to after it.
        out.append(f'<div class="q" data-edit="{name}"><h2>{esc(heading(n, told["titles"]))}</h2>{change}'
                   f"<p><strong>{question_text(runs, name)}</strong></p>{blanks(answer_lines(runs, name))}"
                   '<p>Why?</p><div class="room"></div><p class="yours"></p>'
                   "<p>Then turn the page, run the program, and answer as it runs.</p></div>"
                   f'<div class="q-run"><h2>Question {n}, as it runs</h2>'
                   f'<p>Before each line below runs, answer, then step on to see.</p><ol class="during">'
                   f'{"".join(during)}</ol>'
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


def _beliefs(name, runs, sources):
    """Each wrong guess that another program prints, and the belief behind it, as the page says it."""
    said, _ = verdicts(name, runs, sources)
    rows = [f"<li>{esc(key.replace(' ', ', '))}: {v['line']}</li>" for key, v in said.items() if not v["right"]]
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
