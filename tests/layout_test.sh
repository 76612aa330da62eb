#!/usr/bin/env bash
# The include check on the program's own tree, and on copies of it broken
# the two ways it must catch: an include that climbs back up a stage, and two
# modules of one folder that include each other.
set -euo pipefail
check=$1/tools/check_includes.py
src=$1/src
python3 "$check" "$src"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expect_failure() {
    local what=$1 expected=$2
    if output=$(python3 "$check" "$work/src"); then
        echo "FAILED: the check passed a tree with $what" >&2
        exit 1
    fi
    grep -qF -- "$expected" <<<"$output" || {
        echo "FAILED: for $what the check said:" >&2
        echo "$output" >&2
        exit 1
    }
}

cp -r "$src" "$work/src"
sed -i '0,/^#include "/s//#include "cli\/messages.h"\n&/' "$work/src/tally/countmap.cpp"
expect_failure "an include back up" 'tally/countmap.cpp: includes "cli/messages.h": tally/ may not use cli/'

rm -rf "$work/src" && cp -r "$src" "$work/src"
sed -i "s|^#pragma once|&\n#include \"count/pipeblocks.h\"|" "$work/src/count/options.h"
expect_failure "a circle" 'circle of includes: count/'

rm -rf "$work/src" && cp -r "$src" "$work/src"
sed -i '1d' "$work/src/words/wtf8.h"
expect_failure "a file without its opening line" 'words/wtf8.h: does not open with a line'
echo "the include check catches a climb, a circle and a missing opening line"
