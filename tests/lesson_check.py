"""lesson.html in headless Chromium (python3-selenium, chromium, chromium-driver) and
printed (poppler-utils' pdftotext): check_page() returns the problems seen."""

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

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lesson"))
import lesson  # noqa: E402  pylint: disable=wrong-import-position

AFTER_RE = re.compile(r"After swap, value of [ab] :\s*-?\d")
SIZES = [(1366, 768), (390, 844)]  # a laptop, a phone
# Addresses a student may type or a link may carry; each opens a state of its own.
ODD_ADDRESSES = ["#constructor", "#__proto__", "#toString/2", "#by-value/abc", "#by-value/-1", "#by-value/1.5",
                 "#BY-VALUE", "#answers/3", "#nonsense", "#by-value//2", "#%E0%A4%A", "#by-value/0"]


def _norm(text):
    return re.sub(r"[ \t\u00a0]+", " ", text)


def _flat(text):
    return " ".join(text.split())


def _pdf_pages(pdf_bytes, pdftotext):
    """Each page of a PDF: its words as one line, and how far down its ink reaches (0 to 1)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "page.pdf")
        Path(path).write_bytes(pdf_bytes)
        out = subprocess.run([pdftotext, "-bbox", path, "-"], capture_output=True, text=True, check=True).stdout
        # poppler-utils' pdftoppm, beside pdftotext: each page as grey pixels.
        subprocess.run([str(Path(pdftotext).with_name("pdftoppm")), "-gray", "-r", "24", path,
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


def _last_lines(run):
    return [line for line in run[-1]["output"].splitlines() if line.startswith("After swap")]


def _contrast(rgb):
    """Contrast of a colour against white paper."""
    def lum(c):
        c = c / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lum(c) for c in rgb)
    return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05)


def check_page(page, steps, readme, chromedriver, chromium, pdftotext):
    """Problems seen when Chromium opens the page; empty when there are none."""
    # pylint: disable=import-outside-toplevel,too-many-locals,too-many-statements,too-many-branches
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    data = json.loads(Path(steps).read_text("utf-8")) if not isinstance(steps, dict) else steps
    runs = {name: data["variants"][name]["steps"] for name in lesson.NAMES}
    said = {name: [lesson.plain(s) for s in lesson.sentences(run)] for name, run in runs.items()}
    told = lesson.read_readme(readme, len(runs) + 1)
    parameters = {e["name"]: e["parameters"] for e in lesson.EDITS}
    problems = []
    tmp = tempfile.mkdtemp(prefix="lesson-check-")
    try:
        folder = Path(tmp) / "Klasse 9b [Gruppe 2] é"
        folder.mkdir()
        target = folder / "lesson.html"
        shutil.copyfile(page, target)
        url = target.as_uri()

        def start(script=True):
            options = webdriver.ChromeOptions()
            if chromium:
                options.binary_location = str(chromium)
            profile = tempfile.mkdtemp(prefix="profile-", dir=tmp)
            for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--window-size=1366,768", "--user-data-dir=" + profile):
                options.add_argument(flag)
            if not script:
                options.add_argument("--blink-settings=scriptEnabled=false")
            if hasattr(os, "geteuid") and os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
            return webdriver.Chrome(service=Service(executable_path=str(chromedriver)),
                                    options=options)

        def pdf_of(driver):
            """As printed on paper: no background graphics, the browser's default."""
            driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            out = driver.execute_cdp_cmd("Page.printToPDF", {"printBackground": False})
            return _pdf_pages(base64.b64decode(out["data"]), pdftotext)

        # Without JavaScript: the questions on screen, each run folded, none printed.
        driver = start(script=False)
        try:
            driver.get(url)
            text = _norm(driver.find_element(By.TAG_NAME, "body").text)
            if AFTER_RE.search(text):
                problems.append("lesson.html without JavaScript: an 'After swap' line with a "
                                "number is on screen before any run is opened")
            for name, run in runs.items():
                folded = driver.find_elements(By.CSS_SELECTOR, f'section[id="{name}"] details')
                shown = _flat(folded[0].get_attribute("textContent")) if folded else ""
                if not folded or folded[0].get_attribute("open") is not None:
                    problems.append(f"lesson.html without JavaScript: {name}'s run is not folded")
                missing = [i for i, s in enumerate(said[name], 1) if s not in shown]
                if missing:
                    problems.append(f"lesson.html without JavaScript: {name}'s step "
                                    f"{missing[0]} is not told as steps.json has it")
            sheet = " ".join(t for t, _ in pdf_of(driver))
            if AFTER_RE.search(sheet) or "swap(a, b)" not in sheet:
                problems.append("lesson.html without JavaScript, printed: not the worksheet "
                                "(an 'After swap' line with a number, or no code)")
        finally:
            driver.quit()

        driver = start()
        try:
            # What the browser's own start page fetched is not the page's doing.
            driver.get("about:blank")
            driver.get_log("performance")
            driver.get_log("browser")
            logs = {"performance": [], "browser": []}

            def size(width, height):
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

            def go(address=""):
                for kind, entries in logs.items():
                    entries += driver.get_log(kind)
                driver.get("about:blank")
                driver.get(url + address)

            def severe():
                entries = driver.get_log("browser")
                logs["browser"].extend(entries)
                return [e["message"] for e in entries if e.get("level") == "SEVERE"]

            def verdict():
                found = driver.find_elements(By.CSS_SELECTOR, "#verdict[data-right]")
                return found[0].get_attribute("data-right") if found and found[0].is_displayed() else None

            def visible():
                return _norm(driver.find_element(By.TAG_NAME, "body").text)

            def shown():
                return driver.execute_script(SHOWN_JS)

            def guess(a, b):
                for field, value in zip(driver.find_elements(By.CSS_SELECTOR, "#guess input"), (a, b)):
                    field.clear()
                    field.send_keys(str(value))

            size(*SIZES[0])
            # Asks first: no result on screen until a guess is given.
            for address in ("", "#by-reference"):
                go(address)
                if AFTER_RE.search(visible()):
                    problems.append(f"lesson.html{address}: an 'After swap' line with a number "
                                    "is on screen before any guess")
                buttons = driver.find_elements(By.CSS_SELECTOR, "#guess button[type=submit]")
                if not buttons or buttons[0].is_enabled():
                    problems.append(f"lesson.html{address}: the guess button is not disabled "
                                    "while the guess is empty")
            inputs = driver.find_elements(By.CSS_SELECTOR, "#guess input")
            if len(inputs) != 2:
                problems.append("lesson.html: no two inputs for the guess")
            else:
                guess(1, 2)
                driver.find_element(By.CSS_SELECTOR, "#guess button[type=submit]").click()
                # The focus is in the stepper now: End goes to the last step.
                ActionChains(driver).send_keys(Keys.END).perform()
                text = visible()
                for line in _last_lines(runs["by-reference"]):
                    if line not in text:
                        problems.append(f"lesson.html: after a guess, '{line}' is not shown")
                if verdict() != "false":
                    problems.append("lesson.html: a wrong guess (1, 2) is not called wrong")
                if any(p in _flat(driver.find_element(By.ID, "verdict").text) for p in parameters.values()):
                    problems.append("lesson.html: a guess no edit prints (1, 2) is taken for an edit's")
                if not driver.current_url.endswith("#by-reference/" + str(len(runs["by-reference"]))):
                    problems.append("lesson.html: End does not go to the last step "
                                    f"(address is {driver.current_url.split('#')[-1]})")

            # A right guess is called right.
            last = runs["by-value"][-1]
            go("#by-value")
            guess(last["a"], last["b"])
            ActionChains(driver).send_keys(Keys.ENTER).perform()
            if verdict() != "true":
                problems.append(f"lesson.html#by-value: the right guess ({last['a']}, {last['b']}) "
                                "is not called right")

            # A guess is read as a C++ int: signs and blanks taken, int's range said.
            go("#by-value")
            guess("+100", " 200 ")
            ActionChains(driver).send_keys(Keys.ENTER).perform()
            if verdict() != "true":
                problems.append("lesson.html#by-value: the guess '+100', ' 200 ' is not read as 100, 200")
            go("#by-value")
            guess("99999999999999999999", "1")
            hint = driver.find_element(By.ID, "guess-hint")
            if (driver.find_element(By.CSS_SELECTOR, "#guess button[type=submit]").is_enabled()
                    or f"{lesson.INT_MIN} to {lesson.INT_MAX}" not in hint.text
                    or hint.get_attribute("aria-live") != "polite"):
                problems.append("lesson.html: the guess 99999999999999999999 is not refused with int's range "
                                f"({lesson.INT_MIN} to {lesson.INT_MAX}) in a live region")

            # A guess another edit prints names that edit's parameters.
            for name, run in runs.items():
                for other, other_run in runs.items():
                    end = (other_run[-1]["a"], other_run[-1]["b"])
                    if end == (run[-1]["a"], run[-1]["b"]):
                        continue
                    go(f"#{name}")
                    guess(*end)
                    ActionChains(driver).send_keys(Keys.ENTER).perform()
                    box = driver.find_element(By.ID, "verdict")
                    if parameters[other] not in _flat(box.text) or box.get_attribute("aria-live") != "polite":
                        problems.append(f"lesson.html#{name}: the guess a {end[0]}, b {end[1]} does not name "
                                        f"{other}'s {parameters[other]} in a live region: {box.text!r}")

            # During a guessed run, the page asks before Next shows the answer.
            run = runs["by-reference"]
            call = next(i for i, s in enumerate(run) if s["function"] == "swap")
            go("#by-reference")
            guess(run[-1]["a"], run[-1]["b"])
            ActionChains(driver).send_keys(Keys.ENTER).perform()
            asked_at = None
            for _ in range(len(run)):
                ActionChains(driver).send_keys(Keys.ARROW_RIGHT).perform()
                if driver.find_element(By.ID, "ask").is_displayed():
                    asked_at = shown()
                    break
            if not asked_at or asked_at["line"] != run[call - 1]["line"] or asked_at["swapShown"]:
                problems.append("lesson.html: no question before Next enters swap "
                                f"(asked at {asked_at and asked_at['line']})")
            else:
                for k, p in enumerate(lesson.PARAMS):
                    right = 0 if run[call][p]["reference"] else 1
                    driver.find_element(By.ID, f"ask-{k}-{right}").click()
                driver.find_element(By.ID, "ask-check").click()
                answer = driver.find_element(By.ID, "ask-verdict")
                if not answer.text.startswith("Right") or answer.get_attribute("aria-live") != "polite":
                    problems.append(f"lesson.html: the right answer at the call is not called right in a live "
                                    f"region: {answer.text!r}")
                driver.find_element(By.ID, "ask-skip").click()
                if (shown() or {}).get("line") != run[call]["line"]:
                    problems.append("lesson.html: after the question, Next does not go into swap")

            # Every step of every run as steps.json has it, in sight at both sizes,
            # opened by its address and reached by the keys.
            for width, height in SIZES:
                size(width, height)
                where = f" at {width}x{height}"
                for name, run in runs.items():
                    wrong = []
                    for i, step in enumerate(run, 1):
                        go(f"#{name}/{i}")
                        now = shown()
                        wrong += [f"lesson.html#{name}/{i}{where}: {p}" for p in
                                  (_step_differences(step, now, said[name][i - 1]) if width == SIZES[0][0]
                                   else [])[:1] + _out_of_sight(now, width)[:1]]
                    go(f"#{name}/1")
                    for i in range(2, len(run) + 1):
                        ActionChains(driver).send_keys(Keys.ARROW_RIGHT).perform()
                        now = shown()
                        if now["line"] != run[i - 1]["line"]:
                            wrong.append(f"lesson.html#{name}{where}: the Right arrow does not reach step {i}")
                            break
                        wrong += [f"lesson.html#{name}{where}, step {i} by the Right arrow: {p}"
                                  for p in _out_of_sight(now, width)[:1]]
                    problems += wrong[:3]
                    if len(wrong) > 3:
                        problems.append(f"lesson.html#{name}{where}: {len(wrong) - 3} more steps differ")
            size(*SIZES[0])

            # The live text says which line runs next and what the one before did.
            for name, run in runs.items():
                i = next(i for i, s in enumerate(run) if s["code"] == "y = temp;")
                go(f"#{name}/{i + 1}")
                live = _flat(shown()["live"] or "")
                if "Next to run: y = temp;" not in live or f"{run[i - 1]['code']} ran" not in live:
                    problems.append(f"lesson.html#{name}/{i + 1}: the live text does not say that y = temp; "
                                    f"runs next and {run[i - 1]['code']} just ran: {live!r}")

            # The addresses gdb shows: a reference has its referent's.
            distinct = {}
            for name, run in runs.items():
                i = next(i for i, s in enumerate(run) if s["function"] == "swap")
                go(f"#{name}/{i + 1}")
                distinct[name] = len(set(shown()["addresses"]))
            by_ref, by_value = lesson.NAMES[0], lesson.NAMES[1]
            if not 0 < distinct[by_ref] < distinct[by_value]:
                problems.append(f"lesson.html: in swap, {by_ref} shows {distinct[by_ref]} distinct addresses, "
                                f"{by_value} {distinct[by_value]}: fewer by reference, none missing, expected")
            for name, run in runs.items():
                go(f"#{name}/99")
                text = visible()
                for line in _last_lines(run):
                    if line not in text:
                        problems.append(f"lesson.html#{name}/99: '{line}' is not shown")
            go("#by-reference/1")
            if AFTER_RE.search(visible()) or "After swap" in driver.execute_script(
                    "return (document.getElementById('output') || {}).textContent || ''"):
                problems.append("lesson.html#by-reference/1: an 'After swap' line is shown already")

            # Any address opens a valid state, and then shows it.
            for address in ODD_ADDRESSES:
                go(address)
                errors = severe()
                state = _state_problem(driver.execute_script(STATE_JS), runs)
                if errors or state:
                    problems.append(f"lesson.html{address}: {state or 'console error: ' + errors[0]}")

            # Holding an arrow key: the address is not rewritten at key-repeat rate.
            go(f"#{by_ref}/1")
            held = len(runs[by_ref]) - 1  # key-repeats from the first step to the last
            for n in range(held * 2 * 12):
                key = ("ArrowRight", 39) if n // held % 2 == 0 else ("ArrowLeft", 37)
                for kind in ("rawKeyDown", "keyUp") if n % held == held - 1 else ("rawKeyDown",):
                    driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                        "type": kind, "key": key[0], "code": key[0], "windowsVirtualKeyCode": key[1],
                        "autoRepeat": kind == "rawKeyDown" and n % held != 0})
            time.sleep(0.5)
            now = shown()
            if not driver.current_url.endswith(f"#{by_ref}/{now['step']}"):
                problems.append(f"lesson.html: after holding an arrow key at step {now['step']}, the address "
                                f"is {driver.current_url.split('#')[-1]}")

            # The answer key, on screen and printed: each answer, with README's reason, on one page.
            go("#answers")
            text = visible()
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
            faint = driver.execute_script(INKS_JS)
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
            faint = [t for rgb, t in faint if _contrast(rgb) < 4.5]
            if faint:
                problems.append(f"lesson.html#answers printed: text faint on paper (contrast below 4.5:1): "
                                f"{faint[0]!r}")
            key_pages = pdf_of(driver)
            key_pdf = " ".join(t for t, _ in key_pages)
            for name, run in runs.items():
                for line in run[-1]["output"].splitlines():
                    if line not in text:
                        problems.append(f"lesson.html#answers: {name}'s '{line}' is not shown")
                        break
                want = "\n".join(run[-1]["output"].splitlines())
                if _flat(want) not in key_pdf:
                    problems.append(f"lesson.html#answers printed: {name}'s output is not in it")
            # pdftotext parts words where the font changes: compared without blanks.
            bare_pages = [re.sub(r"\s+", "", t) for t, _ in key_pages]
            for n, answer in told["answers"].items():
                if n > len(runs) + 1:
                    continue
                output = re.sub(r"\s+", "", runs[lesson.NAMES[n - 1]][-1]["output"] if n <= len(runs)
                                else answer["output"])
                reason = re.sub(r"\s+", "", lesson.plain(answer["reason"]))
                pages = [t for t in bare_pages if f"Answer{n}:" in t]
                if reason not in "".join(bare_pages):
                    problems.append(f"lesson.html#answers printed: README's reason for Answer {n} is not in it: "
                                    f"{lesson.plain(answer['reason'])[:60]!r}...")
                elif len(pages) != 1 or output not in pages[0] or reason not in pages[0]:
                    problems.append(f"lesson.html#answers printed: Answer {n}, its output and its reason are "
                                    "not on one page")
            go("")
            pages = pdf_of(driver)
            sheet = " ".join(t for t, _ in pages)
            if AFTER_RE.search(sheet):
                problems.append("lesson.html printed (the worksheet) shows an 'After swap' "
                                "line with a number")
            if "swap(a, b)" not in sheet:
                problems.append("lesson.html printed (the worksheet) lacks the code")
            for n in range(1, len(runs) + 2):
                if f"Question {n}:" not in sheet:
                    problems.append(f"lesson.html printed (the worksheet) lacks Question {n}")
            if any(fill < 0.5 for _, fill in pages[:-1]):
                problems.append("lesson.html printed (the worksheet) has a page more than half empty "
                                f"(filled: {', '.join(f'{f:.0%}' for _, f in pages)})")

            # Nothing fetched, nothing complained about.
            go("")
            own = urllib.parse.unquote(url)
            for entry in logs["performance"]:
                msg = json.loads(entry["message"])["message"]
                if msg.get("method") != "Network.requestWillBeSent":
                    continue
                req = msg["params"]["request"]["url"]
                if req.startswith(("data:", "about:")):
                    continue
                if urllib.parse.unquote(req.split("#")[0]) != own:
                    problems.append(f"lesson.html fetches {req}")
            for entry in logs["browser"]:
                if entry.get("level") in ("SEVERE", "WARNING"):
                    problems.append(f"lesson.html: console {entry['level']}: {entry['message']}")
        finally:
            driver.quit()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    # Each load of the page says the same again: once is enough.
    return list(dict.fromkeys(problems))


