#!/usr/bin/env bash
# One entry point for building on a Debian machine.
#
#   ./build.sh run [ARGUMENTS...]  install what is missing, build a release
#                                  binary in build/release and run it
#   ./build.sh package             install what is missing, build a release
#                                  binary in build/release and make the
#                                  Debian package there with CPack
#   ./build.sh test                install what is missing, build in
#                                  build/debug and run the whole test suite
#   ./build.sh sanitize            the whole test suite again, built in
#                                  build/sanitizers with AddressSanitizer and
#                                  UndefinedBehaviorSanitizer; any report
#                                  fails the run
#   ./build.sh threads             the tests that count and sort on several
#                                  threads, built in build/threads with
#                                  ThreadSanitizer; any report fails the run
#   ./build.sh install PACKAGE...  install those of the Debian packages named
#                                  that are missing (for bench/run.sh)
#   ./build.sh fuzz SECONDS [WORKERS]
#                                  build the differential fuzzer with clang
#                                  in build/fuzz and run it for SECONDS on
#                                  WORKERS processes (default: every core)
#
# Each builds through the CMake preset of the same name (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")"

# The package lists are also in README.md, in plain words: keep them alike.
# pkgconf finds the decompression libraries: libisal-dev (gzip; zlib1g-dev
# where ISA-L is not built), libzstd-dev, liblzma-dev (xz, lzip, .lzma),
# libbz2-dev and liblz4-dev; and libarchive-dev, which reads the containers
# of files (tar, cpio, zip, 7z).
runtime_packages=(cmake ninja-build g++ qtbase5-dev help2man pkgconf libisal-dev zlib1g-dev
    libzstd-dev liblzma-dev libbz2-dev liblz4-dev libarchive-dev)
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file let CPack build the
# Debian package.
package_packages=(dpkg-dev file)
# man-db and bsdextrautils (col) render the manual page for its test;
# lintian judges the package, bash-completion loads the completion, git
# dates the reproducible build, clang-format-14 checks the layout of the
# sources; python3-distributed is the Dask cluster lexitally-dask is tested
# on, and zstd compresses a file of its corpus.  cpio, tar, libarchive-tools
# (bsdtar), lzip, bzip2, zip and 7zip (7zz) write the archives of the tests
# of archives as those tools write them.
test_packages=(libgtest-dev util-linux python3 man-db bsdextrautils "${package_packages[@]}"
    lintian bash-completion git clang-format-14 python3-distributed zstd
    cpio tar libarchive-tools lzip bzip2 zip 7zip)

# A package counts as installed when its files are on the machine, even while
# its triggers wait to run (`triggers-pending`, `triggers-awaited`: another
# install is still going on, or was cut short before it ran them) or it is
# held; asking apt-get for it again would only wait on the other install.
is_installed() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null |
        grep -Eq '^[a-z]+ ok (installed|triggers-pending|triggers-awaited)$'
}

# On a machine shared with other work another apt-get or dpkg may hold the
# lock: wait for it (up to ten minutes) rather than fail at once.  apt-get
# update waits for the lock of the package lists by no option, so it is
# tried again a few times.
apt_lock_wait=(-o DPkg::Lock::Timeout=600)

install_missing() {
    local missing=()
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    local attempt
    for attempt in 1 2 3 4 5 6; do
        "${sudo[@]}" apt-get "${apt_lock_wait[@]}" update -qq && break
        [ "$attempt" -lt 6 ] || return 1
        echo "apt-get update failed; trying again in 20 s" >&2
        sleep 20
    done
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${apt_lock_wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}" >&2
}

build() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset" >&2
}

case "${1:-}" in
    install)
        shift
        install_missing "$@"
        ;;
    run)
        shift
        install_missing "${runtime_packages[@]}"
        build release -DBUILD_TESTING=OFF
        exec build/release/lexitally "$@"
        ;;
    package)
        install_missing "${runtime_packages[@]}" "${package_packages[@]}"
        build release -DBUILD_TESTING=OFF
        rm -f build/release/lexitally_*.deb
        (cd build/release && cpack -G DEB) >&2
        ls build/release/lexitally_*.deb
        ;;
    test)
        install_missing "${runtime_packages[@]}" "${test_packages[@]}"
        build debug
        ctest --preset debug -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
        ;;
    sanitize)
        install_missing "${runtime_packages[@]}" "${test_packages[@]}"
        # The preset sets the sanitizer options for the build and the tests.
        # Leak checking stays off: some objects are deliberately left for the
        # process exit to release.  The end-to-end tests start the program
        # with this same environment, so it runs sanitized too.
        build sanitizers
        ctest --preset sanitizers -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
        ;;
    threads)
        install_missing "${runtime_packages[@]}" "${test_packages[@]}"
        # The tests that count and sort on several threads, built with
        # ThreadSanitizer; the preset picks them and fails on any report.
        build threads
        ctest --preset threads -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
        ;;
    fuzz)
        seconds=${2:?usage: $0 fuzz SECONDS [WORKERS]}
        workers=${3:-$(nproc)}
        install_missing "${runtime_packages[@]}" clang libclang-rt-14-dev
        build fuzz
        # New inputs go to a corpus outside the repository; the committed
        # seeds are only read.  Each worker is an independent fuzzer that
        # picks up what the others add to the corpus; what it finds goes to
        # build/fuzz/findings/, emptied at the start of each run.  libFuzzer
        # ends with status 0 when -max_total_time is up and every worker
        # ended so; any other status is a failure even without a finding (a
        # worker killed by the OOM killer or a signal writes none).
        rm -rf build/fuzz/logs build/fuzz/findings
        mkdir -p build/fuzz/corpus build/fuzz/logs build/fuzz/findings
        status=0
        (
            cd build/fuzz/logs
            ASAN_OPTIONS=detect_leaks=0 \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
                ../tests/lexitally_fuzzer -jobs="$workers" -workers="$workers" \
                -max_total_time="$seconds" -max_len=20000 -timeout=30 -print_funcs=0 \
                -print_final_stats=1 -artifact_prefix=../findings/ -dict=../../../tests/fuzz.dict \
                ../corpus ../../../tests/fuzz-seeds >/dev/null 2>&1
        ) || status=$?
        inputs=$(cat build/fuzz/logs/fuzz-*.log |
            awk '/^stat::number_of_executed_units:/ { total += $2 } END { print total + 0 }')
        if [ -n "$(ls -A build/fuzz/findings)" ]; then
            grep -h -B2 -A12 -E 'lexitally fuzzer:|ERROR:|runtime error' build/fuzz/logs/fuzz-*.log >&2 || true
            echo "fuzzer: FAILED after ${inputs} inputs; the inputs are in build/fuzz/findings/:" >&2
            ls build/fuzz/findings >&2
            exit 1
        fi
        if [ "$status" -ne 0 ]; then
            tail -n 30 build/fuzz/logs/fuzz-*.log >&2 || true
            echo "fuzzer: FAILED: libFuzzer ended with status ${status} after ${inputs} inputs" >&2
            exit 1
        fi
        if [ "$inputs" -eq 0 ]; then
            cat build/fuzz/logs/fuzz-*.log >&2 || true
            echo "fuzzer: FAILED: it ran no input" >&2
            exit 1
        fi
        echo "fuzzer: ${inputs} inputs in ${seconds} s on ${workers} workers, no difference" >&2
        ;;
    *)
        echo "usage: $0 run [ARGUMENTS...] | package | test | sanitize | threads | install PACKAGE... | fuzz SECONDS [WORKERS]" >&2
        exit 2
        ;;
esac
