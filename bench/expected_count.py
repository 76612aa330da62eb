#!/usr/bin/env python3
"""Prints "N (D)" for a UTF-8 text file the way lexitally -c defines words,
written independently of the program so a benchmark can check its figure:
carriage returns vanish, line feeds and spaces separate, each piece is
trimmed of the characters Qt's QChar::isSpace calls white space (not
Python's str.isspace, which also takes U+001C..U+001F), and a piece that is
empty or still holds a comma, tab, vertical tab or form feed is no word.

    expected_count.py FILE [COPIES]

COPIES multiplies the figures, for a file made of that many copies of FILE
(FILE must end with a line feed so the copies do not join words)."""

import sys

QT_SPACES = ("\t\n\v\f\r \u0085\u00a0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200B)) +
             "\u2028\u2029\u202f\u205f\u3000")
DROPS = ",\t\v\f"


def main():
    path = sys.argv[1]
    copies = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    with open(path, "rb") as source:
        data = source.read()
    if copies > 1 and not data.endswith(b"\n"):
        sys.exit("expected_count.py: FILE must end with a line feed to be repeated")
    text = data.decode("utf-8").replace("\r", "").replace("\n", " ")
    words = 0
    distinct = set()
    for piece in text.split(" "):
        word = piece.strip(QT_SPACES)
        if not word or any(c in word for c in DROPS):
            continue
        words += 1
        distinct.add(word)
    print(f"{words * copies} ({len(distinct)})")


if __name__ == "__main__":
    main()
