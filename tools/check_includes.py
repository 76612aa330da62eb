#!/usr/bin/env python3
"""Checks the shape of src/: which folder may include which, no include that
comes back round, and a first line that says what each file is for.

    tools/check_includes.py [SRC_DIR]

A module is a header with its source file (count/pipeblocks.h and .cpp).
Every #include "..." of the program names a file from src/ ("count/options.h")
or a generated header listed below.  The folders' uses are USES: an include
from one folder into another must be listed there, and the modules must not
include one another in a circle, inside a folder or across folders.  Prints
each breach and exits 1 if there is any.
"""
import os
import re
import sys

# Which folders each folder's files may include, besides their own.  The same
# plan is drawn in ARCHITECTURE.md.
USES = {
    "cli": {"merge", "count", "report", "tally", "words", "threads"},
    "merge": {"decompress", "report", "tally", "words", "threads"},
    "count": {"archive", "decompress", "tally", "words", "threads"},
    "archive": {"decompress", "threads"},
    "decompress": {"threads"},
    "report": {"tally", "words", "threads"},
    "tally": {"threads"},
    "words": set(),
    "threads": set(),
}
# Headers the build writes, included by name.
GENERATED = {"version.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_of(path):
    return os.path.splitext(path)[0]


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    files = []
    for folder, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                files.append(os.path.relpath(os.path.join(folder, name), src))
    problems = []
    edges = {}
    for path in sorted(files):
        with open(os.path.join(src, path), encoding="utf-8") as source:
            text = source.read()
        if not text.startswith("//"):
            problems.append(f"{path}: does not open with a line that says what it is for")
        parts = path.split(os.sep)
        if len(parts) != 2 or parts[0] not in USES:
            problems.append(f"{path}: not in one of the folders {sorted(USES)}")
            continue
        folder = parts[0]
        for included in INCLUDE.findall(text):
            if included in GENERATED:
                continue
            if included not in files:
                problems.append(f'{path}: includes "{included}", which is no file of src/')
                continue
            target = included.split("/")[0]
            if target != folder and target not in USES[folder]:
                problems.append(f'{path}: includes "{included}": {folder}/ may not use {target}/')
            if module_of(included) != module_of(path):
                edges.setdefault(module_of(path), set()).add(module_of(included))
    # A circle of modules: depth-first search, reporting each circle once.
    state = {}
    def visit(module, trail):
        state[module] = "open"
        for used in sorted(edges.get(module, ())):
            if state.get(used) == "open":
                circle = trail[trail.index(used):] + [used]
                problems.append("circle of includes: " + " -> ".join(circle))
            elif used not in state:
                visit(used, trail + [used])
        state[module] = "done"
    for module in sorted(edges):
        if module not in state:
            visit(module, [module])
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(files)} files in {len(USES)} folders: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
