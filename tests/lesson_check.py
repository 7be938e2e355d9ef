"""lesson.html in headless Chromium (python3-selenium, chromium, chromium-driver) and
printed (poppler-utils' pdftotext and pdftoppm): check_page() returns the problems seen."""

import base64
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path
from types import SimpleNamespace

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lesson"))
import lesson  # noqa: E402  pylint: disable=wrong-import-position

SIZES = [(1366, 625), (390, 844)]  # a 1366x768 laptop's browser window, a phone
# Addresses a student may type or a link may carry; each opens a state of its own.
SECOND = lesson.NAMES[1]  # question 2's edit: any edit but the program as shipped
ODD_ADDRESSES = ["#constructor", "#__proto__", "#toString/2", f"#{SECOND.upper()}", "#answers/3", "#nonsense",
                 f"#{SECOND}//2", "#%E0%A4%A"]
BAD_STEPS = ["abc", "-1", "0", "1.5"]  # each opens the edit's question, as a step that is not one


def _ends(step):
    """main's ints at a step, in order: what a guess of the run's end types."""
    return tuple(step[var] for var in lesson.MAIN_VARS)


def _flat(text):
    return " ".join(text.split())


def _pdf_pages(pdf_bytes, pdftotext, pdftoppm):
    """Each page of a PDF: its words as one line, and how far down its ink reaches (0 to 1)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "page.pdf")
        Path(path).write_bytes(pdf_bytes)
        out = subprocess.run([pdftotext, "-bbox", path, "-"], capture_output=True, text=True, check=True).stdout
        # Each page as grey pixels.
        subprocess.run([pdftoppm, "-gray", "-r", "24", path,
                        os.path.join(tmp, "p")], check=True)
        fills = [_inked(Path(tmp, f).read_bytes()) for f in sorted(os.listdir(tmp)) if f.endswith(".pgm")]
    texts = [_flat(html.unescape(" ".join(re.findall(r"<word [^>]*>(.*?)</word>", m))))
             for m in re.findall(r"<page [^>]*>(.*?)</page>", out, re.S)]
    return list(zip(texts, fills))


def _inked(pgm):
    """How far down a page (a binary PGM) its last dark pixel is."""
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+\d+\s", pgm)
    width, height = int(m.group(1)), int(m.group(2))
    pixels = pgm[m.end():]
    rows = [r for r in range(height) if min(pixels[r * width:(r + 1) * width]) < 224]
    return (rows[-1] + 1) / height if rows else 0


def _contrast(rgb):
    """Contrast of a colour against white paper."""
    def lum(c):
        c = c / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lum(c) for c in rgb)
    return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05)


class Browser:
    """Chromium with the page, and what it shows."""

    def __init__(self, url, tmp, tools, script=True):
        # pylint: disable=import-outside-toplevel
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        self.By, self.Keys, self.chains, self.url, self.tools = By, Keys, ActionChains, url, tools
        options = webdriver.ChromeOptions()
        if tools["chromium"]:
            options.binary_location = str(tools["chromium"])
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1366,768", "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=tmp)):
            options.add_argument(flag)
        if not script:
            options.add_argument("--blink-settings=scriptEnabled=false")
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(executable_path=str(tools["chromedriver"])), options=options)
        # What the browser's own start page fetched is not the page's doing.
        self.driver.get("about:blank")
        self.logs = {kind: [] for kind in ("performance", "browser")}
        for kind in self.logs:
            self.driver.get_log(kind)

    def size(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def go(self, address=""):
        for kind, entries in self.logs.items():
            entries += self.driver.get_log(kind)
        self.driver.execute_script("try { sessionStorage.clear(); } catch (e) {}")  # each go a new tab's
        self.driver.get("about:blank")
        self.driver.get(self.url + address)

    def find(self, css):
        return self.driver.find_elements(self.By.CSS_SELECTOR, css)

    def text(self, css="body"):
        found = self.find(css)
        return _flat(found[0].text) if found else ""

    def keys(self, *keys):
        self.chains(self.driver).send_keys(*keys).perform()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def shown(self):
        """What the run shows now (SHOWN_JS), its boxes read by main.cpp's names."""
        return self.js(SHOWN_JS, list(lesson.MAIN_VARS), list(lesson.PARAMS) + ["temp"])

    def address(self):
        return "#" + self.driver.current_url.split("#")[-1] if "#" in self.driver.current_url else ""

    def verdict(self, wait=2.0):
        """The guess's verdict shown, "true" or "false"; None when none shows within the wait."""
        deadline = time.monotonic() + wait
        while True:
            found = self.find("#verdict[data-right]")
            if found and found[0].is_displayed():
                return found[0].get_attribute("data-right")
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    def guess(self, *values, form="#guess"):
        for field, value in zip(self.find(form + " input"), values):
            field.clear()
            field.send_keys(str(value))
        self.keys(self.Keys.ENTER)

    def pdf(self):
        """As printed on paper: no background graphics, the browser's default."""
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        out = self.driver.execute_cdp_cmd("Page.printToPDF", {"printBackground": False})
        return _pdf_pages(base64.b64decode(out["data"]), self.tools["pdftotext"], self.tools["pdftoppm"])


