#!/usr/bin/env bash
# Builds the Debian package of a build folder, unpacks it into a temporary
# root and runs the program from there: the package must hold the program,
# its manual page and its documents, depend on Qt's core library, and carry
# the version the program prints.
#
#   debian_package_test.sh BUILD_DIR
set -euo pipefail
build=$1
export LC_ALL=C.UTF-8

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1
then
    cat "$scratch/cpack.log" >&2
    exit 1
fi
packages=("$scratch"/out/*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "cpack made ${#packages[@]} packages, not one:" >&2
    cat "$scratch/cpack.log" >&2
    exit 1
fi
package=${packages[0]}

failed=0
fail() {
    echo "$*" >&2
    failed=1
}

depends=$(dpkg-deb -f "$package" Depends)
[[ $depends == *libqt5core5a* ]] || fail "Depends does not name libqt5core5a: $depends"

root=$scratch/root
dpkg-deb -x "$package" "$root"
for file in usr/bin/lexitally usr/share/man/man1/lexitally.1.gz \
    usr/share/doc/lexitally/README.md usr/share/doc/lexitally/LICENSE \
    usr/share/doc/lexitally/CHANGELOG; do
    [ -f "$root/$file" ] || fail "the package has no /$file"
done
gzip -t "$root/usr/share/man/man1/lexitally.1.gz" || fail "the manual page is not gzip data"

program=$root/usr/bin/lexitally
version=$("$program" --version) || fail "the installed program fails on --version"
expected="lexitally $(dpkg-deb -f "$package" Version)"
[ "$version" = "$expected" ] || fail "--version prints \"$version\", the package is \"$expected\""

printf 'b a b\nc c\r\nc\n' >"$scratch/sample.txt"
summary=$("$program" -c "$scratch/sample.txt") || fail "the installed program fails on -c"
[ "$summary" = "6 (3)" ] || fail "-c prints \"$summary\", not \"6 (3)\""
exit "$failed"
