"""Text from the data made safe to print on a terminal.

Column names and file names come from files that anyone may have written. A
raw ESC or OSC sequence in one would move the cursor, recolour or retitle the
terminal, or plant a hyperlink; a bidirectional override (U+202E) would show
the rest of the line reversed. Each such character is shown instead as a
visible escape (`\\x1b`, `\\u202e`), and shortening a text never cuts an
escape in half, so no shortened text can end in the middle of a sequence.
"""

import unicodedata

_NAMED = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}
ELLIPSIS = "..."


def _token(char: str) -> str:
    """`char` as it is shown: itself, or a visible escape if it is not printable."""
    # isprintable() is False for controls (Cc), format characters (Cf: the
    # bidirectional overrides and isolates, zero-width characters), line and
    # paragraph separators, surrogates, private-use and unassigned code
    # points, and spaces other than " ". Spaces are harmless; the rest is
    # escaped.
    if char.isprintable() or unicodedata.category(char) == "Zs":
        return char
    if char in _NAMED:
        return _NAMED[char]
    code = ord(char)
    if code < 0x100:
        return f"\\x{code:02x}"
    if code < 0x10000:
        return f"\\u{code:04x}"
    return f"\\U{code:08x}"


def visible_tokens(text: str) -> list[str]:
    """One token per character of `text`: the character or its escape."""
    return [_token(char) for char in text]


def visible(text: str) -> str:
    """`text` with every control, format and separator character escaped."""
    if text.isprintable():
        return text
    return "".join(visible_tokens(text))


def fit_visible(text: str, width: int) -> str:
    """`visible(text)` in at most `width` characters, shortened with "...".

    The cut falls between escapes, never inside one.
    """
    shown = visible(text)
    if len(shown) <= width:
        return shown
    kept: list[str] = []
    room = width - len(ELLIPSIS)
    for token in visible_tokens(text):
        room -= len(token)
        if room < 0:
            break
        kept.append(token)
    return "".join(kept) + ELLIPSIS


def _json_escape(char: str) -> str:
    code = ord(char)
    if code < 0x10000:
        return f"\\u{code:04x}"
    code -= 0x10000  # JSON writes the others as a UTF-16 surrogate pair
    return f"\\u{0xD800 + (code >> 10):04x}\\u{0xDC00 + (code & 0x3FF):04x}"


def json_for_terminals(text: str) -> str:
    """JSON `text` with the characters `visible` escapes written as \\u escapes.

    JSON escapes the C0 controls itself, but not DEL, the C1 controls (0x9b
    is a one-byte CSI), bidirectional overrides or other format characters.
    Escaped, the text still reads back as the same JSON value.
    """
    if text.replace("\n", "").isprintable():
        return text
    return "".join(
        char if char == "\n" or _token(char) == char else _json_escape(char) for char in text
    )
