"""lesson.html in headless Chromium (headless.py) and printed: check_page() returns the problems seen.

Everything expected comes from the recording (steps.json), the programs' sources, README.md and ANSWERS.md,
through lesson/'s modules: no name of main.cpp is written here. Each check yields its problems."""

import concurrent.futures
import functools
import json
import os
import re
import shutil
import tempfile
import time
import urllib.parse
from pathlib import Path
from types import SimpleNamespace

import asking
import catalog
import markup
import recording
import source
import telling
from headless import Browser, flat
from page import INT_MAX, INT_MIN, TEXT, second_guesses

SIZES = [(1366, 625), (390, 844)]  # a 1366x768 laptop's browser window, a phone
ZOOMED = (320, 256)  # a 1280x1024 window at 400% zoom
FIRST = catalog.QUESTIONS[0]  # Question 1: main.cpp as it comes
SECOND = catalog.QUESTIONS[1]  # Question 2's program: any but the one as shipped
# URL fragments a student may type or a link may carry, and the state each must open (None: any that is one).
FRAGMENTS = {
    **dict.fromkeys(["#constructor", "#__proto__", "#toString/2", f"#{SECOND.upper()}", "#answers/3", "#nonsense",
                     f"#{SECOND}//2", "#%E0%A4%A"]),
    # A step that is not one opens the program's question.
    **{f"#{SECOND}/{step}": f"#{SECOND}" for step in ("abc", "-1", "0", "1.5")},
    f"#{SECOND}/%": f"#{SECOND}", "#app": "", "#code-box": "", f"#{SECOND.title()}/03": f"#{SECOND}/3",
    f"#{SECOND}/03": f"#{SECOND}/3", f"#{SECOND}/7#answers": "#answers",
}
# Numbers as a student may type them, in other scripts' digits, full width, with U+2212 as the minus.
TYPED = {"\u0662\u0660\u0660": 200, "\uff12\uff10\uff10": 200, "\u2212200": -200}
BELIEF = "the same names are the same variables"


def lesson_facts(t):
    """What the page must show: the recording, the programs' sources, README.md and ANSWERS.md."""
    sources = {name: t.recorded_source(name) for name in catalog.NAMES}
    told = catalog.read_readme(os.path.join(t.source, "README.md"))
    reasons = {name: told["answers"][n]["reason"] for n, name in enumerate(catalog.QUESTIONS, 1)}
    return SimpleNamespace(
        runs=t.runs, sources=sources, told=told, answer_pattern=t.answer_pattern, reasons=reasons,
        said={name: [flat(markup.plain(s)) for s in telling.sentences(t.runs[name])] for name in catalog.QUESTIONS},
        verdicts={name: asking.verdicts(name, t.runs, sources, reasons[name]) for name in catalog.QUESTIONS},
        nearest={name: asking.nearest(name, t.runs, sources) for name in catalog.QUESTIONS})


def check_page(t, page):
    """Problems seen when Chromium opens the page, copied into a folder of an odd name."""
    facts = lesson_facts(t)
    with tempfile.TemporaryDirectory(prefix="lesson-check-", ignore_cleanup_errors=True) as tmp:
        target = Path(tmp, "Klasse 9b [Gruppe 2] é", "lesson.html")
        target.parent.mkdir()
        shutil.copyfile(page, target)
        sight = [functools.partial(steps_in_sight, size=size) for size in SIZES]
        # Browsers at once, each a new profile: with script or not, the addresses shown or not (as the page
        # opens); in each, at the end, what it fetched and logged.
        groups = [(False, False, [no_script]),
                  (True, True, [guess_first, guess_wrong, guess_same_words, parting, guess_kept, guess_bad_number,
                                sight[0], key_printed, worksheet_printed]),
                  (True, True, [sight[1], addresses_and_ends, fragments, held_arrow, kept_and_typed]),
                  (True, True, [guessed_to_the_end]),
                  (True, False, [addresses_off, parting, *sight])]
        with concurrent.futures.ThreadPoolExecutor(len(groups)) as pool:
            found = [pool.submit(_in_browser, target.as_uri(), tmp, t, script, addresses, checks + [fetched], facts)
                     for script, addresses, checks in groups]
            problems = [p for done in found for p in done.result()]
    # Each load of the page says the same again: once is enough.
    return list(dict.fromkeys(problems))


def _in_browser(url, tmp, t, script, addresses, checks, facts):
    """The problems that checks see, one after another, in a browser of their own."""
    with Browser(url, tmp, t, script, addresses) as b:
        return [p for check in checks for p in check(b, facts)]


# ---------------------------------------------------------------- what the recording says the page shows

def _call_code(run):
    """The code of the run's first call."""
    return run["steps"][recording.calls(run)[0][0]]["code"]


def _before(run, q):
    """What a question is asked before: "call" (the step it answers has one frame more), "store" (a line that
    stores through a name, in the same frame), or None."""
    before, after = run["steps"][q["at"] - 1], run["steps"][q["at"]]
    if len(after["frames"]) > len(before["frames"]):
        return "call"
    return "store" if asking.STORE.match(before["code"]) and len(before["frames"]) == len(after["frames"]) else None


def _by_value(facts):
    """The program of Question 1's family whose first call takes every parameter by value."""
    runs = facts.runs
    return next((name for name in catalog.QUESTIONS if name in catalog.family(FIRST) and recording.calls(runs[name])
                 and all(recording.is_box(v) for v in runs[name]["steps"][recording.calls(runs[name])[0][1]]
                         ["frames"][-1]["variables"] if v["parameter"])), None)


def _asked(facts, name, guess, addresses=True):
    """The questions a guessed run asks, in order: its own (Question 1's with the pointer's, while the addresses
    show), and the guess's in place of the run's own at its step, but for the address question, asked after it."""
    extra = asking.guess_question(name, recording.guess_key(guess), facts.runs, facts.sources)
    asked = [q for q in asking.questions(facts.runs[name], pointer=name == FIRST and addresses)
             if not extra or q["at"] != extra["at"] or q.get("hides")]
    return sorted(([extra] if extra else []) + asked, key=lambda q: q["at"])


def _belief_guess(facts, name):
    """What the belief that differs least from the question's program prints; the right guess if none."""
    near = [others[0] for others in facts.nearest[name].values()]
    near = min(near, key=lambda o: len(source.changed_lines(o, facts.sources, name)), default=name)
    return recording.ends(facts.runs, name, near)


def _unprinted(facts, name):
    """A guess that no program of the question's family prints."""
    printers = {recording.ends(facts.runs, name, o) for o in catalog.family(name)}
    guess = tuple(range(1, len(recording.guess_lines(facts.runs, name)) + 1))
    while guess in printers:
        guess = tuple(g + 1 for g in guess)
    return guess


def _drawn(step, gone=False, hidden=False, addresses=True):
    """Each frame of a step as the page draws it: label, boxes [name, value, references to it, address] and
    references [name, address]. Addresses show, when shown at all, while a function is called, unless hidden (the
    address question is still to be answered), and then no reference's name shows beside its int."""
    out = []
    for frame in step["frames"]:
        boxes, refs = [], []
        for var in frame["variables"]:
            at = recording.address_of(var) if len(step["frames"]) > 1 and addresses and not hidden else None
            if not recording.is_box(var):
                refs.append([var["name"], at])
                continue
            # A pointer's box shows the variable it points to.
            target = "points_to" in var and var["value"] is not None and recording.owner(step, var["points_to"])
            names = [] if hidden else sorted(v["name"] for f in step["frames"] for v in f["variables"]
                                             if v.get("refers_to") == var["address"])
            boxes.append([var["name"], f"→ {target}" if target else recording.shown_value(var), names, at])
        out.append({"label": f"{frame['function']}'s frame" + (", gone: it has returned" if gone else ""),
                    "boxes": boxes, "refs": refs})
    return out


