#!/usr/bin/env python3
"""swapdemo's lesson page: a step-by-step view of each variant's real run.

  lesson.py record --gdb GDB --out steps.json [--goldens DIR] by-reference=PROG by-value=PROG ...
      runs each program under gdb and writes what it sees at each line (and
      the whole output of each, as DIR/NAME.out).
  lesson.py page --steps steps.json --out lesson.html by-reference=SRC ...
      makes the one-file page from lesson.html (the template beside this file).

compare() and check_page() serve the tests (tests/e2e.py); check_page needs
python3-selenium, chromium, chromium-driver and poppler-utils' pdftotext.
When gdb runs this file (gdb -x lesson.py), it records one run instead.
"""

import argparse
import html
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

VARIANTS = ["by-reference", "by-value", "x-by-value", "y-by-value"]
REMAKE = "remake it with: cmake --build --preset native --target update-expected"
HERE = Path(__file__).resolve().parent
MAX_STEPS = 200  # a run of swapdemo has about 14


# ---------------------------------------------------------------- in gdb

def _trace_in_gdb(out_json, out_text):
    """Steps through main (and into swap) and writes the stops as JSON."""
    import gdb  # pylint: disable=import-error,import-outside-toplevel

    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("break main", to_string=True)
    gdb.execute("run < /dev/null > " + shlex.quote(out_text), to_string=True)

    def decl_line(name, frame):
        sym = gdb.lookup_symbol(name, frame.block())[0]
        return sym.line if sym is not None else 0

    def source_line(sal):
        try:
            lines = Path(sal.symtab.fullname()).read_text(errors="replace").splitlines()
            return lines[sal.line - 1]
        except (OSError, IndexError, AttributeError):
            return ""

    def param(frame, name, a_addr, b_addr):
        value = frame.read_var(name)
        is_ref = value.type.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
        target = value.referenced_value() if is_ref else value
        ref = None
        if is_ref:
            addr = int(target.address)
            ref = "a" if addr == a_addr else "b" if addr == b_addr else "?"
        return {"reference": is_ref, "refers_to": ref, "value": int(target)}

    steps = []
    if gdb.selected_frame().find_sal().symtab is None:
        Path(out_json).write_text(json.dumps({"error": "main has no line information: "
                                                       "build it with -O0 -g"}))
        return
    while len(steps) < MAX_STEPS:
        try:
            frame = gdb.selected_frame()
        except gdb.error:
            break  # the program has ended
        name = frame.name()
        if name not in ("main", "swap"):
            break  # main has returned
        main_frame = frame if name == "main" else frame.older()
        main_line = main_frame.find_sal().line
        step = {"function": name, "line": frame.find_sal().line,
                "code": source_line(frame.find_sal()).strip(),
                "a": None, "b": None, "x": None, "y": None, "temp": None}
        addrs = {}
        for var in ("a", "b"):
            value = main_frame.read_var(var)
            addrs[var] = int(value.address)
            if main_line > decl_line(var, main_frame):
                step[var] = int(value)
        if name == "swap":
            step["x"] = param(frame, "x", addrs["a"], addrs["b"])
            step["y"] = param(frame, "y", addrs["a"], addrs["b"])
            if step["line"] > decl_line("temp", frame):
                step["temp"] = int(frame.read_var("temp"))
        step["output"] = Path(out_text).read_text(errors="replace")
        steps.append(step)
        calls_swap = name == "main" and re.search(r"\bswap\s*\(", source_line(frame.find_sal()))
        gdb.execute("step" if calls_swap else "next", to_string=True)

    Path(out_json).write_text(json.dumps(steps))
    try:
        gdb.execute("kill", to_string=True)
    except gdb.error:
        pass


# ---------------------------------------------------------------- record