def check_page(page, steps, readme, chromedriver, chromium, pdftotext, pdftoppm):
    """Problems seen when Chromium opens the page; empty when there are none."""
    data = json.loads(Path(steps).read_text("utf-8"))
    runs = {name: data["edits"][name]["steps"] for name in lesson.NAMES}
    parameters = lesson.PARAMETERS
    facts = SimpleNamespace(runs=runs, parameters=parameters, told=lesson.read_readme(readme),
                            answer_pattern=lesson.answer_pattern(runs[lesson.NAMES[0]][-1]["output"]),
                            said={name: [lesson.plain(s) for s in lesson.sentences(run)] for name, run in runs.items()},
                            asked={name: lesson.questions(run, parameters[name]) for name, run in runs.items()})
    tools = {"chromedriver": chromedriver, "chromium": chromium, "pdftotext": pdftotext, "pdftoppm": pdftoppm}
    problems = []
    with tempfile.TemporaryDirectory(prefix="lesson-check-", ignore_cleanup_errors=True) as tmp:
        target = Path(tmp, "Klasse 9b [Gruppe 2] é", "lesson.html")
        target.parent.mkdir()
        shutil.copyfile(page, target)
        for script, checks in ((False, [no_script]), (True, [guess_first, guess_wrong, guess_kept, guess_bad_number,
                                                             guess_belief, follow_up_guess, steps_in_sight, addresses,
                                                             printed, fetched])):
            browser = Browser(target.as_uri(), tmp, tools, script)
            try:
                for check in checks:
                    problems += check(browser, facts)
            finally:
                browser.driver.quit()
    # Each load of the page says the same again: once is enough.
    return list(dict.fromkeys(problems))


def no_script(b, facts):
    """Without JavaScript: the questions on screen, each run folded, none printed."""
    problems = []
    b.go()
    if facts.answer_pattern.search(b.text()):
        problems.append("lesson.html without JavaScript: an 'After swap' line with a number is on screen "
                        "before any run is opened")
    for name in facts.runs:
        folded = b.find(f'section[id="{name}"] details')
        shown = _flat(folded[0].get_attribute("textContent")) if folded else ""
        missing = [i for i, s in enumerate(facts.said[name], 1) if s not in shown]
        if not folded or folded[0].get_attribute("open") is not None or missing:
            problems.append(f"lesson.html without JavaScript: {name}'s run is not folded, or its steps {missing[:1]} "
                            "are not told as steps.json has them")
    sheet = " ".join(t for t, _ in b.pdf())
    if facts.answer_pattern.search(sheet) or "swap(a, b)" not in sheet:
        problems.append("lesson.html without JavaScript, printed: not the worksheet (an 'After swap' line with a "
                        "number, or no code)")
    return problems


def guess_first(b, facts):
    """The guess asked first, its boxes on a phone's first screen, no answer shown before it."""
    problems, first = [], lesson.NAMES[0]
    b.size(*SIZES[1])
    b.go()
    if not b.js("return [...document.querySelectorAll('#guess input')].every((e) => "
                "e.getBoundingClientRect().bottom <= innerHeight)"):
        problems.append(f"lesson.html at {SIZES[1][0]}x{SIZES[1][1]}: the guess's boxes are not on the first screen")
    b.size(*SIZES[0])
    for address in ("", "#" + first):
        b.go(address)
        button = b.find("#guess button[type=submit]")
        if facts.answer_pattern.search(b.text()) or not button or button[0].is_enabled():
            problems.append(f"lesson.html{address}: an 'After swap' line with a number is on screen before any "
                            "guess, or the guess button is not disabled while the guess is empty")
    if len(b.find("#guess input")) != 2:
        problems.append("lesson.html: no two inputs for the guess")
    return problems


