#!/usr/bin/env python3
"""Writes the King James text of Debian's bible-kjv-text package as one plain
UTF-8 file, for the benchmark.

    make_kjv.py OUTPUT        ('-' for standard output)

It reads the text through the package's `bible` program (from bible-kjv):
`bible -f` prints every verse on a line of its own after a reference such as
"Ge1:1"; the reference's book part tells where a book ends, and one call in
pretty-printing mode gives each book's full name. The layout is that of the
King James copy the benchmark used before: a heading line per book, a blank
line, then each verse as "chapter:verse text" wrapped at 70 columns, with a
blank line after it. The book references never reach the text. The same
package version gives the same bytes on every machine.
"""

import re
import subprocess
import sys

WIDTH = 70
VERSE = re.compile(r"([1-3]?[A-Za-z]+)([0-9]+):([0-9]+) (.*)")


def run_bible(*arguments):
    result = subprocess.run(["bible", *arguments], check=True, capture_output=True,
                            env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
    return result.stdout.decode("ascii").splitlines()


def verses():
    """(book reference, chapter, verse, text) of every verse, in order."""
    found = []
    for line in run_bible("-f", "Gen1:1-Rev22:21"):
        match = VERSE.fullmatch(line.rstrip())
        if not match:
            sys.exit(f"make_kjv.py: unexpected line from bible: {line!r}")
        book, chapter, verse, text = match.groups()
        found.append((book, chapter, verse, text))
    return found


def book_names(references):
    """Full book names in the order of the references, from the headings
    ("Genesis 1") that pretty printing puts before each first verse."""
    lines = run_bible("-l100000", *(f"{reference}1:1" for reference in references))
    headings = [line for line in lines if line and not line.startswith(" ")]
    names = [re.sub(r" 1$", "", heading) for heading in headings]
    if len(names) != len(references):
        sys.exit(f"make_kjv.py: {len(references)} books but {len(names)} headings")
    return names


def wrap(words):
    """Greedy wrap at WIDTH columns, breaking only between words."""
    lines = []
    current = ""
    for word in words:
        if current and len(current) + 1 + len(word) > WIDTH:
            lines.append(current)
            current = word
        else:
            current = f"{current} {word}" if current else word
    lines.append(current)
    return lines


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__.strip())
    all_verses = verses()
    references = list(dict.fromkeys(book for book, _, _, _ in all_verses))
    names = dict(zip(references, book_names(references)))
    out = []
    current_book = None
    for book, chapter, verse, text in all_verses:
        if book != current_book:
            if current_book is not None:
                out.append("")
            out += [names[book], ""]
            current_book = book
        else:
            out.append("")
        out += wrap([f"{chapter}:{verse}", *text.split()])
    data = ("\n".join(out) + "\n").encode("utf-8")
    if sys.argv[1] == "-":
        sys.stdout.buffer.write(data)
    else:
        with open(sys.argv[1], "wb") as target:
            target.write(data)


if __name__ == "__main__":
    main()
