"""The page's text as HTML, and back: escaped text, code, lists in words."""

import html
import re


def esc(text):
    return html.escape(str(text), quote=True)


def code_span(code):
    return f"<code>{esc(code)}</code>"


def joined(items):
    """"a, b and c"."""
    items = list(items)
    return ", ".join(items[:-1]) + " and " + items[-1] if len(items) > 1 else "".join(items)


def plain(markup):
    """What a browser shows of HTML as text, blanks run together."""
    markup = re.sub(r"</?(p|li|ul|ol|div|br)\b[^>]*>", " ", markup)
    return " ".join(html.unescape(re.sub(r"<[^>]+>", "", markup)).split())
