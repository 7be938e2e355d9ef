"""The lesson page's cases: lesson.html in a browser (tests/lesson_check.py), its words against the
recording (tests/words_check.py), its accessibility, its steps as gdb shows them, and my-run's page of a
student's own change. tests/cases.py runs them, as its own cases, with its helpers.
"""
import itertools
import json
import os
import re
import subprocess
import tempfile
from pathlib import Path

import cases
import headless
import lesson_check
import words_check
from cases import Failure, check, read, the_zip

# The lesson's modules (lesson/, on cases.py's path): its steps recorded under gdb, and the page made of them.
import asking
import catalog
import markup
import record
import recording
import telling
from page import make_my_page


def case_lesson(t):
    """lesson.html in a browser (lesson_check opens it from a folder of an odd name): from this build, or
    from the zip."""
    with tempfile.TemporaryDirectory() as tmp:
        page = t.lesson
        if t.zip:
            import zip_cases
            folder, _ = zip_cases.unpack(t, the_zip(t), tmp)
            page = os.path.join(folder, os.path.basename(t.lesson))
        problems = lesson_check.check_page(t, page)
    check(not problems, "lesson.html: " + "\n".join(problems))


def case_lesson_words(t):
    """What lesson.html says of each variable, each store and each line printed, step by step, is what
    the recording shows, as tests/words_check.py reads both, with no code of the page's maker."""
    try:
        problems = words_check.check_page(t.steps, t.lesson)
    except (OSError, ValueError) as err:
        raise Failure(f"lesson.html: {err}") from err
    check(not problems, "lesson.html's words are not the recording's:\n" + "\n".join(problems))


# axe's violations, each with where it is: in the whole page (no name given), or at each step of the run named,
# from its first, stepped by the page's own Next (only the run's part changes from step to step).
AXE_JS = """const [name, done] = [arguments[0], arguments[arguments.length - 1]];
const said = (r, at) => r.violations.map((v) => at + v.id + ' (' + v.impact + ') at ' +
                                                v.nodes.map((n) => n.target.join(' ')).join(', '));
(async () => {
  if (!name) return said(await axe.run(document), '');
  const found = [], next = document.querySelector('[data-go=next]');
  if (location.hash !== '#' + name + '/1') {
    await new Promise((ok) => { addEventListener('hashchange', ok, { once: true }); location.hash = name + '/1'; });
  }
  // A question asked on the way (my-run's, unguessed) is looked at too, then skipped.
  for (let k = 0; k < 300; k++) {
    const r = await axe.run(document.getElementById('app'), { resultTypes: ['violations'] });
    found.push(...said(r, 'step ' + location.hash.split('/')[1] + ': '));
    if (!document.getElementById('ask').hidden) document.getElementById('ask-skip').click();
    else if (next.getAttribute('aria-disabled') === 'true') return found;
    else next.click();
  }
  return found.concat(['the run does not reach its last step']);
})().then(done, (e) => done([String(e)]));"""


# The focus's problem: on nothing, or on an element that shows nothing.
HIDDEN_FOCUS_JS = """const e = document.activeElement;
return e === document.body || !e.getClientRects().length || getComputedStyle(e).visibility === 'hidden'
  ? (e.id || e.tagName) : '';"""


def _states(t):
    """The states a student meets: each what it is, its address, what is done there (a key's name: that key
    pressed), whether axe looks at it and whether the focus must show there (as after a question asked, and
    after each move)."""
    name = catalog.QUESTIONS[1]
    ask = next(q["at"] for q in asking.questions(t.runs[name]))
    guess, last = list(recording.ends(t.runs, name)), len(t.runs[name]["steps"])
    typed = (f"document.querySelectorAll('#guess input').forEach((e, k) => {{ e.value = {guess}[k]; "
             "e.dispatchEvent(new Event('input', {bubbles: true})); })")
    return [
        ("fresh", "", [], True, False),
        ("a guess typed", f"#{name}", [typed], True, False),
        ("a question asked", f"#{name}", [typed, "document.querySelector('#guess button').click()"]
         + ["document.querySelector('[data-go=next]').click()"] * ask, True, True),
        ("mid-run", f"#{name}/{ask + 2}", [], True, False),
        ("the key", "#answers", [], True, False),
        ("the next question", f"#{name}/{last}", ["document.querySelector('#onward a').click()"], False, True),
        ("the key's button", "", ["document.querySelector('nav a[href=\"#answers\"]').click(); "
                                  "document.getElementById('key-open').click()"], False, True),
        ("Home at the last step", f"#{name}/{last}", ["document.querySelector('[data-go=last]').focus()", "Home"],
         False, True),
    ]


