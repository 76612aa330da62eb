#!/usr/bin/env bash
# The examples of README.md are true: every indented line that starts with
# "$ " is run, in order, in one scratch folder that holds a link to txt/,
# with the program under test (and lexitally-merge from beside it) first on
# the PATH, and its standard output and standard error together must be the
# indented lines that follow it (up to the next command or the end of the
# block).
#
#   readme_test.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$(realpath "$1") source=$(realpath "$2")
export LC_ALL=C.UTF-8

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/work"
ln -s "$program" "$scratch/bin/lexitally"
if [ -x "$(dirname "$program")/lexitally-merge" ]; then
    ln -s "$(dirname "$program")/lexitally-merge" "$scratch/bin/lexitally-merge"
fi
ln -s "$source/txt" "$scratch/work/txt"

failed=0
examples=0
command=
expected=
check() {
    [ -n "$command" ] || return 0
    examples=$((examples + 1))
    local actual
    actual=$(cd "$scratch/work" && PATH="$scratch/bin:$PATH" bash -c "$command" 2>&1) || true
    if [ "$actual" != "$expected" ]; then
        echo "README.md: \$ $command" >&2
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
        failed=1
    fi
    command=
    expected=
}

while IFS= read -r line; do
    if [[ $line == '    $ '* ]]; then
        check
        command=${line#    \$ }
    elif [[ -n $command && $line == '    '* ]]; then
        expected+=${expected:+$'\n'}${line#    }
    else
        check
    fi
done <"$source/README.md"
check

if [ "$examples" -eq 0 ]; then
    echo "README.md has no examples to check" >&2
    exit 1
fi
exit "$failed"