def record_one(gdb_path, program):
    """The list of stops of one program's run under gdb."""
    with tempfile.TemporaryDirectory() as tmp:
        out_json = os.path.join(tmp, "steps.json")
        env = dict(os.environ, LESSON_TRACE_JSON=out_json,
                   LESSON_TRACE_TEXT=os.path.join(tmp, "output.txt"))
        cmd = [gdb_path, "-nx", "-q", "-batch", "-iex", "set debuginfod enabled off",
               "-x", str(Path(__file__).resolve()), str(program)]
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120, check=False)
        if not os.path.exists(out_json):
            raise RuntimeError(f"gdb recorded nothing for {program}:\n{proc.stderr.strip()}")
        steps = json.loads(Path(out_json).read_text())
    if isinstance(steps, dict):
        raise RuntimeError(f"{program}: {steps['error']}")
    if not steps or steps[0]["function"] != "main":
        raise RuntimeError(f"gdb did not stop in main of {program} (built with -g?)")
    if not any(s["function"] == "swap" for s in steps):
        raise RuntimeError(f"gdb never stepped into swap in {program} (built with -O0 -g?)")
    return steps


def record(gdb_path, programs):
    return {"note": "Written by lesson.py record from gdb's runs of the programs; do not edit. "
                    "After main.cpp changes: " + REMAKE.split(": ", 1)[1],
            "variants": {name: {"steps": record_one(gdb_path, programs[name])}
                         for name in VARIANTS}}


def dump(data):
    return json.dumps(data, sort_keys=True, indent=2) + "\n"


# ---------------------------------------------------------------- compare

def _show(value):
    if value is None:
        return "not set"
    if isinstance(value, dict):
        if value.get("reference"):
            return f"a name for main's {value.get('refers_to')} (holding {value.get('value')})"
        return f"an int of its own holding {value.get('value')}"
    if isinstance(value, str):
        return json.dumps(value)
    return str(value)


def _first_line_apart(was, now):
    a, b = was.splitlines(), now.splitlines()
    for n in range(max(len(a), len(b))):
        x = a[n] if n < len(a) else None
        y = b[n] if n < len(b) else None
        if x != y:
            return f"output line {n + 1}", x, y
    return "output", was, now


def compare(recorded, committed, limit=3):
    """Problems where committed steps.json is not what gdb recorded."""
    head = "lesson.html (lesson/steps.json) is not what gdb shows: "
    diffs = []
    rec = (recorded or {}).get("variants", {})
    com = (committed or {}).get("variants", {})
    for name in VARIANTS + sorted((set(rec) | set(com)) - set(VARIANTS)):
        r = rec.get(name, {}).get("steps")
        c = com.get(name, {}).get("steps")
        if r is None or c is None:
            if r != c:
                diffs.append(f"{name}: {'missing there' if c is None else 'not in the recording'}")
            continue
        for i, (rs, cs) in enumerate(zip(r, c), 1):
            for key in sorted(set(rs) | set(cs)):
                was, now = cs.get(key), rs.get(key)
                if was == now:
                    continue
                if key == "output" and isinstance(was, str) and isinstance(now, str):
                    key, was, now = _first_line_apart(was, now)
                diffs.append(f"{name} step {i}: {key} is {_show(was)} there, gdb shows {_show(now)}")
        if len(r) != len(c):
            diffs.append(f"{name}: {len(c)} steps there, gdb shows {len(r)}")
    problems = [f"{head}{d}; {REMAKE}" for d in diffs[:limit]]
    if len(diffs) > limit:
        problems.append(f"lesson.html (lesson/steps.json): {len(diffs) - limit} more differences")
    return problems


# ---------------------------------------------------------------- page

def _esc(text):
    return html.escape(text, quote=True)


def describe(step, index, count):
    """The step as one sentence: what the page's live region says too."""
    where = f"Step {index} of {count}: line {step['line']} in {step['function']}."
    owner = "main's " if step["function"] == "swap" else ""
    parts = []
    for var in ("a", "b"):
        value = step[var]
        parts.append(f"{owner}{var} is " + (str(value) if value is not None else "not set yet"))
    text = f"{where} {parts[0]}, {parts[1]}."
    if step["function"] == "swap":
        for var in ("x", "y"):
            p = step[var]
            if p["reference"]:
                text += f" {var} is another name for main's {p['refers_to']}."
            else:
                text += f" {var} is an int of its own, {p['value']}."
        temp = step["temp"]
        text += f" temp is {temp}." if temp is not None else " temp is not set yet."
    out = step["output"].splitlines()
    text += " Output so far: " + (" / ".join(out) if out else "nothing yet") + "."
    return text


