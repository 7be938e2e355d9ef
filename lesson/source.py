"""A program's source as the page shows it: its numbered lines, the lines its edit changed, and the
edit in words, by difflib between the program and the one it is an edit of."""

import difflib

from catalog import QUESTIONS, base_of
from markup import code_span, esc, joined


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


def change_text(name, sources, base):
    codes = list(dict.fromkeys(text.strip().rstrip(";{").rstrip() for _, text in changed_lines(name, sources, base)))
    return joined(code_span(c) for c in codes)


def code_lines(source, edited=()):
    """The source's lines, numbered, the edited ones marked: what the page's code box holds."""
    rows = []
    for i, line in enumerate(source.splitlines(), 1):
        cls = "ln edited" if i in edited else "ln"
        rows.append(f'<span class="{cls}" data-line="{i}"><span class="no">{i}</span>'
                    f'<span class="src">{esc(line)}</span>\n</span>')
    return "".join(rows)


def code_box(source, edited=()):
    return f'<pre class="code">{code_lines(source, edited)}</pre>'


def edit_text(name, sources):
    """The edit as a student makes it, by the lines of its base program: which to change, delete or add."""
    base = base_of(name)
    if base == name:
        return "As main.cpp comes." if name == QUESTIONS[0] else "A program of its own."
    edits, old, new = _edits(name, sources, base)

    def codes(lines):
        return joined(code_span(line.strip()) for line in lines)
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
