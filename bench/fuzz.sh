#!/usr/bin/env bash
# Runs the differential fuzzer for a given time and reports how many inputs
# it tried.
#
#   bench/fuzz.sh SECONDS [WORKERS]
#
# Builds it first (clang with libFuzzer, ASan and UBSan, in build/fuzz).  It
# stops at the first input on which the program and the literal reference
# disagree, or which a sanitizer objects to, and keeps that input in
# build/fuzz/ (crash-*); replay one with
#   build/fuzz/tests/lexitally_fuzzer build/fuzz/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./build.sh fuzz "$@"
