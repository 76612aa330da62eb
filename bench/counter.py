#!/usr/bin/env python3
"""The word-frequency count a Python user would write: collections.Counter
over whitespace-split lines, most frequent first, streamed line by line so
that memory follows the vocabulary rather than the file."""

import collections
import sys


def main():
    counts = collections.Counter()
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as text:
        for line in text:
            counts.update(line.split())
    out = sys.stdout
    out.reconfigure(errors="surrogateescape")
    out.writelines(f"({n}) {word}\n" for word, n in counts.most_common())


if __name__ == "__main__":
    main()