def _frames(now, gone=False):
    """The frames the page shows (or the faded ones), as _drawn() has them."""
    return [{k: f[k] for k in ("label", "boxes", "refs")} for f in now["frames"] if f["gone"] == gone]


def _while_addresses_asked(now):
    """While the address question is open: no frame shows an address or a reference's name beside its int, and
    neither the frames nor the live text say "same address" or "another name"."""
    shown = [at for f in now["frames"] for box in f["boxes"] + f["refs"] for at in box[-1:] if at]
    shown += [f"also {name}" for f in now["frames"] for box in f["boxes"] for name in box[2]]
    said = [w for w in ("same address", "another name") if w in now["framesText"] + now["live"]]
    if shown or said:
        return [f"while the address question is open, the page shows {shown}, or says {said}: "
                f"{flat(now['framesText'] + ' ' + now['live'])!r}"]
    return []


def _your_guess(guess):
    """How the verdict on a guess starts during the run, before its end."""
    return "Your guess: " + ", ".join(str(g) for g in guess) + "."


def _guess_shown(now, guess):
    """Whether the page shows the guess as it does during the run, with no verdict on it yet."""
    return flat(now["verdict"]).startswith(_your_guess(guess)) and now["right"] is None


def _bare(text):
    """Text without blanks: pdftotext and innerText part words where the markup does."""
    return re.sub(r"\s+", "", text or "")


def _says(text, verdict):
    """Whether text is a verdict of asking.verdicts(), but for blanks."""
    return _bare(text) == _bare(markup.plain(verdict["line"] + " " + verdict["more"]))


def _onward(facts, name):
    """The link at a run's last step: to the next question, or to the key."""
    n = catalog.QUESTIONS.index(name) + 2
    return f"Next: {catalog.heading(n, facts.told['titles'])}" if n <= len(catalog.QUESTIONS) \
        else "Next: the answer key"


def _sentences(text):
    return len(re.findall(r"[.!?](?=\s|$)", text))


def _guessed(b, name, guess, step=None):
    """What the page shows once a guess is typed at a question and its run opens; with step, at that step."""
    b.go("#" + name)
    b.guess(*guess)
    now = b.until(lambda s: s["run"])
    return b.visit([f"#{name}/{step}"])[0] if step else now


def _ask(b, name, at):
    """The Right arrow at the step of a question (at): the question asked, or the step after it."""
    b.visit([f"#{name}/{at}"])
    b.press("ArrowRight")
    return b.until(lambda s: s["asking"] or s["step"] == at + 1)


# ---------------------------------------------------------------- what the page shows, against it

def _step_problems(facts, name, i, now, hidden=False, addresses=True):
    """How the page at a run's step i (from 1) differs from the recording; without addresses, with no address
    and no note on them."""
    run = facts.runs[name]
    step, prev = run["steps"][i - 1], run["steps"][i - 2] if i > 1 else None
    if not now["run"]:
        return ["the run is not shown"]
    diffs = []
    if now["step"] != i or now["at"] != i:
        diffs.append(f"the address is {now['hash']!r} and the live text says step {now['at']}, not step {i}")
    if now["line"] != step["line"]:
        diffs.append(f"line {now['line']} is marked (aria-current), steps.json has {step['line']}")
    want = _drawn(step, hidden=hidden, addresses=addresses)
    if _frames(now) != want:
        diffs.append(f"the frames shown are {_frames(now)}, steps.json has {want}")
    if not addresses and (now["addrNote"] or re.search(r"0x[0-9a-f]|&\w", now["framesText"])):
        diffs.append(f"with the addresses not shown, the frames say {flat(now['framesText'])!r}, or the note on "
                     "addresses shows")
    # Just after a return, the returned frame, faded, as it was at its last step.
    gone = _drawn(prev, gone=True, addresses=addresses)[len(step["frames"]):] if prev else []
    if _frames(now, gone=True) != gone:
        diffs.append(f"the faded frames are {_frames(now, gone=True)}, not the returned {gone}")
    if now["output"] != step["output"]:
        diffs.append(f"the output shows {now['output']!r}, steps.json has {step['output']!r}")
    said = flat(markup.plain(telling.sentence(run, i - 1, hidden=True))) if hidden else facts.said[name][i - 1]
    live = flat(now["live"])
    if now["livePolite"] != "polite" or live != said:
        diffs.append(f"the live text is {live!r}, lesson.py says {said!r}")
    # Which line runs next, and what the one before did: by its code, or (to a screen reader) as "line N".
    nxt = any(f"Next to run: {named}" in live for named in (step["code"], f"line {step['line']}"))
    if not nxt or prev and not any(f"{named}{did}" in live for named in (prev["code"], f"line {prev['line']}")
                                   for did in (" ran", " called")):
        diffs.append(f"the live text does not say that {step['code']} runs next"
                     + (f" and {prev['code']} has just run" if prev else "") + f": {live!r}")
    ending = flat(markup.plain(telling.ending(run)))
    if i == len(run["steps"]) and ending and ending not in live:
        diffs.append(f"the last step says {live!r}, not {ending!r}")
    return diffs


def _out_of_sight(now):
    """What a student cannot see without scrolling: the current line, Next, the question, the frames."""
    if not now["run"]:
        return ["the run is not shown"]
    # Checked where the runs part, the question's feedback shows the other run's frames under this run's, at the
    # step after it: the code's line and Next may be above.
    sides = now["checked"] and now["kind"] == "parting"
    out = [f"{what} is out of sight" for what, key in (("the current line", "lineInSight"), ("Next", "nextInSight"),
                                                        ("the question", "askInSight"))
           if not now[key] and not (sides and key != "askInSight")]
    if now["wide"]:
        out.append("the page is wider than the window")
    frames = [f for f in now["frames"] if not f["gone"]]
    seen = [f["inSight"] for f in frames]
    # Every frame, and while a question is asked (once checked, the run's own beside the feedback) on a phone too;
    # else on a phone, a frame.
    wanted = seen if not now["narrow"] or now["asking"] else [any(seen)]
    if not (seen and all(wanted)):
        width, height = now["view"]
        boxes = "; ".join(f"{f['label']} {','.join(map(str, f['box'][:2]))} to {','.join(map(str, f['box'][2:]))}"
                          for f in frames)
        out.append(f"a frame is out of sight ({', '.join(f['label'] for f in frames)}: {seen}); the window is 0,0 "
                   f"to {width},{height}, scrolled {now['scrolled']} down; {boxes}")
    return out


# ---------------------------------------------------------------- the guess and its verdict

