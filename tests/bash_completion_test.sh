#!/usr/bin/env bash
# The bash completion of a program of the package (its name says which),
# loaded the way bash-completion loads it: a dash completes to the options,
# each option that --help lists among them, an option prefix to the options
# it starts, and anything else to the file names of the current folder.
#
#   bash_completion_test.sh PROGRAM COMPLETION_FILE
set -euo pipefail
program=$(realpath "$1") completion=$(realpath "$2")
name=$(basename "$program")
export LC_ALL=C.UTF-8

if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    echo "bash-completion is not installed" >&2
    exit 1
fi
# bash_completion reads unset variables and returns non-zero on purpose.
set +eu
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"
set -u

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir notes.d
touch notes.txt notebook.md other.txt

failed=0
# complete COMMAND_LINE...: the completions of the last word, one a line, sorted.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "$name" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
    local expected=$1 actual
    shift
    actual=$(complete_words "$@")
    if [ "$actual" != "$expected" ]; then
        echo "completing \"$*\":" >&2
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
        failed=1
    fi
}

# The function the completion file gives the program.
function=$(complete -p "$name" | sed -nE 's/.* -F ([^ ]+) .*/\1/p')
if [ -z "$function" ]; then
    echo "$completion gives $name no completion function" >&2
    exit 1
fi

case $name in
    lexitally)
        expect $'--help\n--help-all\n--history' lexitally --h
        ;;
    lexitally-dask)
        expect --help "$name" --h
        # The list is a file, the programs' place a folder, the rest a value.
        expect $'notebook.md\nnotes.d\nnotes.txt' "$name" --files-from note
        expect notes.d "$name" --programs note
        expect '' "$name" --local ''
        ;;
    *)
        expect $'--help\n--help-all' "$name" --h
        ;;
esac
expect --count "$name" -w --co
expect $'notebook.md\nnotes.d\nnotes.txt' "$name" note
expect other.txt "$name" -c oth

# Every option of --help, short and long ("  -c, --count  ..."), completes.
complete_words "$name" - >"$scratch/completed"
"$program" --help | sed -nE 's/^  (-[^ ,]+(, -[^ ,]+)*).*/\1/p' | sed 's/, /\n/g' |
    sort >"$scratch/help-options"
if [ ! -s "$scratch/help-options" ]; then
    echo "found no options in the output of $program --help" >&2
    exit 1
fi
if ! diff "$scratch/help-options" "$scratch/completed" >&2; then
    echo "the options completed (>) are not those of --help (<)" >&2
    failed=1
fi
exit "$failed"