def guess_wrong(b, facts):
    """A guess no edit prints is called wrong; End stops at each question not yet answered, then at the
    last step."""
    problems, first = [], lesson.NAMES[0]
    run, stops = facts.runs[first], []
    b.guess(1, 2)
    if b.verdict() != "false" or any(p in b.text("#verdict") for n, p in facts.parameters.items() if n != first):
        problems.append("lesson.html: a guess no edit prints (1, 2) is not called wrong, or is taken for an edit's")
    for _ in facts.asked[first] + [None]:
        b.keys(b.Keys.END)
        if b.find("#ask")[0].is_displayed():
            stops.append(b.address())
            b.find("#ask-skip")[0].click()
    if stops != [f"#{first}/{q['at']}" for q in facts.asked[first]]:
        problems.append(f"lesson.html: End stops at {stops}, not at each question not yet answered")
    onward, want = b.driver.switch_to.active_element.text, f"Next: {lesson.heading(2, facts.told['titles'])}"
    shown = all(line in b.text() for line in lesson.answer_lines(run[-1]["output"]))
    if b.address() != f"#{first}/{len(run)}" or onward != want or not shown:
        problems.append(f"lesson.html: End does not reach the last step, show its output and focus {want!r} "
                        f"(at {b.address()}, focused {onward!r})")

    return problems


def guess_kept(b, facts):
    """The right guess, with signs and blanks, is called right; the state is kept while the page is
    open, and over a reload."""
    problems, first = [], lesson.NAMES[0]
    typed = [f"+{value}" if k == 0 else f" {value} " for k, value in enumerate(_ends(facts.runs[SECOND][-1]))]
    b.go("#" + SECOND)
    b.guess(*typed)
    right = b.verdict()
    b.keys(b.Keys.ARROW_RIGHT, b.Keys.ARROW_RIGHT)
    b.find(f'nav a[href="#{first}"]')[0].click()
    b.find(f'nav a[href="#{SECOND}"]')[0].click()
    back = (b.address(), b.verdict())
    if right != "true" or back != (f"#{SECOND}/3", "true"):
        problems.append(f"lesson.html#{SECOND}: the guess {typed} is called {right}, or "
                        f"back at Question 2 the page is at {back[0]} with the verdict {back[1]}, not at step 3 "
                        "with its guess")
    # After a reload, End still stops at the first question.
    b.driver.refresh()
    b.keys(b.Keys.END)
    if b.verdict() != "true" or b.address() != f"#{SECOND}/{facts.asked[SECOND][0]['at']}" \
            or not b.find("#ask")[0].is_displayed():
        problems.append(f"lesson.html#{SECOND}/3 reloaded: the guess is lost, or End does not stop at the first "
                        f"question (at {b.address()})")

    return problems


def guess_bad_number(b, facts):  # pylint: disable=unused-argument
    """A number no int holds, or no whole number, names its box, in a live region, and focuses it."""
    problems = []
    for values, k, says in (((10 ** 20, 1), 0, f"{lesson.INT_MIN} to {lesson.INT_MAX}"), ((1, 1.5), 1, "whole")):
        b.go("#" + SECOND)
        b.guess(*values)
        box, hint = b.text(f'label[for="guess-{k}"]'), b.find("#guess-hint")[0]
        if (b.find("#run")[0].is_displayed() or b.driver.switch_to.active_element.get_attribute("id") != f"guess-{k}"
                or says not in hint.text or box not in hint.text or hint.get_attribute("aria-live") != "polite"):
            problems.append(f"lesson.html: the guess {values} does not focus and name the box after {box!r} "
                            f"({says}) in a live region: {hint.text!r}")

    return problems