def no_script(b, facts):
    """Without JavaScript: the questions on screen, each run folded; printed, the worksheet."""
    b.go()
    if facts.answer_pattern.search(b.text()):
        yield "lesson.html without JavaScript: an answer line with a number is on screen before any run is opened"
    for name in catalog.QUESTIONS:
        folded = b.find(f'section[id="{name}"] details')
        shown = flat(folded[0].get_attribute("textContent")) if folded else ""
        missing = [i for i, s in enumerate(facts.said[name], 1) if s not in shown]
        if not folded or folded[0].get_attribute("open") is not None or missing:
            yield (f"lesson.html without JavaScript: {name}'s run is not folded, or its steps {missing[:1]} are not "
                   "told as steps.json has them")
    yield from _worksheet(b, facts, " without JavaScript")


def guess_first(b, facts):
    """The guess asked first, its boxes on a phone's first screen, no answer shown before it."""
    b.size(*SIZES[1])
    b.go()
    if not b.js("return [...document.querySelectorAll('#guess input')].every((e) => "
                "e.getBoundingClientRect().bottom <= innerHeight)"):
        yield f"lesson.html at {SIZES[1][0]}x{SIZES[1][1]}: the guess's boxes are not on the first screen"
    b.size(*SIZES[0])
    for address in ("", "#" + FIRST):
        b.go(address)
        button = b.find("#guess button[type=submit]")
        if facts.answer_pattern.search(b.text()) or not button or button[0].is_enabled():
            yield (f"lesson.html{address}: an answer line with a number is on screen before any guess, or the guess "
                   "button is not disabled while the guess is empty")


def guess_wrong(b, facts):
    """A guess no program prints is called wrong at the run's end; End stops at each question not yet answered,
    then at the last step, focusing the link onward."""
    n, guess = len(facts.runs[FIRST]["steps"]), _unprinted(facts, FIRST)
    now = _guessed(b, FIRST, guess)
    if not _guess_shown(now, guess):
        yield (f"lesson.html#{FIRST}: before the run's end, the guess {guess} is met with {now['right']} "
               f"{now['verdict']!r}, not {_your_guess(guess)!r}")
    stops, asked = [], _asked(facts, FIRST, guess)
    for _ in asked + [None]:
        b.press("End")
        now = b.until(lambda s: s["asking"] or s["step"] == n)
        if now["asking"]:
            stops.append(now["hash"])
            if now["right"] is not None:
                yield f"lesson.html{now['hash']}: the verdict on the guess shows before the run's end"
            b.click("#ask-skip")
    if stops != [f"#{FIRST}/{q['at']}" for q in asked]:
        yield f"lesson.html: End stops at {stops}, not at each question not yet answered"
    now = b.until(lambda s: s["right"] is not None)
    want = _onward(facts, FIRST)
    shown = all(line in now["output"].splitlines() for line in recording.answer_lines(facts.runs, FIRST))
    if now["hash"] != f"#{FIRST}/{n}" or now["focus"] != want or not shown:
        yield (f"lesson.html: End does not reach the last step, show its output and focus {want!r} (at "
               f"{now['hash']}, focused {now['focus']!r})")
    yield from _verdict_problems(facts, FIRST, guess, now)


def guess_same_words(b, facts):
    """Question 1's right guess and what it prints by value get the same words but for the numbers before the
    run's output: the guess said back, the first question, and the feedback on its right answer, which neither
    draws nor names Question 2's program; after it the page is at a later step."""
    seen = {}
    code = _bare(markup.plain(source.change_text(_by_value(facts), facts.sources, FIRST)))
    for guess in (recording.ends(facts.runs, FIRST), recording.ends(facts.runs, _by_value(facts))):
        said = [_guessed(b, FIRST, guess)["verdict"]]
        b.press("End")
        now = b.until(lambda s: s["asking"])
        q = next(q for q in _asked(facts, FIRST, guess) if q["at"] == now["step"])
        said += [now["prompt"], " | ".join(now["labels"].values())]
        for k, part in enumerate(q["parts"]):
            b.click(f"#ask-{k}-{part['right']}")
        b.click("#ask-check")
        after = b.until(lambda s: s["checked"])
        # The other run is a later question's: neither guess gets its frames or its code.
        drawn = b.js("return [...document.querySelectorAll('#ask .sides')].map((e) => e.innerText).join(' ')")
        if drawn or code in _bare(after["askSaid"]):
            yield (f"lesson.html#{FIRST}: after the guess {guess}, Question 2's program (its answer) is drawn or "
                   f"named in the feedback: {flat(after['askSaid'])[:160]!r}")
        said.append(flat(after["askSaid"]).replace(flat(drawn), "") if drawn else after["askSaid"])
        seen[guess] = [re.sub(r"-?\d+", "N", flat(t)) for t in said]
        if after["step"] <= now["step"]:
            yield (f"lesson.html#{FIRST}: after Check on the question at step {now['step']}, the page is at step "
                   f"{after['step']}, not a later one")
    (right, words), (wrong, other) = seen.items()
    if words != other:
        diff = next((a, b) for a, b in zip(words, other) if a != b)
        printers = facts.nearest[FIRST].get(recording.guess_key(wrong), [])
        yield (f"lesson.html#{FIRST}: the guesses {right} and {wrong} are not met with the same words but for the "
               f"numbers before the run's output: {diff[0]!r} and {diff[1]!r}. A wrong guess's first question is "
               f"where the run parts from the programs nearest to it (in changed lines) that print the guess: "
               f"{', '.join(printers) or 'none'} for {wrong}")


def parting(b, facts):
    """The question where the run parts from a wrong guess's. Skipped, it moves to the step after it, showing the
    other run's frames and code if that is an earlier question's (Question 2's guess by reference), else neither
    (Question 1's by value, Question 2's program). Checked wrongly (Question 2's guessed as its nearest belief),
    it draws the other run's frames; this run's frames, the feedback and Continue, with the focus, in sight, on a
    laptop and a phone."""
    # How it is left, the question, the program the guess is another's (None: the nearest belief's), the window,
    # and whether the other run shows.
    partings = [("skipped", SECOND, FIRST, SIZES[0], True), ("skipped", FIRST, _by_value(facts), SIZES[0], False)]
    partings += [("checked wrongly", SECOND, None, size, True) for size in SIZES]
    for how, name, other, size, shown in partings:
        guess = recording.ends(facts.runs, name, other) if other else _belief_guess(facts, name)
        q = asking.guess_question(name, recording.guess_key(guess), facts.runs, facts.sources)
        b.size(*size)
        _guessed(b, name, guess)
        _ask(b, name, q["at"])
        if how == "skipped":
            b.click("#ask-skip")
        else:
            part = q["parts"][0]
            b.click(f"#ask-0-{(part['right'] + 1) % len(part['choices'])}")
            b.click("#ask-check")
        now = b.until(lambda s: s["checked"])
        sides, frames = b.js("return ['#ask .sides', '#ask .sides .frame'].map((s) => "
                             "document.querySelectorAll(s).length)")
        if how == "checked wrongly":
            yield from [f"lesson.html#{name}/{now['step']} at {size[0]}x{size[1]}, {how}: {p}"
                        for p in ([] if frames else ["the other run's frames are not drawn"]) + _out_of_sight(now)]
            continue
        code = _bare(markup.plain(source.change_text(other, facts.sources, name)))
        if now["step"] != q["at"] + 1 or (code in _bare(now["askSaid"])) != shown or bool(sides) != shown:
            yield (f"lesson.html#{name}/{q['at']}: {how}, the question where the runs part leaves the page at step "
                   f"{now['step']} ({[f['label'] for f in now['frames']]}) with {now['askSaid'][:120]!r}, not at the "
                   f"step after it {'with' if shown else 'without'} the frames of the run with {code}")