def changed_lines(base, other):
    """(line number, text) of each line of other that differs from base."""
    a, b = base.splitlines(), other.splitlines()
    if len(a) != len(b):
        return [(i, t) for i, t in enumerate(b, 1) if i > len(a) or a[i - 1] != t]
    return [(i, t) for i, (s, t) in enumerate(zip(a, b), 1) if s != t]


def _parameters(source):
    m = re.search(r"void\s+swap\s*\(([^)]*)\)", source)
    return m.group(1).strip() if m else "?"


def _code(source, edited=()):
    rows = []
    for i, line in enumerate(source.splitlines(), 1):
        cls = "ln edited" if i in edited else "ln"
        rows.append(f'<span class="{cls}" data-line="{i}"><span class="no">{i}</span>'
                    f'{_esc(line)}\n</span>')
    return '<pre class="code">' + "".join(rows) + "</pre>"


def _edit_text(name, sources):
    if name == "by-reference":
        return f"As it ships: swap takes <code>{_esc(_parameters(sources[name]))}</code>."
    lines = changed_lines(sources["by-reference"], sources[name])
    nums = " and ".join(str(n) for n, _ in lines)
    return (f"The edit: change line{'s' if len(lines) > 1 else ''} {nums} so swap takes "
            f"<code>{_esc(_parameters(sources[name]))}</code>.")


TITLES = {
    "by-reference": "As shipped: by reference",
    "by-value": "Edit 1: both by value",
    "x-by-value": "Edit 2: x by value",
    "y-by-value": "Edit 3: y by value",
}
QUESTION = "What will the last two lines of the output say?"


def blanks(steps):
    """The run's last two lines, as the program prints them, with room for the values."""
    last = steps["variants"]["by-reference"]["steps"][-1]["output"].splitlines()[-2:]
    return '<pre class="blanks">' + "\n".join(_esc(re.sub(r"-?\d+$", "________", line)) for line in last) + "</pre>"


def render_static(steps, sources):
    """The page without JavaScript: code, questions, and each run folded."""
    out = []
    for name in VARIANTS:
        run = steps["variants"][name]["steps"]
        items = "".join(f"<li>{_esc(describe(s, i, len(run)))}</li>"
                        for i, s in enumerate(run, 1))
        out.append(
            f'<section class="static variant" id="{name}" aria-labelledby="h-{name}">'
            f'<h2 id="h-{name}">{_esc(TITLES[name])}</h2>'
            f"<p>{_edit_text(name, sources)}</p>"
            f"{_code(sources[name], [n for n, _ in changed_lines(sources['by-reference'], sources[name])])}"
            f"<p><strong>{QUESTION}</strong> Write your guess down first.</p>{blanks(steps)}"
            f'<details class="answer"><summary>The run, step by step (opening this shows the '
            f"answer)</summary><ol>{items}</ol><p>The whole output:</p>"
            f'<pre class="output">{_esc(run[-1]["output"])}</pre></details></section>')
    return "\n".join(out)


def render_worksheet(steps, sources):
    """The printed worksheet: the code, the edits and room for answers."""
    out = [f"<h2>The program</h2>{_code(sources['by-reference'])}",
           f'<div class="q"><p><strong>1. {QUESTION}</strong></p>{blanks(steps)}'
           '<p>Why?</p><div class="room"></div></div>']
    for n, name in enumerate(VARIANTS[1:], 2):
        rows = "".join(f'<span class="ln"><span class="no">{i}</span>{_esc(t)}\n</span>'
                       for i, t in changed_lines(sources["by-reference"], sources[name]))
        out.append(f'<div class="edit"><h2>{_esc(TITLES[name])}</h2>'
                   f"<p>Change the program like this, then answer again.</p>"
                   f'<pre class="code">{rows}</pre>'
                   f"<p><strong>{n}. {QUESTION}</strong></p>{blanks(steps)}"
                   '<p>Why?</p><div class="room"></div></div>')
    return "\n".join(out)


