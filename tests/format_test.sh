#!/usr/bin/env bash
# Every C++ file of src/ and tests/ laid out as .clang-format says, by the
# clang-format the CI has (14): another version lays some lines out
# differently, so a newer one on a developer's machine is not asked.
set -euo pipefail
cd "$1"
format=$(command -v clang-format-14 || true)
if [ -z "$format" ]; then
    echo "FAILED: clang-format-14 is not installed (./build.sh test installs it)" >&2
    exit 1
fi
mapfile -t files < <(find src tests -name '*.cpp' -o -name '*.h' | sort)
"$format" --dry-run -Werror "${files[@]}"
echo "${#files[@]} files follow .clang-format"