def _states_problems(browser, axe, states, where):
    """axe's violations in each state it looks at, and the focus where it must show."""
    problems = []
    for what, address, actions, looked_at, focused in states:
        browser.go(address)
        for action in actions:
            if action == "Home":
                browser.press(action)
            else:
                browser.js(action)
        if what == "a question asked" and not browser.js("return !document.getElementById('ask').hidden"):
            problems.append(f"{where}, {what}: no question is asked at {browser.shown()['hash']}")
        if looked_at:
            browser.js(axe)
            problems += [f"{where}, {what}: {v}" for v in browser.driver.execute_async_script(AXE_JS, None)]
        focus = focused and browser.js(HIDDEN_FOCUS_JS)
        if focus:
            problems.append(f"{where}, {what}: the focus is on {focus}, which shows nothing")
    return problems


def case_accessibility(t):
    """axe-core finds no violation in lesson.html and my-run's page, at a laptop's and a phone's size, in each
    state a student meets: fresh, a guess typed, a question asked, mid-run, the key, and every step of every
    question and of my-run, faded frames too, with the addresses shown and not; after each action that moves on
    (a question asked, the next question, the key's button, Home at the last step) the focus is on a visible
    element. At 400% zoom the focus and the live region's words are as lesson_check.zoomed_run says, and forced
    colours keep each mark."""
    axe = read(t.tool("AXE_CORE")).decode()
    facts, states, lesson, problems = lesson_check.lesson_facts(t), _states(t), Path(t.lesson).as_uri(), []
    with tempfile.TemporaryDirectory(prefix="accessibility-") as tmp:
        mine = Path(tmp, "my-run.html")
        mine.write_text(make_my_page(t.runs[catalog.QUESTIONS[0]], t.recorded_source(catalog.QUESTIONS[0])),
                        "utf-8")
        with headless.Browser(lesson, tmp, t) as browser:
            # As the page opens, without addresses, and with them.
            for shown, (width, height) in itertools.product((False, True), lesson_check.SIZES):
                browser.addresses = shown
                where = f"{width}x{height}{', addresses shown' if shown else ''}"
                browser.size(width, height)
                browser.url = lesson
                problems += _states_problems(browser, axe, states, where)
                # Each step of each run, in one load of its page.
                for url, names, at in ((lesson, catalog.QUESTIONS, where),
                                       (mine.as_uri(), ["my-run"], f"my-run at {where}")):
                    browser.url = url
                    browser.go(f"#{names[0]}/1")
                    browser.js(axe)
                    problems += [f"{at}, {name} {v}" for name in names
                                 for v in browser.driver.execute_async_script(AXE_JS, name)]
            browser.url = lesson
            for shown in (False, True):
                browser.addresses = shown
                problems += lesson_check.zoomed_run(browser, facts)
            problems += lesson_check.forced_colors(browser)
    check(not problems, "lesson.html: " + "\n".join(problems))


def case_lesson_steps(t):
    """lesson.html's steps (lesson/steps.json) are what gdb shows of each edit's run."""
    try:
        recorded = record.record(t.tool("GDB"), t.lesson_programs)
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as err:
        raise Failure(f"record.py: {err}") from err
    problems = record.compare(recorded, json.loads(Path(t.steps).read_text()))
    check(not problems, "\n".join(problems))