def guess_kept(b, facts):
    """The right guess, with signs and blanks, is taken; the state is kept while the page is open, and over a
    reload; at the run's end the guess is called right."""
    n, right = len(facts.runs[SECOND]["steps"]), recording.ends(facts.runs, SECOND)
    typed = [f"+{value}" if k == 0 else f" {value} " for k, value in enumerate(right)]
    _guessed(b, SECOND, typed)
    b.press("ArrowRight")
    b.press("ArrowRight")
    b.until(lambda s: s["step"] == 3)
    b.find(f'nav a[href="#{FIRST}"]')[0].click()
    b.until(lambda s: s["hash"].startswith(f"#{FIRST}") or not s["hash"])
    b.find(f'nav a[href="#{SECOND}"]')[0].click()
    back = b.until(lambda s: s["step"] == 3)
    if back["hash"] != f"#{SECOND}/3" or not _guess_shown(back, right):
        yield (f"lesson.html#{SECOND}: the guess {typed} is not kept: back at Question 2 the page is at "
               f"{back['hash']} with {back['verdict']!r}, not at step 3 with {_your_guess(right)!r}")
    # After a reload, End still stops at the first question; the guess is kept to the run's end.
    b.driver.refresh()
    b.press("End")
    now = b.until(lambda s: s["asking"])
    if now["hash"] != f"#{SECOND}/{_asked(facts, SECOND, right)[0]['at']}" or not now["asking"] \
            or not flat(now["verdict"]).startswith(_your_guess(right)):
        yield (f"lesson.html#{SECOND}/3 reloaded: the guess is lost, or End does not stop at the first question "
               f"(at {now['hash']}, {now['verdict']!r})")
    [end] = b.visit([f"#{SECOND}/{n}"])
    if end["right"] != "true":
        yield (f"lesson.html#{SECOND}/{n}: the guess {typed}, kept over a reload, is called {end['right']} at the "
               f"run's end: {end['verdict']!r}")


def guess_bad_number(b, facts):
    """A number no int holds, or no whole number, names its box, in a live region, and focuses it."""
    count = len(recording.guess_lines(facts.runs, SECOND))
    for bad, k, says in ((10 ** 20, 0, f"{INT_MIN} to {INT_MAX}"), (1.5, count - 1, "whole")):
        values = [bad if j == k else 1 for j in range(count)]
        b.go("#" + SECOND)
        b.guess(*values)
        box, hint = b.text(f'label[for="guess-{k}"]'), b.find("#guess-hint")[0]
        if (b.find("#run")[0].is_displayed() or b.driver.switch_to.active_element.get_attribute("id") != f"guess-{k}"
                or says not in hint.text or box not in hint.text or hint.get_attribute("aria-live") != "polite"):
            yield (f"lesson.html: the guess {values} does not focus and name the box after {box!r} ({says}) in a "
                   f"live region: {hint.text!r}")


def _names_belief(runs, name, other):
    """Whether a guess by another program shows the belief that the same names are the same variables: at this
    run's first call a parameter by value has the name of the caller's variable passed to it, and in the other
    run the parameter in its place is that variable."""
    mine, theirs = (runs[n]["steps"][recording.calls(runs[n])[0][1]] if recording.calls(runs[n]) else None
                    for n in (name, other))
    if not mine or not theirs:
        return False
    args = recording.call_arguments(_call_code(runs[name]), mine["frames"][-1]["function"])
    params = [v for v in mine["frames"][-1]["variables"] if v["parameter"]]
    their = [v for v in theirs["frames"][-1]["variables"] if v["parameter"]]
    caller = {v["name"]: v.get("address") for v in theirs["frames"][-2]["variables"]}
    return any(p["name"] == a and recording.is_int(p) and k < len(their) and their[k].get("refers_to") == caller.get(a)
               for k, (p, a) in enumerate(zip(params, args)))


def _verdict_problems(facts, name, guess, now, where=""):
    """The verdict at a run's last step, in sight and in a live region: the right guess called right; one that a
    misreading of the question's program prints (asking.nearest) wrong, naming the belief, then the lines by
    which those programs differ (a later question's program by its belief alone, never its code); either with
    ANSWERS.md's reason; any other guess wrong, told what this program prints."""
    said, unknown = facts.verdicts[name]
    key, text, right = recording.guess_key(guess), flat(now["verdict"]), guess == recording.ends(facts.runs, name)
    printers = [] if right else facts.nearest[name].get(key, [])
    changed = {o: {t.strip().rstrip(";{ ") for _, t in source.changed_lines(o, facts.sources, name)} for o in printers}
    codes = set().union(*(changed[o] for o in printers if not asking.later(name, o)))
    hidden = set().union(*(changed[o] for o in printers if asking.later(name, o))) - codes
    # The belief's own words: ANSWERS.md's reason, after it, may quote any line.
    belief = text.split(" Here main prints ")[0]
    missing = [c for c in codes if c not in belief] + [f"no {c} (a later question's)" for c in hidden if c in belief]
    if any(_names_belief(facts.runs, name, o) for o in printers) and BELIEF not in text:
        missing.append(f"the belief “{BELIEF}”")
    if right:
        want, starts = "“Right” and ANSWERS.md's reason", text.startswith("Right")
    elif printers:
        want = (f"the belief, then {' and '.join(sorted(missing or codes))} (the code of {', '.join(printers)}), "
                "and ANSWERS.md's reason")
        starts = text.startswith(("You thought", "You read"))
    else:
        want, starts = "what this program prints", not text.startswith(("You thought", "You read"))
    reason = not (right or printers) or _bare(markup.plain(facts.reasons[name])) in _bare(text)
    ok = (starts and not missing and reason and now["right"] == str(right).lower()
          and (key in said) == bool(right or printers) and _says(text, said.get(key, unknown))
          and now["verdictLive"] == "polite" and now["verdictInSight"])
    if not ok:
        yield (f"lesson.html#{name}/{now['step']}{where}: the guess {guess} is not met with {want}, in sight, in a "
               f"live region: {now['right']} {text!r}")


def guessed_to_the_end(b, facts):
    """Each guess at each question (none of its family prints, each its family prints, each of one more guess,
    the right one) at the run's last step: the verdict on it; after a wrong one, one more guess on the same idea,
    never about a program that prints the guess (the verdict has just named it): a wrong one is told what that
    program prints, the right one is called right. A right first guess gets none."""
    for name in catalog.QUESTIONS:
        n, right = len(facts.runs[name]["steps"]), recording.ends(facts.runs, name)
        retries = second_guesses(name, facts.runs, facts.sources)
        guesses = [_unprinted(facts, name), *(recording.ends(facts.runs, name, o) for o in catalog.family(name)),
                   *(tuple(r["answer"]) for r in retries), right]
        for guess in dict.fromkeys(g for g in guesses if None not in g):
            yield from _verdict_problems(facts, name, guess, _guessed(b, name, guess, n))
            retry = next((r for r in retries if tuple(r["answer"]) != guess), None) if guess != right else None
            shown = bool(b.find("#retry")) and b.find("#retry")[0].is_displayed()
            if shown != bool(retry):
                yield (f"lesson.html#{name}/{n}: after the guess {guess}, one more guess is "
                       f"{'' if shown else 'not '}shown")
                continue
            printed = retry["answer"] if retry else []
            for typed in ([p + 1 for p in printed], printed) if retry else ():
                boxes = b.find("#retry input")
                for box, value in zip(boxes, typed):
                    box.clear()
                    box.send_keys(str(value))
                boxes[-1].send_keys(b.Keys.ENTER)
                said = b.text("#retry-said")
                numbers = [int(x) for x in re.findall(r"-?\d+(?=”)", said)]
                if not said.startswith("Right" if list(typed) == list(printed) else "Not") or numbers != list(printed):
                    yield (f"lesson.html#{name}/{n}: after the guess {guess}, one more guess, {typed}, is met with "
                           f"{said!r}; the recording of {retry['program']} prints {printed}")