def guess_belief(b, facts):
    """A guess another edit prints names the belief first, then that edit's parameters (of the first
    edit that prints it)."""
    problems, runs, printed_first = [], facts.runs, {}
    for o, r in runs.items():
        printed_first.setdefault(_ends(r[-1]), o)
    for name, run in runs.items():
        for end, other in printed_first.items():
            if end != _ends(run[-1]):
                b.go(f"#{name}")
                b.guess(*end)
                box = b.find("#verdict")[0]
                if not box.text.startswith("You took") or facts.parameters[other] not in _flat(box.text) \
                        or box.get_attribute("aria-live") != "polite":
                    problems.append(f"lesson.html#{name}: the guess a {end[0]}, b {end[1]} does not name the "
                                    f"belief, then {other}'s {facts.parameters[other]}, in a live region: {box.text!r}")

    return problems


def follow_up_guess(b, facts):
    """The follow-up's guess, checked against README's answer, then README's reason."""
    problems = []
    answer = facts.told["answers"][lesson.FOLLOW_UP_NUMBER]
    right = int(lesson.NUMBER_AT_END.search(answer["output"].strip()).group())
    for value, start in ((right + 1, "Not so"), (right, "Right")):
        b.go("#" + lesson.FOLLOW_UP)
        b.guess(value, form="#follow-guess")
        said = b.text("#follow-said")
        # In sight: whole, or, taller than the window, from its top.
        in_sight = b.js("const r = document.getElementById('follow-said').getBoundingClientRect(); "
                        "return r.top >= -1 && (r.bottom <= innerHeight + 1 || r.top <= 1)")
        if not said.startswith(start) or lesson.plain(answer["reason"]) not in said or not in_sight:
            problems.append(f"lesson.html#{lesson.FOLLOW_UP}: the guess {value} is not met with {start!r} and "
                            f"README's reason, in sight: {said[:80]!r}")
    return problems


def steps_in_sight(b, facts):
    """Every step of every run as steps.json has it, in sight at both sizes, opened by its address and
    reached by the keys, with each question asked and answered in sight."""
    problems = []
    for width, height in SIZES:
        b.size(width, height)
        where = f" at {width}x{height}"
        for name, run in facts.runs.items():
            wrong = []
            for i, step in enumerate(run, 1):
                b.go(f"#{name}/{i}")
                now = b.shown()
                wrong += [f"lesson.html#{name}/{i}{where}: {p}" for p in
                          (_step_differences(step, now, facts.said[name][i - 1]) if width == SIZES[0][0]
                           else [])[:1] + _out_of_sight(now)[:1]]
            wrong += _guessed_run(b, facts, name, width == SIZES[0][0], where)
            problems += wrong[:3]
            if len(wrong) > 3:
                problems.append(f"lesson.html#{name}{where}: {len(wrong) - 3} more steps differ")
    b.size(*SIZES[0])

    # The live text says which line runs next and what the one before did.
    for name, run in facts.runs.items():
        i = next((i for i, s in enumerate(run) if s["code"] == "y = temp;"), None)
        if i is None:
            problems.append(f"{name}'s steps never reach y = temp;")
            continue
        b.go(f"#{name}/{i + 1}")
        live = _flat(b.shown()["live"] or "")
        if "Next to run: y = temp;" not in live or f"{run[i - 1]['code']} ran" not in live:
            problems.append(f"lesson.html#{name}/{i + 1}: the live text does not say that y = temp; runs next and "
                            f"{run[i - 1]['code']} just ran: {live!r}")
    return problems


