"""A lesson page in headless Chromium (selenium): what it shows, in one look of SHOWN_JS, keys pressed as the
keyboard sends them, and the page printed to PDF, read with poppler-utils' pdftotext and pdftoppm."""

import base64
import html
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path

WAIT = 10  # seconds a state may take to show, on a loaded machine
KEY_CODES = {"ArrowRight": 39, "ArrowLeft": 37, "Home": 36, "End": 35}

# What the page shows: the run's step, its frames, boxes and references, the question, the verdict on the guess,
# and whether each is in the window.
SHOWN_JS = r"""
const shown = () => {
  const q = (s, r) => (r || document).querySelector(s);
  const all = (s, r) => [...(r || document).querySelectorAll(s)];
  const shows = (e) => !!e && e.getClientRects().length > 0;
  const within = (e, box) => {
    if (!e) return false;
    const r = e.getBoundingClientRect(), b = box ? box.getBoundingClientRect() : null;
    return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth &&
           (!b || (r.top >= b.top && r.bottom <= b.bottom));
  };
  // As a student sees it: all it shows (its name, boxes and references) in the window, if not its last border.
  const seen = (e) => {
    const kids = [...e.children].filter(shows);
    return within(e) || kids.length > 0 && kids.every((k) => within(k) || !k.getBoundingClientRect().height);
  };
  const addr = (e) => ((q('.addr', e) || {}).textContent || '').match(/0x[0-9a-f]+/)?.[0] || null;
  const run = q('#run'), cur = q('#code [aria-current="step"]'), ask = q('#ask'), verdict = q('#verdict');
  const status = q('#status'), focus = document.activeElement, onward = q('#onward');
  // Whole, or, taller than the window, from its top.
  const tall = (e) => {
    const r = e.getBoundingClientRect();
    return r.height > 0 && r.top >= -1 && (r.bottom <= innerHeight + 1 || r.top <= 1) && r.left >= 0 &&
           r.right <= innerWidth;
  };
  // Its text but for the pictures of frames it holds.
  const prose = (e) => {
    const c = e.cloneNode(true);
    c.querySelectorAll('.sides, .frames, .frame').forEach((f) => f.remove());
    return c.textContent;
  };
  // Whether the live region, #live, tells e: polite, and holding e's first sentence (or its start).
  const told = (e) => {
    const live = q('#live'), said = (live && live.textContent || '').replace(/\s+/g, ' ');
    const first = (prose(e).replace(/\s+/g, ' ').trim().match(/^[^.!?]+[.!?]*/) || [''])[0];
    return live && live.getAttribute('aria-live') === 'polite' && first && said.includes(first.slice(0, 100))
      ? 'polite' : null;
  };
  return {
    view: [innerWidth, innerHeight], scrolled: Math.round(scrollY),
    hash: location.hash, step: Number((location.hash.match(/\/(\d+)$/) || [])[1]) || null,
    at: Number((status.textContent.match(/^\s*Step (\d+) of/) || [])[1]) || null,
    run: shows(run), guess: shows(q('#guess')), answers: shows(q('#answers')), app: shows(q('#app')),
    title: q('#app-title').textContent, line: cur ? Number(cur.dataset.line) : null,
    frames: all('#frames .frame[role="group"]').map((f) => ({
      label: f.getAttribute('aria-label'), gone: f.hasAttribute('data-gone'), inSight: seen(f),
      box: ((r) => [r.left, r.top, r.right, r.bottom].map(Math.round))(f.getBoundingClientRect()),
      boxes: all('.box[data-box]', f).map((b) => [b.dataset.box, q('.val', b) ? q('.val', b).textContent.trim() : null,
                                                   all('.alias[data-alias]', b).map((a) => a.dataset.alias).sort(),
                                                   addr(b)]),
      refs: all('p.refname[data-ref]', f).map((p) => [p.dataset.ref, addr(p)]),
    })),
    framesText: q('#frames').textContent, addrNote: shows(q('.addr-note')),
    addresses: !!q('#addresses') && q('#addresses').checked,
    output: q('#output').textContent, live: status.textContent, livePolite: told(status),
    kind: shows(ask) ? ask.dataset.kind : '',
    asking: shows(ask), checked: shows(ask) && q('#ask-check').disabled, prompt: q('#ask-prompt').textContent,
    askSaid: q('#ask-verdict').innerText, askLive: told(q('#ask-verdict')),
    askProse: prose(q('#ask-verdict')), askParts: all('#ask-verdict .part').map(prose),
    marks: all('#ask-verdict .part').map((e) => e.dataset.right),
    locked: all('#ask-parts input').every((e) => e.disabled), picked: all('#ask input:checked').length,
    verdict: verdict.innerText, right: verdict.getAttribute('data-right'),
    verdictLive: told(verdict),
    verdictInSight: tall(verdict),
    onward: shows(onward) ? onward.innerText.trim() : null,
    focus: focus && focus !== document.body ? focus.id || focus.textContent.trim() : null,
    lineInSight: within(cur, q('#code-box')), nextInSight: within(q('[data-go="next"]', run)),
    // Once checked, the feedback and Continue, which has the focus.
    askInSight: !shows(ask) || tall(ask) || q('#ask-check').disabled && tall(q('#ask-verdict')) &&
      within(q('#ask-skip')),
    narrow: innerWidth < 800,
    wide: document.documentElement.scrollWidth > (innerWidth < 800 ? screen.width : innerWidth),  // a phone's may grow
    labels: Object.fromEntries(all('#ask label[for]').map((l) => [l.htmlFor, l.textContent])),
  };
};
"""