# ---------------------------------------------------------------- every step, and a guessed run's questions

def steps_in_sight(b, facts, size):
    """Every step of every run as steps.json has it, in sight, opened by its address and reached by the keys,
    each question answered in sight: rightly in the wide window, wrongly in the narrow."""
    b.size(*size)
    where, wide = f" at {size[0]}x{size[1]}{'' if b.addresses else ', no addresses'}", size == SIZES[0]
    for name in catalog.QUESTIONS:
        n, wrong = len(facts.runs[name]["steps"]), []
        b.go(f"#{name}/1")
        for i, now in enumerate(b.visit([f"#{name}/{i}" for i in range(1, n + 1)]), 1):
            wrong += [f"lesson.html#{name}/{i}{where}: {p}"
                      for p in (_step_problems(facts, name, i, now, addresses=b.addresses)[:1]
                                + _out_of_sight(now)[:1])]
        guess = recording.ends(facts.runs, name) if wide else _belief_guess(facts, name)
        wrong += _guessed_run(b, facts, name, guess, wide, where)
        yield from wrong[:3]
        if len(wrong) > 3:
            yield f"lesson.html#{name}{where}: {len(wrong) - 3} more problems"


def _guessed_run(b, facts, name, guess, right, where):
    """A guessed run, stepped by the Right arrow: each step as recorded, each question asked before the step
    that answers it and answered (rightly or not), left by Enter on Continue; the guess shown during the run,
    the verdict on it at its last step; all in sight."""
    run, asked = facts.runs[name], []  # the step of each question asked, in turn
    steps, questions = run["steps"], _asked(facts, name, guess, b.addresses)
    b.go(f"#{name}")
    count = b.guess(*guess)
    if count != len(recording.guess_lines(facts.runs, name)):
        yield (f"lesson.html#{name}: {count} inputs for the guess, not one for each of "
               f"{recording.answer_lines(facts.runs, name)}")
    now = b.until(lambda s: s["run"])
    yield from [f"lesson.html#{name}{where}, step 1 once guessed: {p}"
                for p in (_step_problems(facts, name, 1, now, addresses=b.addresses) + _out_of_sight(now))[:1]]
    if not _guess_shown(now, guess) or not now["verdictInSight"]:
        yield f"lesson.html#{name}{where}: once guessed, the page shows {now['verdict']!r}, not " \
              f"{_your_guess(guess)!r} in sight"
    for step in range(2, len(steps) + 1):
        b.press("ArrowRight")
        now = b.until(lambda s, i=step: s["asking"] or s["step"] == i)
        # Each question asked at the step before, and one more, which _question() reports.
        here = [q for q in questions if q["at"] == step - 1]
        while now["asking"] and now["step"] == step - 1 and asked.count(step - 1) <= len(here):
            q = here[asked.count(step - 1)] if asked.count(step - 1) < len(here) else None
            yield from _question(b, facts, name, q, now, right, where)
            asked.append(step - 1)
            now = _continued(b, now["prompt"], step)
        # An address question still to be answered at this step: the frames show no address.
        here = [q for q in questions if q["at"] == now["step"]]
        hidden = any(q.get("hides") == "addresses" and asked.count(now["step"]) <= k for k, q in enumerate(here))
        found = _step_problems(facts, name, step, now, hidden, b.addresses) + _out_of_sight(now)
        if found:
            yield f"lesson.html#{name}{where}, step {step} by the Right arrow: {found[0]}"
            if now["step"] != step:
                return
        if step < len(steps) and not _guess_shown(now, guess):
            yield f"lesson.html#{name}/{step}{where}: the verdict shows before the run's end: {now['verdict']!r}"
    want = [q["at"] for q in questions]
    if asked != want or not {"call", "store"} <= {_before(run, q) for q in questions}:
        yield (f"lesson.html#{name}: a guessed run asks at steps {asked}, not at {want}, a call question and a store "
               "question among them")
    yield from _verdict_problems(facts, name, guess, now, where)
    if now["onward"] != _onward(facts, name) or now["focus"] != _onward(facts, name):
        yield (f"lesson.html#{name}/{len(steps)}{where}: the last step does not show and focus "
               f"{_onward(facts, name)!r} (shows {now['onward']!r}, focused {now['focus']!r})")


def _continued(b, prompt, step):
    """Enter on Continue, which has the focus, or, if that does not go on (_answer() has said why), Skip: the
    page at the next question or at the step."""
    def moved_on(s):
        return s["asking"] and s["prompt"] != prompt or not s["asking"] and s["step"] == step
    b.keys(b.Keys.ENTER)
    now = b.until(moved_on)
    if now["asking"] and now["prompt"] == prompt:
        b.click("#ask-skip")
        now = b.until(moved_on)
    return now


def _question(b, facts, name, q, now, right, where):
    """The question asked at a step is lesson.py's, a call's or store's before its line runs (the called frame
    not shown yet); the Right arrow changes nothing while it is asked; answered in sight."""
    run, step = facts.runs[name], now["step"]
    place = f"lesson.html#{name}/{step}{where}"
    if not q or q["at"] != step:
        yield (f"{place}: the question {now['prompt']!r} is asked, lesson.py asks "
               f"{markup.plain(q['prompt']) if q else 'none'!r} at step {q and q['at']}")
        if not q:
            b.click("#ask-skip")
            return
    code = run["steps"][step - 1]["code"]
    if flat(now["prompt"]) != flat(markup.plain(q["prompt"])) \
            or _before(run, q) and not flat(now["prompt"]).startswith(code):
        yield f"{place}: the question is {now['prompt']!r}, not {markup.plain(q['prompt'])!r}, before {code}"
    called = run["steps"][step]["frames"][-1]["function"] + "'s frame"
    if _before(run, q) == "call" and any(f["label"] == called for f in now["frames"]):
        yield f"{place}: {called} is shown while its call's question is asked"
    yield from [f"{place}, asked: {p}" for p in _out_of_sight(now)[:1]]
    if q.get("hides") == "addresses":
        yield from [f"{place}: {p}" for p in _while_addresses_asked(now)]
    b.press("ArrowRight")
    pressed = b.until(lambda s: s["askSaid"])
    if pressed["picked"] or not pressed["asking"] or pressed["step"] != step \
            or flat(pressed["askSaid"]) != TEXT["answerFirst"]:
        yield (f"{place}: the Right arrow, pressed while a question is asked, picks one of its choices or goes on: "
               f"{pressed['askSaid']!r}")
    yield from _answer(b, q, right, f"{place}, asked")
    after = b.shown()
    yield from [f"{place}, answered: {p}" for p in _out_of_sight(after)[:1]]
    # The step that answers it shows first, with the verdict on the answer.
    if after["step"] != min(step + 1, len(run["steps"])):
        yield f"{place}: after Check the page is at step {after['step']}, not at the step after it, which answers " \
              "the question"


