#!/usr/bin/env python3
"""Generate txt/LICENSE from the plain-text GNU GPL version 3.

Usage: python3 txt/make-license.py [GPL-3 source] [output]

Defaults: /usr/share/common-licenses/GPL-3 and LICENSE next to this script.

The generated document is, line by line:
  - three header lines (program, rights holder and year; project page;
    contact address) and one empty line;
  - the short notice from the GPL's "How to Apply These Terms" appendix,
    reflowed: its first paragraph in three lines, one empty line, its
    second paragraph in its own four lines; the last paragraph, which
    points to the full text, is left out because the full text follows;
  - two empty lines;
  - the license text from "GNU GENERAL PUBLIC LICENSE" through
    "END OF TERMS AND CONDITIONS" with leading indentation removed and the
    publisher's copyright line below the version line left out;
  - two empty lines and a last line of three spaces.
Every line ends with CR LF; the result is checked to be plain ASCII.
"""

import os
import sys
import textwrap

HEADER = [
    "lexitally Copyright (C) 2023 The lexitally developers",
    "Project page: see the README of the source distribution",
    "Contact: lexitally developers <lexitally@example.org>",
]

# Width used to reflow the notice's first paragraph into three lines.
NOTICE_WIDTH = 84

TITLE = "GNU GENERAL PUBLIC LICENSE"
END = "END OF TERMS AND CONDITIONS"
NOTICE_START = "This program is free software"
NOTICE_END = "If not, see <https://www.gnu.org/licenses/>."


def fail(message):
    sys.exit("make-license.py: " + message)


def license_text(lines):
    """The terms, title through END, unindented, without the copyright line."""
    stripped = [line.lstrip(" ") for line in lines]
    try:
        start = stripped.index(TITLE)
        end = stripped.index(END)
    except ValueError:
        fail("title or end line not found in the source")
    body = stripped[start:end + 1]
    # Title, version line, empty line, publisher's copyright line, "Everyone ...".
    if not (body[1].startswith("Version 3, ") and body[2] == ""
            and body[3].startswith("Copyright (C)")
            and body[4].startswith("Everyone is permitted")):
        fail("unexpected layout below the title")
    del body[3]
    return body


def notice_paragraphs(lines):
    """The short notice of the appendix as a list of paragraphs (lists of lines)."""
    stripped = [line.strip() for line in lines]
    try:
        start = next(i for i, l in enumerate(stripped) if l.startswith(NOTICE_START))
        end = next(i for i, l in enumerate(stripped)
                   if i > start and l.endswith(NOTICE_END))
    except StopIteration:
        fail("short notice not found in the source")
    paragraphs, current = [], []
    for line in stripped[start:end + 1] + [""]:
        if line:
            current.append(line)
        elif current:
            paragraphs.append(current)
            current = []
    if len(paragraphs) != 3:
        fail("expected three paragraphs in the short notice")
    return paragraphs


def wrap(text):
    return textwrap.wrap(text, NOTICE_WIDTH,
                         break_long_words=False, break_on_hyphens=False)


def notice(lines):
    first, second, _ = notice_paragraphs(lines)
    # No sentence ends at a line end inside the first paragraph, so one space
    # joins its lines; the spacing inside each line is kept as it is.
    first = wrap(" ".join(first))
    if len(first) != 3 or len(second) != 4 or "  See" not in second[2]:
        fail("notice does not reflow into the expected shape")
    return first + [""] + second


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/common-licenses/GPL-3"
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "LICENSE")

    with open(source, encoding="ascii", newline="") as f:
        raw = f.read()
    if "\r" in raw:
        fail("source already contains carriage returns")
    lines = raw.split("\n")

    document = (HEADER + [""] + notice(lines) + ["", ""]
                + license_text(lines) + ["", "", "   "])
    data = "".join(line + "\r\n" for line in document).encode("ascii")
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