def _answer(b, q, right, where):
    """Answers the question asked (rightly, or with the first wrong choice and number): a bad number is
    named first; the feedback fits each choice, marks each part, and locks the answer."""
    problems = []
    picked = []
    for k, part in enumerate(q["parts"]):
        if "choices" in part:
            j = part["right"] if right else (part["right"] + 1) % len(part["choices"])
            b.find(f"#ask-{k}-{j}")[0].click()
            picked.append("Right" if right else "Not " + lesson.plain(part["choices"][j]))
        else:
            box = b.find(f"#ask-{k}")[0]
            box.send_keys(f"{part['answer']}x")
            b.find("#ask-check")[0].click()
            label = b.text(f'label[for="ask-{k}"]')
            if "whole" not in b.text("#ask-verdict") or label not in b.text("#ask-verdict") \
                    or b.driver.switch_to.active_element.get_attribute("id") != f"ask-{k}":
                problems.append(f"{where}: '{part['answer']}x' does not name and "
                                f"focus the box after {label!r}: {b.text('#ask-verdict')!r}")
            box.clear()
            box.send_keys(str(part["answer"] + (0 if right else 1)))
            picked.append("Right" if right else "No")
    b.find("#ask-check")[0].click()
    said = b.find("#ask-verdict")[0]
    text = _flat(said.text)
    if any(p not in text for p in picked) or said.get_attribute("aria-live") != "polite" or \
            re.search(r":[^.]*:", text):
        problems.append(f"{where}: the feedback does not start each part with "
                        f"{picked}, one colon a sentence, in a live region: {text!r}")
    marks = b.js("return [...document.querySelectorAll('#ask-verdict .part')].map((e) => e.dataset.right)")
    if marks != [str(right).lower()] * len(q["parts"]) or not b.js(
            "return [...document.querySelectorAll('#ask-parts input')].every((e) => e.disabled)"):
        problems.append(f"{where}, answered: each part is not marked "
                        f"{'right' if right else 'wrong'} ({marks}), or its answer can still be changed")
    return problems


def _guessed_run(b, facts, name, right, where):
    """A guessed run, stepped by the Right arrow: each question asked before the step that answers it and
    answered (rightly, or with the first wrong choice and number), its feedback fitting the choice; the
    guess's verdict whole at the first step, one line after; all in sight."""
    run, problems, asked, step = facts.runs[name], [], [], 1
    b.go(f"#{name}")
    b.guess(*_ends(run[-1]))
    whole = b.shown()
    while step < len(run):
        b.keys(b.Keys.ARROW_RIGHT)
        now = b.shown()
        problems += [f"lesson.html#{name}{where}, step {now['step']} by the Right arrow: {p}"
                     for p in _out_of_sight(now)[:1]]
        if not now["asking"]:
            if now["line"] != run[step]["line"]:
                return problems + [f"lesson.html#{name}{where}: the Right arrow does not reach step {step + 1}"]
            step += 1
            continue
        asked.append(run[step - 1]["code"])
        b.keys(b.Keys.ARROW_RIGHT)
        if b.js("return document.querySelectorAll('#ask input:checked').length") or not b.shown()["asking"]:
            problems.append(f"lesson.html#{name}, step {step}: the Right arrow, pressed while a question is asked, "
                            "picks one of its choices or goes on")
        q = next((q for q in facts.asked[name] if q["at"] == step), None)
        if not q or (q is facts.asked[name][0] and now["swapShown"]):
            return problems + [f"lesson.html#{name}: a question at step {step}, or swap's frame before the call's"]
        problems += _answer(b, q, right, f"lesson.html#{name}, asked at step {step}")
        problems += [f"lesson.html#{name}{where}, answered at step {step}: {p}" for p in _out_of_sight(b.shown())]
        b.find("#ask-skip")[0].click()
        if b.shown()["line"] != run[step]["line"]:
            return problems + [f"lesson.html#{name}: after the question at step {step}, Continue does not go on"]
        step += 1
    if asked != [run[q["at"] - 1]["code"] for q in facts.asked[name]] or not {"x = y;", "y = temp;"} <= set(asked):
        problems.append(f"lesson.html#{name}: a guessed run asks before {asked}, not before the call, x = y; and "
                        "y = temp;")
    moved = b.shown()
    if not whole["verdictInSight"] or not moved["verdictInSight"] or moved["verdictHeight"] >= whole["verdictHeight"]:
        problems.append(f"lesson.html#{name}{where}: the verdict on the guess is out of sight, or not shorter once "
                        "the run has moved on")
    return problems