# What the page shows of the current step, read from the drawn boxes, and
# whether the line, Next and the frames are in the window.
SHOWN_JS = r"""
const q = (s, r) => (r || document).querySelector(s);
const run = q('#run');
if (!run || run.hidden) return null;
const val = (box) => box ? q('.val', box).textContent.trim() : undefined;
const frame = (f) => q('.frame[data-frame="' + f + '"]', run);
const swapF = frame('swap');
const names = {};
for (const v of ['x', 'y']) {
  const alias = q('.frame[data-frame="main"] .alias[data-alias="' + v + '"]', run);
  names[v] = alias ? alias.closest('[data-box]').dataset.box : null;
}
const cur = q('#code [aria-current="step"]');
const within = (e, box) => {
  if (!e) return false;
  const r = e.getBoundingClientRect(), b = box ? box.getBoundingClientRect() : null;
  return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth &&
         (!b || (r.top >= b.top && r.bottom <= b.bottom));
};
const groups = [...run.querySelectorAll('#frames [role="group"]')];
const step = (location.hash.match(/\/(\d+)$/) || [])[1];
return {
  line: cur ? Number(cur.dataset.line) : null,
  step: Number(step),
  swapShown: !!swapF,
  a: val(q('[data-box="a"]', frame('main'))),
  b: val(q('[data-box="b"]', frame('main'))),
  temp: swapF ? val(q('[data-box="temp"]', swapF)) : undefined,
  x: swapF ? val(q('[data-box="x"]', swapF)) : undefined,
  y: swapF ? val(q('[data-box="y"]', swapF)) : undefined,
  xName: names.x, yName: names.y,
  groups: groups.map((g) => g.getAttribute('aria-label')),
  addresses: [...run.querySelectorAll('#frames .addr')].map((e) => (e.textContent.match(/0x[0-9a-f]+/) || [''])[0]),
  output: (q('#output') || {}).textContent,
  live: (q('#status') || {}).textContent,
  live_polite: q('#status') ? q('#status').getAttribute('aria-live') : null,
  lineInSight: within(cur, q('#code-box')),
  nextInSight: within(q('[data-go="next"]', run)),
  framesInSight: groups.map((g) => within(g)),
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
    h = seen["hash"]
    names = list(runs)
    m = re.fullmatch(r"#([a-z-]+)(?:/(\d+))?", h)
    if h == "#answers":
        ok = seen["answers"] and not seen["app"]
    elif h == "#" + lesson.FOLLOW_UP:
        ok = seen["follow"] and not seen["app"]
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


def _out_of_sight(shown, width):
    if not shown:
        return ["the run is not shown"]
    out = []
    if not shown["lineInSight"]:
        out.append("the current line is out of sight")
    if not shown["nextInSight"]:
        out.append("Next is out of sight")
    frames = shown["framesInSight"]
    if not (all(frames) if width >= 800 else any(frames)):
        out.append(f"a frame is out of sight ({', '.join(shown['groups'])}: {frames})")
    return out


def _step_differences(step, shown, sentence):
    if not shown:
        return ["the run is not shown"]
    diffs = []
    if shown["line"] != step["line"]:
        diffs.append(f"line {shown['line']} is marked (aria-current), steps.json has {step['line']}")
    in_swap = step["function"] == "swap"
    if shown["swapShown"] != in_swap:
        diffs.append(f"swap's frame is {'shown' if shown['swapShown'] else 'not shown'}, "
                     f"steps.json says the run is in {step['function']}")
    groups = ["main's frame", "swap's frame"] if in_swap else ["main's frame"]
    if shown["groups"] != groups:
        diffs.append(f"the frames are the groups {shown['groups']}, expected {groups}")
    for var in ("a", "b"):
        if _num(shown[var]) != step[var]:
            diffs.append(f"{var} shows {shown[var]!r}, steps.json has {step[var]}")
    if in_swap and shown["swapShown"]:
        if _num(shown["temp"]) != step["temp"]:
            diffs.append(f"temp shows {shown['temp']!r}, steps.json has {step['temp']}")
        for var in ("x", "y"):
            p = step[var]
            if p["reference"]:
                if shown[var] is not None or shown[var + "Name"] != p["refers_to"]:
                    diffs.append(f"{var} should be drawn as a name of {p['refers_to']}")
            elif _num(shown[var]) != p["value"] or shown[var + "Name"] is not None:
                diffs.append(f"{var} should be a box of its own holding {p['value']}")
        want = sorted(step["addresses"][v] for v in ("a", "b", "x", "y"))
        if sorted(shown["addresses"]) != want:
            diffs.append(f"the addresses shown are {shown['addresses']}, gdb showed {want}")
    if (shown["output"] or "") != step["output"]:
        diffs.append(f"the output shows {shown['output']!r}, steps.json has {step['output']!r}")
    if shown["live_polite"] != "polite" or _flat(shown["live"] or "") != sentence:
        diffs.append(f"the live text is {shown['live']!r}, lesson.py says {sentence!r}")
    return diffs
