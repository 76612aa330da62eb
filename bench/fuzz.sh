#!/usr/bin/env bash
# Runs the differential fuzzer for a given time and reports how many inputs
# it tried.
#
#   bench/fuzz.sh SECONDS [WORKERS]
#
# Builds it first (clang with libFuzzer, ASan and UBSan, in build/fuzz).  A
# worker stops at the first input on which the program and the literal
# reference disagree, or which a sanitizer objects to; the run then fails and
# the input is kept in build/fuzz/findings/ until the next run.  Replay one
# with
#   build/fuzz/tests/lexitally_fuzzer build/fuzz/findings/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./build.sh fuzz "$@"