def _answer(b, q, right, where):
    """Answers the question (rightly, or with the first wrong choice and number), a bad number named first:
    the feedback fits each choice, in at most two sentences a part, marks each part, locks the answer and
    focuses Continue."""
    picked = []
    for k, part in enumerate(q["parts"]):
        if "choices" in part:
            j = part["right"] if right else (part["right"] + 1) % len(part["choices"])
            b.click(f"#ask-{k}-{j}")
            picked.append("Right" if right else "Not this time")
            continue
        # Enter in the box checks the answer.
        bad, before = f"{part['answer']}x", b.shown()["askSaid"]
        b.find(f"#ask-{k}")[0].send_keys(bad + b.Keys.ENTER)
        now = b.until(lambda s: s["askSaid"] != before)
        label = flat(now["labels"].get(f"ask-{k}"))
        if "whole" not in now["askSaid"] or label not in flat(now["askSaid"]) or now["focus"] != f"ask-{k}":
            yield f"{where}: '{bad}' does not name and focus the box after {label!r}: {now['askSaid']!r}"
        b.js("document.getElementById(arguments[0]).value = ''", f"ask-{k}")
        b.find(f"#ask-{k}")[0].send_keys(str(part["answer"] + (0 if right else 1)))
        picked.append("Right" if right else "No")
    b.click("#ask-check")
    now = b.until(lambda s: s["checked"])
    text, prose = flat(now["askSaid"]), flat(now["askProse"])  # the prose: but for pictures of frames
    long = [p for p in map(flat, now["askParts"]) if _sentences(p) > 2 or len(p) > 300]
    if any(p not in text for p in picked) or now["askLive"] != "polite" or re.search(r":[^.]*:", prose) or long:
        yield f"{where}: the feedback does not start each part with {picked}, one colon a sentence, at most two " \
              f"sentences and 300 characters a part, in a live region: {text!r}"
    if now["marks"] != [str(right).lower()] * len(q["parts"]) or not now["locked"] or now["focus"] != "ask-skip":
        yield (f"{where}, answered: each part is not marked {'right' if right else 'wrong'} ({now['marks']}), or its "
               f"answer can still be changed, or Continue has not the focus ({now['focus']})")


# ---------------------------------------------------------------- addresses, fragments and keys

def addresses_and_ends(b, facts):
    """At the first call, fewer distinct addresses by reference than by value; a step past the last opens the
    last, with the answer lines; the first has none."""
    runs, by_value = facts.runs, _by_value(facts)
    firsts = {name: recording.calls(runs[name])[0][1] + 1 for name in catalog.family(FIRST)
              if name in catalog.QUESTIONS}
    b.go(f"#{FIRST}/1")
    seen = dict(zip(firsts, b.visit([f"#{name}/{i}" for name, i in firsts.items()])))
    distinct = {name: len({a for f in now["frames"] if not f["gone"] for box in f["boxes"] + f["refs"]
                           for a in box[-1:] if a}) for name, now in seen.items()}
    if not by_value or not 0 < distinct[FIRST] < distinct[by_value]:
        yield (f"lesson.html: at the first call, {FIRST} shows {distinct[FIRST]} distinct addresses, {by_value} "
               f"{distinct.get(by_value)}: fewer by reference, none missing, expected")
    for name, now in zip(catalog.QUESTIONS, b.visit([f"#{name}/99" for name in catalog.QUESTIONS])):
        yield from [f"lesson.html#{name}/99: '{line}' is not shown" for line in recording.answer_lines(runs, name)
                    if line not in now["output"].splitlines()]
    b.go(f"#{FIRST}/1")
    if facts.answer_pattern.search(b.text()):
        yield f"lesson.html#{FIRST}/1: an answer line is shown already"


def addresses_off(b, facts):
    """As the page opens, the control that shows addresses is off: no note on them, and the address question not
    asked, nor taken as answered: turned on, the frames show the addresses, and at its step the page asks it;
    turned off while it is asked, the question closes, and the frames show no address again."""
    q = next(q for q in asking.questions(facts.runs[FIRST], pointer=True) if q.get("hides"))
    steps, place = facts.runs[FIRST]["steps"], f"lesson.html#{FIRST}/{q['at']}"
    _guessed(b, FIRST, recording.ends(facts.runs, FIRST))
    now = _ask(b, FIRST, q["at"])
    if now["addresses"] or now["asking"] or now["addrNote"]:
        yield (f"{place}: as the page opens, the addresses are shown ({now['addresses']}), or their note "
               f"({now['addrNote']}), or the Right arrow asks {now['prompt']!r}")
    b.click("#addresses")
    now = b.shown()
    if _frames(now) != _drawn(steps[q["at"]]) or not now["addrNote"]:
        yield f"{place}: turned on, the addresses do not show: {_frames(now)}"
    now = _ask(b, FIRST, q["at"])
    if flat(now["prompt"]) != flat(markup.plain(q["prompt"])) or _while_addresses_asked(now):
        yield f"{place}: turned on, the page does not ask the address question, or shows its answer: {now['prompt']!r}"
    b.click("#addresses")
    now = b.shown()
    if now["asking"] or _frames(now) != _drawn(steps[q["at"] - 1], addresses=False):
        yield f"{place}: turned off while the address question is asked, the page shows {now['prompt']!r}, " \
              f"{_frames(now)}"


def fragments(b, facts):
    """Any URL fragment opens a valid state, and then shows it: the one FRAGMENTS names, if it names one."""
    for fragment, want in FRAGMENTS.items():
        b.go(fragment)
        errors = [e["message"] for e in b.new_logs() if e.get("level") == "SEVERE"]
        now = b.shown()
        state = _state_problem(now, facts.runs)
        if errors or state:
            yield f"lesson.html{fragment}: {state or 'console error: ' + errors[0]}"
        elif want is not None and now["hash"] != want:
            yield f"lesson.html{fragment}: opens {now['hash']!r}, not {want!r}"


def _state_problem(seen, runs):
    """Why the page's state is not the one its address names; None when it is."""
    h = seen["hash"]
    m = re.fullmatch(r"#([^/]+)(?:/(\d+))?", h)
    if h == "#answers":
        ok = seen["answers"] and not seen["app"]
    elif h == "" or (m and m.group(1) in catalog.QUESTIONS and m.group(2) is None):
        name = m.group(1) if m else FIRST
        ok = seen["guess"] and not seen["run"] and \
            seen["title"].startswith(f"Question {catalog.QUESTIONS.index(name) + 1}:")
    elif m and m.group(1) in catalog.QUESTIONS and 1 <= int(m.group(2)) <= len(runs[m.group(1)]["steps"]):
        ok = seen["run"] and seen["line"] == runs[m.group(1)]["steps"][int(m.group(2)) - 1]["line"]
    else:
        return f"the address became {h!r}, which names no state"
    return None if ok else f"the address became {h!r}, but the page shows {seen['title']!r}, the guess " \
        f"{seen['guess']}, the run {seen['run']} at line {seen['line']}, the key {seen['answers']}"