def _json_for_script(data):
    text = json.dumps(data, sort_keys=True, ensure_ascii=True)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def check_steps(steps, sources):
    """Reasons the steps cannot be shown with these sources."""
    problems = []
    for name in VARIANTS:
        run = steps.get("variants", {}).get(name, {}).get("steps")
        if not run:
            problems.append(f"lesson/steps.json has no steps for {name}")
            continue
        lines = sources[name].splitlines()
        for i, s in enumerate(run, 1):
            line = s.get("line", 0)
            text = lines[line - 1].strip() if 1 <= line <= len(lines) else None
            if text != s.get("code"):
                problems.append(f"lesson.html's steps (lesson/steps.json) were recorded from another main.cpp: {name} "
                                f"step {i} is at line {line}, {s.get('code')!r}, but there the "
                                f"source has {text!r}; {REMAKE}")
                break
    return problems


def make_page(steps, sources, template=None):
    template = template if template is not None else (HERE / "lesson.html").read_text("utf-8")
    sources = {n: t.replace("\r\n", "\n") for n, t in sources.items()}
    # A page that shows old steps is still made; its tests fail until the
    # steps are remade.
    for problem in check_steps(steps, sources):
        print(f"lesson.py page: warning: {problem}", file=sys.stderr)
    data = {"order": VARIANTS, "variants": {}}
    for name in VARIANTS:
        data["variants"][name] = {
            "title": TITLES[name],
            "edit": _edit_text(name, sources),
            "source": sources[name],
            "changed": changed_lines(sources["by-reference"], sources[name]),
            "steps": steps["variants"][name]["steps"],
        }
    nav = "\n".join(f'<li><a href="#{name}">{_esc(TITLES[name].split(":")[0])}</a></li>' for name in VARIANTS)
    values = {"NAV": nav, "STATIC": render_static(steps, sources), "WORKSHEET": render_worksheet(steps, sources),
              "DATA": _json_for_script(data)}
    for key in values:
        if template.count("{{" + key + "}}") != 1:
            raise ValueError(f"lesson.html should hold {{{{{key}}}}} once")
    page = re.sub(r"\{\{(NAV|STATIC|WORKSHEET|DATA)\}\}", lambda m: values[m.group(1)], template)
    return page


# ---------------------------------------------------------------- browser check