def my_variants(run, source):
    """Students' changes of main.cpp, made from its recorded run (no name of main.cpp written here): each
    a name, the changed source, and how its run must end."""
    lines = source.split("\n")
    first, second = recording.main_variables(run)[:2]
    call_at, into = recording.calls(run)[0]
    call = run["steps"][call_at]
    fn = run["steps"][into]["frames"][-1]["function"]
    params = [p for p, _ in recording.reference_pairs(run)]
    body = sorted({s["line"] for s in run["steps"] if s["frames"][-1]["function"] == fn})
    indent = re.match(r"\s*", lines[call["line"] - 1]).group()

    def at_call(text, *headers):
        """text in place of the call's line, headers included first."""
        changed = list(lines)
        changed[call["line"] - 1] = text
        return "".join(f"#include <{n}>\n" for n in headers) + "\n".join(changed)

    def pointers(arguments):
        changed = list(lines)
        for k, line in enumerate(changed):
            for p in params:
                line = re.sub(rf"int&\s*{p}\b", f"int* {p}", line)
                if k + 1 in body:
                    line = re.sub(rf"(?<![*\w]){p}\b", f"*{p}", line)
            changed[k] = line
        changed[call["line"] - 1] = f"{indent}{fn}({arguments});"
        return "\n".join(changed)

    value = re.compile(rf"\bint\s+{first}\s*=\s*-?\d+;")
    after = f"{indent}{call['code']} "  # the call, then more on its line
    return [
        ("a loop on one line", at_call(f"{after}for (int i = 0; i < 3; i++) {{ {first} = {first} + 1; }}"), "exited"),
        ("an endless loop on one line", at_call(f"{after}while (true) {first} = {first} + 1;"), "limit"),
        ("a loop that sleeps", at_call(f"{after}while (true) {{ "
                                       "std::this_thread::sleep_for(std::chrono::seconds(1)); }",
                                       "thread", "chrono"), "time"),
        ("a long array", at_call(f"{indent}int marks[20000] = {{0}}; marks[1] = 7; {fn}(marks[0], marks[1]);"),
         "exited"),
        ("a null pointer passed to a reference", at_call(f"{indent}int* p = nullptr; {fn}({first}, *p);"), "signal"),
        ("an error and exit status 3", at_call(f'{after}std::cerr << "oops" << std::endl; return 3;'), "exited"),
        ("an exception not caught", at_call(f'{after}throw std::runtime_error("bad");', "stdexcept"), "signal"),
        ("input that is not there", at_call(f"{after}std::cin >> {first};"), "exited"),
        ("a changed value", value.sub(f"int {first} = 7;", source), "exited"),
        ("a third variable", value.sub(lambda m: m.group() + f" int third = {first} + 1;", source), "exited"),
        ("a for loop", at_call(f"{indent}for (int i = 0; i < 3; i++) {{ {call['code']} }}"), "exited"),
        (f"{fn} renamed exchange", re.sub(rf"\b{fn}\b", "exchange", source), "exited"),
        ("a pointer parameter", pointers(f"&{first}, &{second}"), "exited"),
        ("a null pointer written through", pointers(f"&{first}, nullptr"), "signal"),
        ("a second function", at_call(f"{call['code']} {first} = twice({first});").replace(
            "int main()", "int twice(int n)\n{\n    return n * 2;\n}\n\nint main()"), "exited"),
        ("a run past the step limit", at_call(f"{indent}while ({first} != 0) {{ {call['code']} }}"), "limit"),
    ]