def held_arrow(b, facts):
    """An arrow key held from the first step to the last and back, twelve times: the address is not rewritten
    at key-repeat rate, and then names the step shown."""
    b.go(f"#{FIRST}/1")
    held = len(facts.runs[FIRST]["steps"]) - 1  # key-repeats from the first step to the last
    for n in range(held * 2 * 12):
        key = "ArrowRight" if n // held % 2 == 0 else "ArrowLeft"
        let_go = n % held == held - 1
        b.press(key, ("rawKeyDown", "keyUp") if let_go else ("rawKeyDown",), repeat=n % held != 0)
    now = b.until(lambda s: s["hash"] == f"#{FIRST}/{s['at']}")
    if now["hash"] != f"#{FIRST}/{now['at']}":
        yield f"lesson.html: after holding an arrow key at step {now['at']}, the address is {now['hash']}"
    yield from [f"lesson.html: holding an arrow key logs {e['message']!r}" for e in b.new_logs()
                if "throttl" in e["message"].lower()][:1]



def kept_and_typed(b, facts):
    """A kept guess holding markup is refused on load and runs nothing; digits of any script are read as
    numbers; over Question 1's run, the live region never says again a sentence it said at the step before."""
    b.go(f"#{SECOND}")
    b.js("sessionStorage.setItem('swapdemo ' + location.pathname, JSON.stringify({kept: {[arguments[0]]: "
         "{guess: ['<img src=x onerror=\"document.title=1234\">', 1], step: 1}}, answered: {}})); "
         "location.reload()", SECOND)
    time.sleep(0.5)
    if b.js("return document.title === '1234' || !!document.querySelector('img')") or b.shown()["run"]:
        yield f"lesson.html#{SECOND}: a kept guess holding markup is taken, or runs"
    count = len(recording.guess_lines(facts.runs, SECOND))
    for typed, value in TYPED.items():
        now = _guessed(b, SECOND, [typed] * count)
        if not now["run"] or _your_guess([value] * count) not in flat(now["verdict"]):
            yield f"lesson.html#{SECOND}: the guess {typed!r} is not read as {value}: {now['verdict']!r}"
    b.go(f"#{FIRST}/1")
    steps = range(1, len(facts.runs[FIRST]["steps"]) + 1)
    said = [flat(now["live"]) for now in b.visit([f"#{FIRST}/{i}" for i in steps])]
    for i, (before, after) in enumerate(zip(said, said[1:]), 2):
        again = set(re.split(r"(?<=\.) ", before)) & set(re.split(r"(?<=\.) ", after))
        if again:
            yield f"lesson.html#{FIRST}/{i}: the live region says again {sorted(again)[0]!r}"


def fetched(b, facts):  # pylint: disable=unused-argument
    """Nothing fetched, nothing complained about."""
    b.go("")
    own = urllib.parse.unquote(b.url)
    for entry in b.logs["performance"]:
        msg = json.loads(entry["message"])["message"]
        if msg.get("method") == "Network.requestWillBeSent":
            req = msg["params"]["request"]["url"]
            if not req.startswith(("data:", "about:")) and urllib.parse.unquote(req.split("#")[0]) != own:
                yield f"lesson.html fetches {req}"
    yield from [f"lesson.html: console {e['level']}: {e['message']}" for e in b.logs["browser"]
                if e.get("level") in ("SEVERE", "WARNING")]


# ---------------------------------------------------------------- zoom and forced colours (lesson_cases' accessibility)

# Each text a live region takes, kept in the page as it is told.
SPY_JS = """window.told = []; document.querySelectorAll('[aria-live]').forEach((r) => new MutationObserver(() => {
  const t = r.textContent.replace(/\\s+/g, ' ').trim(); if (t) window.told.push(t); })
  .observe(r, {childList: true, subtree: true, characterData: true}));"""
# The focus, and a question's feedback, against the window: [what has the focus, it in sight, feedback in sight].
FOCUS_JS = """const e = document.activeElement, r = e.getBoundingClientRect();
const v = document.getElementById('ask-verdict');
const f = v.textContent && v.getClientRects().length ? v.getBoundingClientRect() : null;
return [e.id || e.textContent.trim().slice(0, 30), r.height > 0 && r.top >= 0 && r.bottom <= innerHeight,
        !f || f.bottom > 0 && f.top < innerHeight];"""


def zoomed_run(b, facts):
    """At 400% zoom, each run guessed as _belief_guess() does, the Right arrow pressed twice at each question,
    then End, Home, End, Home, End: after each action the focus in the window, a question's feedback beside it;
    the live region says each change once, in at most two sentences and 300 characters."""
    runs = facts.runs
    b.size(*ZOOMED)
    for name in catalog.QUESTIONS:
        where, seen = f"lesson.html#{name} at {ZOOMED[0]}x{ZOOMED[1]}", []
        b.go(f"#{name}")
        b.js(SPY_JS)
        b.guess(*_belief_guess(facts, name))
        seen.append(("the guess", b.js(FOCUS_JS)))
        for _ in range(3 * len(runs[name]["steps"])):
            now = b.shown()
            if now["asking"]:
                b.press("ArrowRight")
                b.press("ArrowRight")
                b.js("document.querySelectorAll('#ask-parts fieldset').forEach((f) => "
                     "f.querySelector('input').click()); document.querySelectorAll('#ask-parts "
                     "input:not([type=radio])').forEach((e) => e.value = '0');")
                b.click("#ask-check")
                seen.append((f"Check at step {now['step']}", b.js(FOCUS_JS)))
                b.keys(b.Keys.ENTER)
                seen.append((f"Continue at step {now['step']}", b.js(FOCUS_JS)))
            elif now["step"] == len(runs[name]["steps"]):
                break
            else:
                b.press("ArrowRight")
                seen.append((f"Next at step {now['step']}", b.js(FOCUS_JS)))
        for key in ("End", "Home", "End", "Home", "End"):
            b.press(key)
        verdict = re.match(r"[^.!?]+", flat(b.shown()["verdict"]) + ".").group()
        told = b.js("return window.told")
        if sum(verdict in t for t in told) > 1:
            yield f"{where}: the verdict {verdict!r} is told again as End and Home cross the last step"
        yield from [f"{where}, after {what}: the focus ({focus}) is out of the window"
                    + ("" if beside else ", or the feedback is") for what, (focus, shown, beside) in seen
                    if not shown or not beside][:2]
        long = [f"{where}: the live region says {len(t)} characters, {_sentences(t)} sentences: {t!r}"
                for t in told if len(t) > 300 or _sentences(t) > 2]
        yield from (long + [f"{where}: the live region says again {t!r}" for t, u in zip(told, told[1:]) if t == u])[:2]


# With forced colours: the lines whose bar shows, the edit's, and whether each mark differs from what is unmarked.
FORCED_JS = """const css = (e) => e ? getComputedStyle(e) : null, q = (s) => document.querySelector(s);
const bar = (e) => css(e).borderLeftColor !== css(document.body).backgroundColor;
const lines = [...document.querySelectorAll('#code .ln')];
const look = (e) => e ? [css(e).backgroundColor, css(e).color, css(e).outlineStyle].join() : null;
const differs = (a, b) => !!a && !!b && look(a) !== look(b);
const named = (es) => es.map((e) => e.dataset.line);
return {barred: named(lines.filter(bar)), edited: named(lines.filter((e) => e.classList.contains('edited'))),
        'the current line': differs(q('#code .ln.current'), q('#code .ln:not(.current):not(.ran)')),
        'the changed value': differs(q('.box .val.changed'), q('.box .val:not(.changed)')),
        'the current question': differs(q('nav a[aria-current]'), q('nav a:not([aria-current])'))};"""