def _pdf_text(pdf_bytes, pdftotext):
    """The text of a PDF, by pdftotext."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "page.pdf")
        Path(path).write_bytes(pdf_bytes)
        return subprocess.run([pdftotext, "-layout", path, "-"], capture_output=True,
                              text=True, check=True).stdout


AFTER_RE = re.compile(r"After swap, value of [ab] :\s*-?\d")


def _last_lines(run):
    return [line for line in run[-1]["output"].splitlines() if line.startswith("After swap")]


def _norm(text):
    return re.sub(r"[ \t\u00a0]+", " ", text)


def check_page(page, steps, chromedriver, chromium, pdftotext):
    """Problems seen when Chromium opens the page; empty when there are none."""
    # pylint: disable=import-outside-toplevel,too-many-locals,too-many-statements
    import base64
    import urllib.parse
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    data = json.loads(Path(steps).read_text("utf-8")) if not isinstance(steps, dict) else steps
    runs = {name: data["variants"][name]["steps"] for name in VARIANTS}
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
                         "--disable-sync", "--window-size=1280,1000", "--user-data-dir=" + profile):
                options.add_argument(flag)
            if not script:
                options.add_argument("--blink-settings=scriptEnabled=false")
            if hasattr(os, "geteuid") and os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
            return webdriver.Chrome(service=Service(executable_path=str(chromedriver)),
                                    options=options)

        def pdf_of(driver):
            out = driver.execute_cdp_cmd("Page.printToPDF", {"printBackground": True})
            return _norm(_pdf_text(base64.b64decode(out["data"]), pdftotext))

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
                told = _norm(folded[0].get_attribute("textContent")) if folded else ""
                if not folded or folded[0].get_attribute("open") is not None:
                    problems.append(f"lesson.html without JavaScript: {name}'s run is not folded")
                missing = [i for i, st in enumerate(run, 1)
                           if _norm(describe(st, i, len(run))) not in told]
                if missing:
                    problems.append(f"lesson.html without JavaScript: {name}'s step "
                                    f"{missing[0]} is not told as steps.json has it")
            sheet = pdf_of(driver)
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

            def go(address=""):
                for kind, entries in logs.items():
                    entries += driver.get_log(kind)
                driver.get("about:blank")
                driver.get(url + address)

            def verdict():
                found = driver.find_elements(By.CSS_SELECTOR, "#verdict[data-right]")
                return found[0].get_attribute("data-right") if found and found[0].is_displayed() else None

            def visible():
                return _norm(driver.find_element(By.TAG_NAME, "body").text)

            def pdf():
                return pdf_of(driver)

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
                inputs[0].send_keys("1")
                inputs[1].send_keys("2")
                driver.find_element(By.CSS_SELECTOR, "#guess button[type=submit]").click()
                # The focus is in the stepper now: End goes to the last step.
                ActionChains(driver).send_keys(Keys.END).perform()
                text = visible()
                for line in _last_lines(runs["by-reference"]):
                    if line not in text:
                        problems.append(f"lesson.html: after a guess, '{line}' is not shown")
                if verdict() != "false":
                    problems.append("lesson.html: a wrong guess (1, 2) is not called wrong")
                if not driver.current_url.endswith("#by-reference/" + str(len(runs["by-reference"]))):
                    problems.append("lesson.html: End does not go to the last step "
                                    f"(address is {driver.current_url.split('#')[-1]})")

            # A right guess is called right.
            last = runs["by-value"][-1]
            go("#by-value")
            for field, value in zip(driver.find_elements(By.CSS_SELECTOR, "#guess input"),
                                    (last["a"], last["b"])):
                field.send_keys(str(value))
            ActionChains(driver).send_keys(Keys.ENTER).perform()
            if verdict() != "true":
                problems.append(f"lesson.html#by-value: the right guess ({last['a']}, {last['b']}) "
                                "is not called right")

            # Every step of every run as steps.json has it.
            for name, run in runs.items():
                wrong = []
                for i, step in enumerate(run, 1):
                    go(f"#{name}/{i}")
                    wrong += [f"lesson.html#{name}/{i}: {p}" for p in
                              _step_differences(step, driver.execute_script(SHOWN_JS), i, len(run))[:1]]
                problems += wrong[:3]
                if len(wrong) > 3:
                    problems.append(f"lesson.html#{name}: {len(wrong) - 3} more steps differ")
                go(f"#{name}/99")
                text = visible()
                for line in _last_lines(run):
                    if line not in text:
                        problems.append(f"lesson.html#{name}/99: '{line}' is not shown")
            go("#by-reference/1")
            if AFTER_RE.search(visible()) or "After swap" in driver.execute_script(
                    "return (document.getElementById('output') || {}).textContent || ''"):
                problems.append("lesson.html#by-reference/1: an 'After swap' line is shown already")

            # The answer key, on screen and printed.
            go("#answers")
            text = visible()
            key_pdf = pdf()
            for name, run in runs.items():
                for line in run[-1]["output"].splitlines():
                    if line not in text:
                        problems.append(f"lesson.html#answers: {name}'s '{line}' is not shown")
                        break
                want = "\n".join(run[-1]["output"].splitlines())
                if _norm(want).replace("\n", " ") not in re.sub(r"\s*\n\s*", " ", key_pdf):
                    problems.append(f"lesson.html#answers printed: {name}'s output is not in it")
            go("")
            sheet = pdf()
            if AFTER_RE.search(sheet):
                problems.append("lesson.html printed (the worksheet) shows an 'After swap' "
                                "line with a number")
            if "swap(a, b)" not in sheet:
                problems.append("lesson.html printed (the worksheet) lacks the code")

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


# What the page shows of the current step, read from the drawn boxes.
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
const cur = q('#code .current');
return {
  line: cur ? Number(cur.dataset.line) : null,
  swapShown: !!swapF,
  a: val(q('[data-box="a"]', frame('main'))),
  b: val(q('[data-box="b"]', frame('main'))),
  temp: swapF ? val(q('[data-box="temp"]', swapF)) : undefined,
  x: swapF ? val(q('[data-box="x"]', swapF)) : undefined,
  y: swapF ? val(q('[data-box="y"]', swapF)) : undefined,
  xName: names.x, yName: names.y,
  output: (q('#output') || {}).textContent,
  live: (q('#status') || {}).textContent,
  live_polite: q('#status') ? q('#status').getAttribute('aria-live') : null,
};
"""


