#!/usr/bin/env bash
# One entry point for building on a Debian machine.
#
#   ./build.sh run [ARGUMENTS...]  install what is missing, build a release
#                                  binary in build/release and run it
#   ./build.sh test                install what is missing, build in
#                                  build/debug and run the whole test suite
#   ./build.sh sanitize            the whole test suite again, built in
#                                  build/sanitize with AddressSanitizer and
#                                  UndefinedBehaviorSanitizer; any report
#                                  fails the run
set -euo pipefail
cd "$(dirname "$0")"

runtime_packages=(cmake ninja-build g++ qtbase5-dev libabsl-dev)
test_packages=(libgtest-dev util-linux python3)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >&2
}

build() {
    local directory=$1 type=$2
    shift 2
    cmake -S . -B "$directory" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$directory" >&2
}

case "${1:-}" in
    run)
        shift
        install_missing "${runtime_packages[@]}"
        build build/release Release -DBUILD_TESTING=OFF
        exec build/release/lexitally "$@"
        ;;
    test)
        install_missing "${runtime_packages[@]}" "${test_packages[@]}"
        build build/debug Debug -DBUILD_TESTING=ON
        ctest --test-dir build/debug --output-on-failure -j "$(nproc)"
        ;;
    sanitize)
        install_missing "${runtime_packages[@]}" "${test_packages[@]}"
        sanitizers=(-fsanitize=address,undefined -fno-sanitize-recover=undefined
            -fno-omit-frame-pointer)
        build build/sanitize Debug -DBUILD_TESTING=ON \
            -DCMAKE_CXX_FLAGS="${sanitizers[*]}" \
            -DCMAKE_EXE_LINKER_FLAGS="${sanitizers[*]}"
        # Leak checking stays off: some objects are deliberately left for the
        # process exit to release.  The end-to-end tests start the program
        # with this same environment, so it runs sanitized too.
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)"
        ;;
    *)
        echo "usage: $0 run [ARGUMENTS...] | test | sanitize" >&2
        exit 2
        ;;
esac