def forced_colors(b):
    """With forced colours: a bar only on the edit's lines; the current line, the changed value and the current
    question each marked otherwise than the rest."""
    b.size(*SIZES[0])
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "forced-colors", "value": "active"}]})
    try:
        b.go(f"#{SECOND}/1")
        # The first step at which a value shows changed, or, none within as many steps as the edit has lines,
        # the last of them.
        n = b.js("return document.querySelector('[data-go=next]') && JSON.parse(document.getElementById("
                 "'lesson-data').textContent).edits[arguments[0]].lines.length", SECOND)
        for i in range(1, n + 1):
            [now] = b.visit([f"#{SECOND}/{i}"])
            if b.js("return !!document.querySelector('.box .val.changed')"):
                break
        marks = b.js(FORCED_JS)
    finally:
        b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    if marks["barred"] != marks["edited"] or not marks["edited"]:
        yield f"forced colours: lines {marks['barred']} show a bar, the edit's are {marks['edited']}"
    yield from [f"forced colours, lesson.html{now['hash']}: {what} is drawn as the rest"
                for what in ("the current line", "the changed value", "the current question") if not marks[what]]


# ---------------------------------------------------------------- printed

# Each printed text of the key and its colour (as rgb).
INKS_JS = r"""
const out = [];
for (const e of document.querySelectorAll('#answers *')) {
  const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  if (!own || !e.getClientRects().length) continue;
  const m = getComputedStyle(e).color.match(/[\d.]+/g).map(Number);
  out.push([m.slice(0, 3), e.textContent.trim().slice(0, 40)]);
}
return out;
"""


def _contrast(rgb):
    """Contrast of a colour against white paper."""
    def lum(c):
        c = c / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lum(c) for c in rgb)
    return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05)


def key_printed(b, facts):
    """The answer key, on screen and printed: each answer with its title and reason on one page, in ink that
    shows on paper; its items while a run goes numbered as the worksheet's."""
    # A link to the key opens it once every question has a guess, and its button prints it (window.print
    # stood in for).
    open_key = "document.querySelector('nav a[href=\"#answers\"]').click(); document.getElementById('key-open').click()"
    opened = "return document.documentElement.classList.contains('mode-answers')"
    b.go(f"#{SECOND}/3")
    b.js(open_key)
    if b.js(opened) or b.find("#key-open")[0].is_displayed():
        yield "lesson.html: a link to the answer key opens it while a question has no guess"
    for name in catalog.QUESTIONS:  # in one tab: b.go() would forget each guess
        b.js(f"location.hash = '{name}'")
        b.until(lambda now, name=name: now["hash"] == f"#{name}")
        b.guess(*recording.ends(facts.runs, name))
        b.until(lambda now: now["run"])
    b.js("window.printed = []; window.print = () => window.printed.push(document.documentElement.className)")
    b.js(open_key)
    if b.until(lambda now: now["hash"] == "#answers")["hash"] != "#answers":
        yield "lesson.html: with a guess at every question, the answer key's link and button do not open it"
    b.click("#key-print")
    if b.js("return window.printed.length !== 1 || !/mode-answers/.test(window.printed[0])"):
        yield "lesson.html: the key's print button does not print the key"
    b.go("#answers")
    text = b.text()
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    faint = [t for rgb, t in b.js(INKS_JS) if _contrast(rgb) < 4.5]
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    if faint:
        yield f"lesson.html#answers printed: text faint on paper (contrast below 4.5:1): {faint[0]!r}"
    # pdftotext parts words where the font changes: compared without blanks.
    bare = [_bare(t) for t, _ in b.pdf()]
    for n, name in enumerate(catalog.QUESTIONS, 1):
        answer, output = facts.told["answers"][n], facts.runs[name]["output"]
        yield from [f"lesson.html#answers: Answer {n}'s '{line}' is not shown" for line in output.splitlines()
                    if line not in text][:1]
        pages = [t for t in bare if _bare(f"Answer {n}: {answer['title']}") in t]
        if len(pages) != 1 or _bare(output) not in pages[0] or _bare(markup.plain(answer["reason"])) not in pages[0]:
            yield (f"lesson.html#answers printed: Answer {n}: {answer['title']}, its output and its reason are not on "
                   f"one page: {markup.plain(answer['reason'])[:60]!r}...")
        # A later question's changed lines are that question's answer: no earlier answer's page shows them.
        later = [text for other in catalog.QUESTIONS[n:] if other != catalog.FOLLOW_UP
                 for _, text in source.changed_lines(other, facts.sources) if text not in facts.sources[name]]
        yield from [f"lesson.html#answers printed: Answer {n}'s page shows {line!r}, a later question's line"
                    for line in later if pages and _bare(line) in pages[0]][:1]
    # The key's items, numbered as the worksheet's; the pointer's last, in the extension of both.
    items = b.js("return [...document.querySelectorAll('#answers :is(.key-answer, .q-extension), "
                 "#worksheet :is(.q-run, .q-extension)')].map((e) => "
                 "[...e.querySelectorAll('.during li')].map((li) => li.textContent))")
    key, sheet_items = items[:len(items) // 2], items[len(items) // 2:]
    if [len(i) for i in key] != [len(i) for i in sheet_items] or not key \
            or not all(any("pointer" in i for i in part[-1]) for part in (key, sheet_items)) \
            or any("pointer" in i for part in key[:-1] + sheet_items[:-1] for i in part):
        yield (f"lesson.html#answers: the key's items while it runs, {[len(i) for i in key]}, are not numbered as "
               f"the worksheet's, {[len(i) for i in sheet_items]}, the pointer's in the extension alone")


def _worksheet(b, facts, where):
    """Printed: the worksheet, with the code and the debugger's question and no answer, each question on a page
    of its own, filled."""
    pages = b.pdf()
    sheet, code = " ".join(t for t, _ in pages), _call_code(facts.runs[FIRST])
    if facts.answer_pattern.search(sheet) or _bare(code) not in _bare(sheet) or "pointer" not in sheet:
        yield (f"lesson.html{where} printed (the worksheet) shows an answer line with a number, or lacks the code "
               f"({code}) or the debugger's question")
    for n in range(1, len(catalog.QUESTIONS) + 1):
        title = catalog.heading(n, facts.told["titles"])
        on = [fill for t, fill in pages if _bare(title) in _bare(t)]
        if len(on) != 1 or on[0] < 0.9:
            yield (f"lesson.html{where} printed (the worksheet): {title!r} is not on a page of its own, filled "
                   f"(filled: {', '.join(f'{f:.0%}' for _, f in pages)})")


def worksheet_printed(b, facts):
    """Printed anywhere but at #answers: the worksheet."""
    for address in (f"#{FIRST}/{len(facts.runs[FIRST]['steps'])}", ""):
        b.go(address)
        yield from _worksheet(b, facts, address)