def _num(text):
    return int(text) if text is not None and re.fullmatch(r"-?\d+", text) else None


def _step_differences(step, shown, index, count):
    if not shown:
        return ["the run is not shown"]
    diffs = []
    if shown["line"] != step["line"]:
        diffs.append(f"line {shown['line']} is marked, steps.json has {step['line']}")
    in_swap = step["function"] == "swap"
    if shown["swapShown"] != in_swap:
        diffs.append(f"swap's frame is {'shown' if shown['swapShown'] else 'not shown'}, "
                     f"steps.json says the run is in {step['function']}")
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
    if (shown["output"] or "") != step["output"]:
        key, was, now = _first_line_apart(shown["output"] or "", step["output"])
        diffs.append(f"{key} shows {was!r}, steps.json has {now!r}")
    if shown["live_polite"] != "polite" or _norm(shown["live"] or "") != _norm(
            describe(step, index, count)):
        diffs.append(f"the live text is {shown['live']!r}")
    return diffs


# ---------------------------------------------------------------- command line

def _pairs(items, what):
    found = {}
    for item in items:
        name, sep, path = item.partition("=")
        if not sep or name not in VARIANTS:
            raise SystemExit(f"lesson.py: expected NAME={what} with NAME one of "
                             f"{', '.join(VARIANTS)}, got {item!r}")
        found[name] = path
    missing = [n for n in VARIANTS if n not in found]
    if missing:
        raise SystemExit(f"lesson.py: missing {', '.join(n + '=' + what for n in missing)}")
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(prog="lesson.py", description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("record", help="record each program's run under gdb")
    p.add_argument("--gdb", default="gdb")
    p.add_argument("--out", required=True)
    p.add_argument("--goldens", help="also write each program's whole output there, as NAME.out")
    p.add_argument("programs", nargs="+", metavar="NAME=PROG")
    p = sub.add_parser("page", help="make the one-file lesson page")
    p.add_argument("--steps", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("sources", nargs="+", metavar="NAME=SRC")
    args = parser.parse_args(argv)

    if args.command == "record":
        programs = _pairs(args.programs, "PROG")
        try:
            data = record(args.gdb, programs)
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as err:
            print(f"lesson.py record: {err}", file=sys.stderr)
            return 1
        Path(args.out).write_text(dump(data), "utf-8")
        if args.goldens:
            for name, run in data["variants"].items():
                Path(args.goldens, name + ".out").write_bytes(run["steps"][-1]["output"].encode())
        return 0
    sources = {n: Path(p).read_text("utf-8") for n, p in _pairs(args.sources, "SRC").items()}
    steps = json.loads(Path(args.steps).read_text("utf-8"))
    Path(args.out).write_text(make_page(steps, sources), "utf-8")
    return 0


if os.environ.get("LESSON_TRACE_JSON") and "gdb" in sys.modules:
    _trace_in_gdb(os.environ["LESSON_TRACE_JSON"], os.environ["LESSON_TRACE_TEXT"])
elif __name__ == "__main__":
    sys.exit(main())