def addresses(b, facts):
    """The addresses gdb shows, and any address typed in the address bar."""
    problems, runs = [], facts.runs
    distinct = {}
    for name, run in runs.items():
        i = lesson.first_in_swap(run)
        b.go(f"#{name}/{i + 1}")
        distinct[name] = len(set(b.shown()["addresses"]))
    by_ref = lesson.NAMES[0]
    by_value = next(name for name, parameters in lesson.PARAMETERS.items() if "&" not in parameters)
    if not 0 < distinct[by_ref] < distinct[by_value]:
        problems.append(f"lesson.html: in swap, {by_ref} shows {distinct[by_ref]} distinct addresses, "
                        f"{by_value} {distinct[by_value]}: fewer by reference, none missing, expected")
    for name, run in runs.items():
        b.go(f"#{name}/99")
        problems += [f"lesson.html#{name}/99: '{line}' is not shown" for line in lesson.answer_lines(run[-1]["output"])
                     if line not in b.text()]
    b.go(f"#{by_ref}/1")
    if facts.answer_pattern.search(b.text()):
        problems.append(f"lesson.html#{by_ref}/1: an 'After swap' line is shown already")

    # Any address opens a valid state, and then shows it; a step that is not one, the edit's question.
    for address in ODD_ADDRESSES + [f"#{SECOND}/{s}" for s in BAD_STEPS]:
        b.go(address)
        new = b.driver.get_log("browser")
        b.logs["browser"] += new
        errors = [e["message"] for e in new if e.get("level") == "SEVERE"]
        state = _state_problem(b.js(STATE_JS), runs)
        if errors or state:
            problems.append(f"lesson.html{address}: {state or 'console error: ' + errors[0]}")
        elif address.split("/")[-1] in BAD_STEPS and b.address() != "#" + SECOND:
            problems.append(f"lesson.html{address}: opens {b.address()}, not #{SECOND} as any step that is not one")

    # Holding an arrow key: the address is not rewritten at key-repeat rate.
    b.go(f"#{by_ref}/1")
    held = len(runs[by_ref]) - 1  # key-repeats from the first step to the last
    for n in range(held * 2 * 12):
        key = ("ArrowRight", 39) if n // held % 2 == 0 else ("ArrowLeft", 37)
        for kind in ("rawKeyDown", "keyUp") if n % held == held - 1 else ("rawKeyDown",):
            b.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                "type": kind, "key": key[0], "code": key[0], "windowsVirtualKeyCode": key[1],
                "autoRepeat": kind == "rawKeyDown" and n % held != 0})
    time.sleep(0.5)
    step = b.shown()["step"]
    if b.address() != f"#{by_ref}/{step}":
        problems.append(f"lesson.html: after holding an arrow key at step {step}, the address is {b.address()}")
    return problems


