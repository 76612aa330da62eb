#!/usr/bin/env bash
# Builds the Debian package of a build folder, unpacks it into a temporary
# root and runs the programs from there: the package must hold the programs,
# their manual pages, their bash completions and its documents as Debian lays them
# out, depend on Qt's core library, carry the version the program prints,
# and pass lintian.  lintian may find no error or warning in any build; in a
# release build, the one that is shipped, no informational tag either (a
# debug build is neither optimised, so calls no fortified functions, nor
# hardened).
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
# lexitally-dask runs on python3, and on Dask when it is there.
[[ ", $depends," == *", python3,"* ]] || fail "Depends does not name python3: $depends"
suggests=$(dpkg-deb -f "$package" Suggests)
[ "$suggests" = python3-distributed ] || fail "Suggests is \"$suggests\", not python3-distributed"
# The decompression libraries and libarchive, ISA-L's where it was built:
# linked (zlib's and libzstd's) or loaded at first use, which dpkg-shlibdeps
# cannot see.
libraries=(libzstd1 liblzma5 libbz2-1.0 liblz4-1 libarchive13)
if grep -q 'libisalSoname\[\] = "lib' "$build/generated/sonames.h"; then
    libraries+=(libisal2)
fi
for library in "${libraries[@]}"; do
    [[ $depends == *"$library"* ]] || fail "Depends does not name $library: $depends"
done

root=$scratch/root
dpkg-deb -x "$package" "$root"
for file in usr/bin/lexitally usr/share/man/man1/lexitally.1.gz \
    usr/share/bash-completion/completions/lexitally usr/bin/lexitally-dask \
    usr/share/man/man1/lexitally-dask.1.gz usr/share/bash-completion/completions/lexitally-dask \
    usr/bin/lexitally-merge \
    usr/share/man/man1/lexitally-merge.1.gz usr/share/bash-completion/completions/lexitally-merge \
    usr/share/doc/lexitally/copyright \
    usr/share/doc/lexitally/README.md.gz usr/share/doc/lexitally/changelog.gz; do
    [ -f "$root/$file" ] || fail "the package has no /$file"
done
for file in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/lexitally/*.gz; do
    gzip -t "$file" || fail "/${file#"$root"/} is not gzip data"
    if zcat "$file" | grep -q $'\r'; then
        fail "/${file#"$root"/} has carriage returns"
    fi
done
# The license is the system's copy, named by the copyright file.
[ ! -e "$root/usr/share/doc/lexitally/LICENSE" ] || fail "the package installs the license again"
grep -qx 'License: GPL-3+' "$root/usr/share/doc/lexitally/copyright" ||
    fail "the copyright file does not name GPL-3+"
grep -qF /usr/share/common-licenses/GPL-3 "$root/usr/share/doc/lexitally/copyright" ||
    fail "the copyright file does not point at /usr/share/common-licenses/GPL-3"
changelog_version=$(zcat "$root/usr/share/doc/lexitally/changelog.gz" |
    sed -nE '1s/^lexitally \(([^)]+)\) .*/\1/p')
[ "$changelog_version" = "$(dpkg-deb -f "$package" Version)" ] ||
    fail "changelog.gz starts with version \"$changelog_version\", not the package's"

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
fail_on=error,warning
[ "$build_type" != Release ] || fail_on+=,info
if ! lintian --fail-on "$fail_on" --display-info --pedantic "$package" >"$scratch/lintian.log" 2>&1
then
    fail "lintian fails the package ($fail_on):"
    cat "$scratch/lintian.log" >&2
fi

program=$root/usr/bin/lexitally
# Those loaded at first use are not linked: start-up would pay for them.
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for soname in liblzma libbz2 liblz4 libisal libarchive; do
    [[ " $needed" != *" $soname.so"* ]] || fail "the program links $soname: $needed"
done
version=$("$program" --version) || fail "the installed program fails on --version"
expected="lexitally $(dpkg-deb -f "$package" Version)"
[ "$version" = "$expected" ] || fail "--version prints \"$version\", the package is \"$expected\""

[ "$(head -n 1 "$root/usr/bin/lexitally-dask")" = "#!/usr/bin/python3" ] ||
    fail "/usr/bin/lexitally-dask is not run by Debian's /usr/bin/python3"
version=$("$root/usr/bin/lexitally-dask" --version) || fail "lexitally-dask fails on --version"
[ "$version" = "lexitally-dask $(dpkg-deb -f "$package" Version)" ] ||
    fail "lexitally-dask --version prints \"$version\""

printf 'b a b\nc c\r\nc\n' >"$scratch/sample.txt"
summary=$("$program" -c "$scratch/sample.txt") || fail "the installed program fails on -c"
[ "$summary" = "6 (3)" ] || fail "-c prints \"$summary\", not \"6 (3)\""

merge=$root/usr/bin/lexitally-merge
version=$("$merge" --version) || fail "the installed lexitally-merge fails on --version"
[ "$version" = "lexitally-merge $(dpkg-deb -f "$package" Version)" ] ||
    fail "lexitally-merge --version prints \"$version\""
merged=$("$program" -w "$scratch/sample.txt" | "$merge" -c - /dev/null) ||
    fail "the installed lexitally-merge fails on -c"
[ "$merged" = "6 (3)" ] || fail "lexitally-merge -c prints \"$merged\", not \"6 (3)\""
exit "$failed"
