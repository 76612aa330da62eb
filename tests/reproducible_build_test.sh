#!/usr/bin/env bash
# Two release builds of the same sources, each configured afresh in a folder
# of its own (different paths, different times), make Debian packages that
# are the same byte for byte.  Both run under umask 022, as
# dpkg-buildpackage sets it: CPack gives the members of the .deb archive the
# modes of its own temporary files.  The files in
# the package carry the source date the configuration chose
# (SOURCE_DATE_EPOCH, by default the last commit's time), and so does the
# manual page.  The first package then goes through the package test, which
# for a release build accepts nothing from lintian above pedantic.
#
#   reproducible_build_test.sh SOURCE_DIR
set -euo pipefail
umask 0022
source=$(realpath "$1")
export LC_ALL=C.UTF-8
here=$(dirname "$(realpath "$0")")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build_package() {
    local build=$1
    if ! { cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF &&
        cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" &&
        cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/out"; } >"$build.log" 2>&1
    then
        cat "$build.log" >&2
        exit 1
    fi
}

build_package "$scratch/first"
sleep 1
build_package "$scratch/second-build"

first=("$scratch"/first/out/*.deb)
second=("$scratch"/second-build/out/*.deb)
failed=0
fail() {
    echo "$*" >&2
    failed=1
}
if ! cmp "${first[0]}" "${second[0]}"; then
    fail "two builds of $source make different packages:"
    for deb in "${first[0]}" "${second[0]}"; do
        echo "$deb:" >&2
        dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time >&2
        dpkg-deb --fsys-tarfile "$deb" | tar -x --to-command=md5sum -f - >&2 || true
    done
fi

epoch=$(sed -n 's/^-- Source date: \([0-9]*\) .*/\1/p' "$scratch/first.log")
[ -n "$epoch" ] || fail "the configuration did not say which source date it chose"
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1 &&
    [ "$(git -C "$source" rev-parse --show-toplevel)" = "$source" ]; then
    commit_time=$(git -C "$source" log -1 --format=%ct)
    [ "$epoch" = "$commit_time" ] || fail "source date $epoch is not the last commit's $commit_time"
fi

# tar -tv --full-time: "-rwxr-xr-x root/root 100464 2026-12-21 11:50:16 ./usr/bin/lexitally"
expected_time=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
dpkg-deb --fsys-tarfile "${first[0]}" | TZ=UTC tar -tv --full-time |
    awk -v t="$expected_time" '$4 " " $5 != t' >"$scratch/other-times"
if [ -s "$scratch/other-times" ]; then
    fail "files in the package not dated $expected_time:"
    cat "$scratch/other-times" >&2
fi

month=$(date -u -d "@$epoch" '+%B %Y')
dpkg-deb --fsys-tarfile "${first[0]}" | tar -xO ./usr/share/man/man1/lexitally.1.gz | zcat |
    grep -q "^\.TH .* \"$month\"" || fail "the manual page is not dated $month"

"$here/debian_package_test.sh" "$scratch/first" || fail "the release package fails the package test"
exit "$failed"