def case_my_run(t):
    """my-run's recording and page of a student's own changes: each run as it ends, stepped through in
    Chromium as recorded, with its questions, and a crash or the step limit said at the last step."""
    source = t.main_source.replace("\r\n", "\n")
    platform = os.path.join(t.source, "platform")
    with tempfile.TemporaryDirectory(prefix="my-run-") as tmp, headless.Browser("", tmp, t) as browser:
        for k, (what, changed, end) in enumerate(my_variants(t.runs[catalog.QUESTIONS[0]], source)):
            src, exe, page = (Path(tmp, f"{k}{ext}") for ext in (".cpp", "", ".html"))
            src.write_text(changed, "utf-8")
            built = subprocess.run([t.cxx, "-O0", "-g", "-std=c++17", "-I", platform, "-o", exe, src,
                                    os.path.join(platform, "console.cpp")],
                                   capture_output=True, text=True, timeout=cases.TIMEOUT)
            check(built.returncode == 0, f"{what}: does not build:\n{built.stderr}")
            run = record.record_one(t.tool("GDB"), str(exe))
            check(run.get("end") == end, f"{what}: the run ends {run.get('end')}, not {end}")
            check(run.get("source") == changed, f"{what}: the run's source is not the program's")
            problems = loop_problems(run) if what == "a loop on one line" else []
            check(not problems, f"{what}: " + "\n".join(problems))
            made = make_my_page(run, changed)
            page.write_text(made, "utf-8")
            wrong = words_check.problems({"my-run": run}, words_check.page_data(made))
            check(not wrong, f"{what}: the page's words are not the recording's:\n" + "\n".join(wrong))
            browser.url = page.as_uri()
            problems = my_run_problems(browser, run)
            check(not problems, f"{what}: " + "\n".join(problems))


def loop_problems(run):
    """A loop on one line, for (int i = 0; i < 3; i++) { first = first + 1; }: a step at each test and pass,
    where i is 0, 1 and 2 in turn, and the variable it adds to takes each value once."""
    line = next(s["line"] for s in run["steps"] if "for (int i" in s["code"])
    seen = [{v["name"]: v["value"] for v in s["frames"][-1]["variables"]} for s in run["steps"] if s["line"] == line]
    looping = [k for k in seen if k.get("i") is not None]
    counts, first = [k["i"] for k in looping], recording.main_variables(run)[0]
    added = sorted({k[first] for k in looping})
    problems = [] if counts[:1] == [0] and {0, 1, 2} <= set(counts) else [f"i is {counts} at the loop's steps"]
    if not added or added != list(range(added[0], added[0] + 4)):
        problems.append(f"{first} is {added} while i is set, not each of four values in turn")
    return problems


def my_run_problems(b, run):
    """#answers opens the run; stepped by the Right arrow from the first step: each step's line and frames as
    recorded, each question asked and skipped, a read that found no input said; the last step says how the run
    ended, and its output shows all the run printed, errors too."""
    steps, problems, asked = run["steps"], [], 0
    b.go("#answers")
    if not b.shown()["run"] or b.shown()["line"] != steps[0]["line"]:
        problems.append("#answers does not open the run at its first step")
    b.go("#my-run/1")
    for i, step in enumerate(steps):
        shown = b.shown()
        frames = [f["label"] for f in shown["frames"] if not f["gone"]]
        want = [f"{f['function']}'s frame" for f in step["frames"]]
        if shown["line"] != step["line"] or frames != want:
            return problems + [f"step {i + 1}: line {shown['line']} and frames {frames} shown, "
                               f"recorded line {step['line']} and {want}"]
        if i and steps[i - 1].get("input_end") and "found no input" not in shown["live"]:
            problems.append(f"step {i + 1}: the line before read no input, and the page does not say so")
        if i < len(steps) - 1:
            b.keys(b.Keys.ARROW_RIGHT)
            if b.shown()["asking"]:
                asked += 1
                b.find("#ask-skip")[0].click()
    said = markup.plain(telling.ending(run, mine=True))
    if said and said not in " ".join(b.shown()["live"].split()):
        problems.append(f"the last step does not say {said!r}")
    printed = b.shown()["output"]
    problems += [f"the last step's output does not show the run's {key} {run.get(key)!r}"
                 for key in ("output", "errors") if run.get(key, "") not in printed]
    if not asked:
        problems.append("no question was asked during the run")
    return problems
