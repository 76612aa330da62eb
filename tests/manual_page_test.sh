#!/usr/bin/env bash
# The manual page against the program it describes: every option that --help
# lists is in the page's OPTIONS section, the page carries the version that
# --version prints, and groff renders it without a warning.
#
#   manual_page_test.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2
export LC_ALL=C.UTF-8
# Wide enough that no line is wrapped or hyphenated.
export MANWIDTH=1000

if [ ! -f "$page" ]; then
    echo "there is no manual page $page: is help2man installed?" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

man --warnings -l "$page" 2>"$scratch/warnings" | col -bx >"$scratch/page"
failed=0
if [ -s "$scratch/warnings" ]; then
    echo "groff warns about $page:" >&2
    cat "$scratch/warnings" >&2
    failed=1
fi

# The OPTIONS section runs from its heading to the next heading at column 0.
awk '/^OPTIONS$/ { inside = 1; next } /^[^ ]/ { inside = 0 } inside' \
    "$scratch/page" >"$scratch/options"
# Option lines of --help start with two spaces and a dash: "  -c, --count  ...",
# "  --local <workers>  ...": in the page the option stands before a comma, a
# space (its value) or the end of the line.
"$program" --help | sed -nE 's/^  (-[^ ,]+(, -[^ ,]+)*).*/\1/p' | sed 's/, /\n/g' \
    >"$scratch/help-options"
if [ ! -s "$scratch/help-options" ]; then
    echo "found no options in the output of $program --help" >&2
    exit 1
fi
while read -r option; do
    if ! grep -qE -- "(^|[ ,])$option(,| |$)" "$scratch/options"; then
        echo "$option is in --help but not in the OPTIONS section of $page" >&2
        failed=1
    fi
done <"$scratch/help-options"

version=$("$program" --version)
if ! grep -qF -- "$version" "$scratch/page"; then
    echo "$page does not carry the version \"$version\"" >&2
    failed=1
fi
exit "$failed"