def printed(b, facts):
    """The answer key, on screen and printed: each answer, with README's title and reason, on one page;
    the worksheet: README's titles, no answer, each question's page filled."""
    problems, runs, told = [], facts.runs, facts.told
    b.go("#answers")
    text = b.text()
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    faint = [t for rgb, t in b.js(INKS_JS) if _contrast(rgb) < 4.5]
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    if faint:
        problems.append(f"lesson.html#answers printed: text faint on paper (contrast below 4.5:1): {faint[0]!r}")
    key_pages = b.pdf()
    # pdftotext parts words where the font changes: compared without blanks.
    bare = [re.sub(r"\s+", "", t) for t, _ in key_pages]
    for n in range(1, lesson.FOLLOW_UP_NUMBER + 1):
        answer = told["answers"][n]
        output = runs[lesson.NAMES[n - 1]][-1]["output"] if n <= len(runs) else answer["output"]
        problems += [f"lesson.html#answers: Answer {n}'s '{line}' is not shown" for line in output.splitlines()
                     if line not in text][:1]
        heading = re.sub(r"\s+", "", f"Answer {n}: {answer['title']}")
        output, reason = re.sub(r"\s+", "", output), re.sub(r"\s+", "", lesson.plain(answer["reason"]))
        pages = [t for t in bare if heading in t]
        if len(pages) != 1 or output not in pages[0] or reason not in pages[0]:
            problems.append(f"lesson.html#answers printed: Answer {n}: {answer['title']}, its output and README's "
                            f"reason are not on one page: {lesson.plain(answer['reason'])[:60]!r}...")
    # The key's items, numbered as the worksheet's.
    items = b.js("return [...document.querySelectorAll('#answers .key-answer, #worksheet .q')].map((e) => "
                 "[...e.querySelectorAll('.during li')].map((li) => li.textContent))")
    key, sheet_items = items[:len(items) // 2], items[len(items) // 2:]
    if [len(i) for i in key] != [len(i) for i in sheet_items] or "pointer" not in key[0][-1]:
        problems.append(f"lesson.html#answers: the key's items while it runs, {[len(i) for i in key]}, are not "
                        f"numbered as the worksheet's, {[len(i) for i in sheet_items]}, the pointer's last")
    # Printed anywhere but at #answers, even at a run's last step: the worksheet.
    for address in (f"#{lesson.NAMES[0]}/{len(runs[lesson.NAMES[0]])}", ""):
        b.go(address)
        pages = b.pdf()
        sheet = " ".join(t for t, _ in pages)
        if facts.answer_pattern.search(sheet) or "swap(a, b)" not in sheet or "pointer" not in sheet:
            problems.append(f"lesson.html{address} printed (the worksheet) shows an 'After swap' line with a number, "
                            "or lacks the code or the debugger's question")
    for n in range(1, lesson.FOLLOW_UP_NUMBER + 1):
        title = lesson.heading(n, told['titles'])
        on = [fill for t, fill in pages if re.sub(r"\s+", "", title) in re.sub(r"\s+", "", t)]
        if len(on) != 1 or on[0] < 0.9:
            problems.append(f"lesson.html printed (the worksheet): {title!r} is not on a page of its own, filled "
                            f"(filled: {', '.join(f'{f:.0%}' for _, f in pages)})")
    return problems


def fetched(b, facts):  # pylint: disable=unused-argument
    """Nothing fetched, nothing complained about."""
    problems = []
    b.go("")
    own = urllib.parse.unquote(b.url)
    for entry in b.logs["performance"]:
        msg = json.loads(entry["message"])["message"]
        if msg.get("method") != "Network.requestWillBeSent":
            continue
        req = msg["params"]["request"]["url"]
        if not req.startswith(("data:", "about:")) and urllib.parse.unquote(req.split("#")[0]) != own:
            problems.append(f"lesson.html fetches {req}")
    problems += [f"lesson.html: console {e['level']}: {e['message']}" for e in b.logs["browser"]
                 if e.get("level") in ("SEVERE", "WARNING")]
    return problems


# What the page shows of the current step, read from the drawn boxes, and
# whether the line, Next, the question, the verdict and the frames are in the window.
SHOWN_JS = r"""
const q = (s, r) => (r || document).querySelector(s);
const run = q('#run');
if (!run || run.hidden) return null;
const [mainVars, swapVars] = arguments;  // main's ints, and swap's parameters and temp, by name
const main = q('.frame[data-frame="main"]', run), swapF = q('.frame[data-frame="swap"]', run);
const val = (f, name) => (f && q('[data-box="' + name + '"] .val', f) || {}).textContent?.trim();
const alias = (v) => (q('.alias[data-alias="' + v + '"]', main)?.closest('[data-box]') || {dataset: {}}).dataset.box;
const within = (e, box) => {
  if (!e) return false;
  const r = e.getBoundingClientRect(), b = box ? box.getBoundingClientRect() : null;
  return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth &&
         (!b || (r.top >= b.top && r.bottom <= b.bottom));
};
const cur = q('#code [aria-current="step"]'), ask = q('#ask'), verdict = q('#verdict'), status = q('#status');
const groups = [...run.querySelectorAll('#frames [role="group"]')];
return {
  line: cur ? Number(cur.dataset.line) : null, step: Number((location.hash.match(/\/(\d+)$/) || [])[1]),
  swapShown: !!swapF, groups: groups.map((g) => g.getAttribute('aria-label')),
  values: Object.fromEntries([...mainVars.map((v) => [v, val(main, v)]), ...swapVars.map((v) => [v, val(swapF, v)])]),
  names: Object.fromEntries(swapVars.map((v) => [v, alias(v)])),
  addresses: [...run.querySelectorAll('#frames .addr')].map((e) => (e.textContent.match(/0x[0-9a-f]+/) || [''])[0]),
  output: q('#output').textContent, live: status.textContent, live_polite: status.getAttribute('aria-live'),
  asking: !ask.hidden, checked: !ask.hidden && q('#ask-check').disabled,
  lineInSight: within(cur, q('#code-box')), nextInSight: within(q('[data-go="next"]', run)),
  askInSight: ask.hidden || within(ask), verdictInSight: within(verdict),
  verdictHeight: verdict.getBoundingClientRect().height, framesInSight: groups.map((g) => within(g)),
  narrow: innerWidth < 800,
};
"""

# Which part of the page shows, and what the address says.
STATE_JS = r"""
const shows = (id) => { const e = document.getElementById(id); return !!e && e.getClientRects().length > 0; };
const cur = document.querySelector('#code [aria-current="step"]');
return {hash: location.hash, app: shows('app'), guess: shows('guess'), run: shows('run'),
        answers: shows('answers'), follow: shows('follow-up'),
        title: (document.getElementById('app-title') || {}).textContent,
        line: cur ? Number(cur.dataset.line) : null};
"""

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


def _state_problem(seen, runs):
    """Why the page's state is not the one its address names; None when it is."""
    h, names = seen["hash"], list(runs)
    m = re.fullmatch(r"#([^/]+)(?:/(\d+))?", h)
    if h in ("#answers", "#" + lesson.FOLLOW_UP):
        ok = seen["answers" if h == "#answers" else "follow"] and not seen["app"]
    elif h == "" or (m and m.group(1) in runs and m.group(2) is None):
        name = m.group(1) if m else names[0]
        ok = seen["guess"] and not seen["run"] and seen["title"].startswith(f"Question {names.index(name) + 1}:")
    elif m and m.group(1) in runs and 1 <= int(m.group(2)) <= len(runs[m.group(1)]):
        ok = seen["run"] and seen["line"] == runs[m.group(1)][int(m.group(2)) - 1]["line"]
    else:
        return f"the address became {h!r}, which names no state"
    return None if ok else f"the address became {h!r}, but the page shows {seen}"


def _num(text):
    return int(text) if text is not None and re.fullmatch(r"-?\d+", text) else None


def _out_of_sight(shown):
    if not shown:
        return ["the run is not shown"]
    out = [f"{what} is out of sight" for what, key in (("the current line", "lineInSight"), ("Next", "nextInSight"),
                                                        ("the question", "askInSight")) if not shown[key]]
    # On a phone: a frame; every frame while a question is asked; once checked, main's, which its feedback names.
    seen = shown["framesInSight"]
    if not (all(seen) if not shown["narrow"] or shown["asking"] and not shown["checked"] else
            seen[0] if shown["checked"] else any(seen)):
        out.append(f"a frame is out of sight ({', '.join(shown['groups'])}: {shown['framesInSight']})")
    return out


def _step_differences(step, shown, sentence):
    if not shown:
        return ["the run is not shown"]
    diffs = []
    if shown["line"] != step["line"]:
        diffs.append(f"line {shown['line']} is marked (aria-current), steps.json has {step['line']}")
    in_swap = step["function"] == "swap"
    if shown["swapShown"] != in_swap or shown["groups"] != ["main's frame", "swap's frame"][:1 + in_swap]:
        diffs.append(f"the frames shown are the groups {shown['groups']}, steps.json says the run is in "
                     f"{step['function']}")
    values, names = shown["values"], shown["names"]
    for var in (*lesson.MAIN_VARS, "temp")[:len(lesson.MAIN_VARS) + (in_swap and shown["swapShown"])]:
        if _num(values[var]) != step[var]:
            diffs.append(f"{var} shows {values[var]!r}, steps.json has {step[var]}")
    for var in lesson.PARAMS if in_swap and shown["swapShown"] else ():
        p = step[var]
        if p["reference"] and (values[var] is not None or names[var] != p["refers_to"]):
            diffs.append(f"{var} should be drawn as a name of {p['refers_to']}")
        elif not p["reference"] and (_num(values[var]) != p["value"] or names[var] is not None):
            diffs.append(f"{var} should be a box of its own holding {p['value']}")
    seen = in_swap and shown["swapShown"]
    want = sorted(step["addresses"][v] for v in lesson.MAIN_VARS + lesson.PARAMS) if seen else []
    if sorted(shown["addresses"]) != want:
        diffs.append(f"the addresses shown are {shown['addresses']}, gdb showed {want}")
    if (shown["output"] or "") != step["output"]:
        diffs.append(f"the output shows {shown['output']!r}, steps.json has {step['output']!r}")
    if shown["live_polite"] != "polite" or _flat(shown["live"] or "") != sentence:
        diffs.append(f"the live text is {shown['live']!r}, lesson.py says {sentence!r}")
    return diffs