# What the page shows at each of the addresses (arguments[0]), typed in one after another.
VISIT_JS = r"""
const [addresses, done] = arguments;
(async () => {
  const out = [];
  for (const h of addresses) {
    if (location.hash !== h) {
      // The page's own listener, added first, has drawn the state when this one runs.
      await new Promise((ok) => { window.addEventListener('hashchange', ok, { once: true }); location.hash = h; });
    }
    out.push(shown());
  }
  return out;
})().then(done, (e) => done(String(e)));
"""


def flat(text):
    return " ".join((text or "").split())


def _inked(pgm):
    """How far down a page (a binary PGM) its last dark pixel is, from 0 to 1."""
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+\d+\s", pgm)
    width, height = int(m.group(1)), int(m.group(2))
    pixels = pgm[m.end():]
    rows = [r for r in range(height) if min(pixels[r * width:(r + 1) * width]) < 224]
    return (rows[-1] + 1) / height if rows else 0


class Browser:
    """Chromium with the page at url, the case's tools from t; with addresses, the page's control that shows them
    turned on at each load. Used with `with`, which quits it."""

    def __init__(self, url, tmp, t, script=True, addresses=False):
        # pylint: disable=import-outside-toplevel
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        self.By, self.Keys, self.chains, self.url, self.t, self.addresses = By, Keys, ActionChains, url, t, addresses
        options = webdriver.ChromeOptions()
        options.binary_location = t.tool("CHROMIUM")
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1366,768", "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=tmp)):
            options.add_argument(flag)
        if not script:
            options.add_argument("--blink-settings=scriptEnabled=false")
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(executable_path=t.tool("CHROMEDRIVER")), options=options)
        self.driver.set_script_timeout(3 * WAIT)
        # What the browser's own start page fetched is not the page's doing.
        self.driver.get("about:blank")
        self.logs = {kind: [] for kind in ("performance", "browser")}
        for kind in self.logs:
            self.driver.get_log(kind)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.driver.quit()

    def size(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def go(self, address=""):
        """The page loaded afresh at an address, as in a new tab."""
        for kind, entries in self.logs.items():
            entries += self.driver.get_log(kind)
        self.driver.execute_script("try { sessionStorage.clear(); } catch (e) {}")
        self.driver.get("about:blank")
        self.driver.get(self.url + address)
        if self.addresses:
            self.js("const box = document.getElementById('addresses'); if (box && !box.checked) box.click();")

    def new_logs(self):
        """What the browser logged since last asked; kept for what go() gathers."""
        logged = self.driver.get_log("browser")
        self.logs["browser"] += logged
        return logged

    def find(self, css):
        return self.driver.find_elements(self.By.CSS_SELECTOR, css)

    def text(self, css="body"):
        found = self.find(css)
        return flat(found[0].text) if found else ""

    def keys(self, *keys):
        self.chains(self.driver).send_keys(*keys).perform()

    def press(self, key, kinds=("rawKeyDown", "keyUp"), repeat=False):
        """A key pressed and let go, as the keyboard sends it; with kinds=("rawKeyDown",), held down, a
        key-repeat of the keyboard's own when repeat."""
        for kind in kinds:
            self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                "type": kind, "key": key, "code": key, "windowsVirtualKeyCode": KEY_CODES[key],
                "autoRepeat": repeat and kind == "rawKeyDown"})

    def click(self, css):
        self.js("document.querySelector(arguments[0]).click()", css)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def shown(self):
        return self.js(SHOWN_JS + "return shown();")

    def until(self, ready, timeout=WAIT):
        """What the page shows once ready(shown) holds, or as it is when the timeout has passed."""
        deadline = time.monotonic() + timeout
        while True:
            now = self.shown()
            if ready(now) or time.monotonic() > deadline:
                return now
            time.sleep(0.02)

    def visit(self, addresses):
        """What the page shows at each address, typed in one after another."""
        return self.driver.execute_async_script(SHOWN_JS + VISIT_JS, addresses)

    def guess(self, *values):
        """Types a guess in the guess's empty boxes and presses Enter: how many boxes there were."""
        fields = self.find("#guess input")
        for k, (field, value) in enumerate(zip(fields, values), 1):
            field.send_keys(str(value) + (self.Keys.ENTER if k == len(fields) else ""))
        return len(fields)

    def pdf(self):
        """The page printed as on paper (no background graphics, the browser's default): each page's words as one
        line, and how far down its ink reaches."""
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        out = self.driver.execute_cdp_cmd("Page.printToPDF", {"printBackground": False})
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp, "page.pdf")
            path.write_bytes(base64.b64decode(out["data"]))
            words = subprocess.run([self.t.tool("PDFTOTEXT"), "-bbox", path, "-"], capture_output=True, text=True,
                                   check=True).stdout
            subprocess.run([self.t.tool("PDFTOPPM"), "-gray", "-r", "24", path, Path(tmp, "p")], check=True)
            fills = [_inked(f.read_bytes()) for f in sorted(Path(tmp).glob("*.pgm"))]
        texts = [flat(html.unescape(" ".join(re.findall(r"<word [^>]*>(.*?)</word>", m))))
                 for m in re.findall(r"<page [^>]*>(.*?)</page>", words, re.S)]
        return list(zip(texts, fills))
