#!/usr/bin/env bash
# The benchmark: lexitally against `LC_ALL=C wc -w` and the tools a user would
# pick instead, on corpora it makes itself from a plain clone.
#
#   bench/run.sh [OPTIONS]
#
# Builds a release binary (build/bench), makes the corpora in a work
# directory (never in the repository), and runs each case: every command of
# the case once to warm up, then REPS more times, alternating between the
# commands. It writes the median wall, user and system time, peak memory and
# MB/s of each, with its ratio to `LC_ALL=C wc -w` on the same file in the
# same run, to RESULTS.md, raw.tsv, chart.png (ratios of the compare case)
# and scaling.png in the results directory.
#
# The CPUs are those the script may run on (its affinity mask: run it under
# `taskset -c LIST` to keep it to some), "all cores" their number.
#
# Cases (--cases, default all of them):
#   compare   kjv100 and zipf200M: lexitally, -w, -c, wc -w, the pipeline,
#             awk and python3 peers, and the read floor (bench/readfloor.cpp:
#             `pread` on every allowed CPU, each byte touched once)
#   big       kjv1000 (4 GiB): lexitally and wc -w, MB/s
#   pipe      kjv100: `cat F | lexitally /dev/stdin` against `lexitally F`
#   invalid   kjv100 with one \xFF byte 1000 bytes before its end
#   onecore   kjv100 and zipf200M: `taskset -c C lexitally F` on the first
#             allowed CPU, and with --old the program of that commit
#             alternately with it on the same CPU
#   scaling   kjv100 and zipf200M: the default report on 1, 2, 4, 8 and all
#             cores (the first K allowed CPUs, LEXITALLY_THREADS=K; counts
#             above the allowed CPUs are skipped), and the read floor
#   small     a 1 KB file (the start of kjv-debian), each command 200 times:
#             lexitally against bench/qtfloor.cpp (a Qt Core program that
#             makes its QCoreApplication, parses its command line and reads
#             the file) and wc -w
#   compressed  kjv100 and zipf200M compressed by the script in each format,
#             in one member or frame or stream and in many (bgzip, pzstd,
#             xz -T0 --block-size=4MiB, lbzip2, pbzip2): `lexitally A` on all
#             cores and with LEXITALLY_THREADS=1, the one-threaded
#             decompressor alone, the fastest parallel decompressor Debian
#             has for it alone (pigz, bgzip -@, pzstd, xz -T, lbzip2, plzip)
#             and piped into `lexitally /dev/stdin` (pbzip2 too for bzip2),
#             and the pipes and `lexitally A` again on the first two CPUs;
#             MB/s of the text, the ratio to wc -w on the plain file, and
#             ours ÷ the best pipe on all cores and on two
#   containers  kjv100 and zipf200M cut into 64 files at line ends (split -n
#             l/64) and packed by the script into a tar, a tar.gz, a tar.zst,
#             a zip (deflate) and a 7z: `lexitally A` against the plain file,
#             the same text as a bare .gz, and the format's own tool
#             extracting to /dev/null
#   merge     a 2,000,000-word zipf text of 1.1 GB (110 MB and 200,000 words
#             with --quick) cut into 16 files at line ends, and their
#             `lexitally -w` reports: `lexitally-merge -w`, `-c` and the
#             default report of the 16 on all cores, `-w` on one core, against
#             `LC_ALL=C sort -m` of the same files, and lexitally's own report
#             stage (bench/report_time.cpp) on the merged vocabulary; lines a
#             second and peak memory, the merge checked first against
#             lexitally's report of the whole text
#   cluster   a folder of many files (kjv-debian 450 times and zipf200M cut
#             into 64 files at line ends, 2.15 GB; 40 and zipf20M in 16 with
#             --quick) counted by `lexitally-dask --local K` on the first K
#             allowed CPUs (1, 2, 4, 8, one worker thread each), against
#             `lexitally` on a tar of the same files with LEXITALLY_THREADS=K
#             on the same CPUs; a task's fixed cost, from 1 and 201 empty
#             files each a task of its own on one worker; and lexitally-merge
#             on one CPU over the -w reports of the zipf files: lines a
#             second and peak memory of -w and of the default report
#
# Options:
#   --cases LIST    comma-separated cases, from the list above
#   --corpora LIST  comma-separated families: kjv, zipf (default both); a
#                   case whose corpus is not selected is skipped
#   --tools LIST    the commands of the compare and big cases, from lexitally,
#                   lexitally-w,lexitally-c,wc,pipeline,awk,python,readfloor
#                   (default all)
#   --reps N        timed runs of each command (default 5)
#   --quick         small corpora (kjv10, zipf20M; big is kjv30; compressed
#                   takes kjv3 and zipf5M and makes its xz archives at -1) and
#                   1 timed run, to see the whole benchmark work end to end;
#                   results go to bench/results/quick unless --results is given
#   --peers-on-big  also run pipeline, awk and python on big (minutes a run)
#   --workdir DIR   keep the corpora in DIR and reuse them on later runs
#                   (default: a temporary directory, removed at the end)
#   --results DIR   where the tables and charts go (default bench/results)
#   --binary PATH   time this lexitally instead of building one
#   --old COMMIT    an earlier commit of this repository (a hash, a branch, a
#                   tag) for the onecore case to alternate with on the same
#                   CPU: its tree is built in build/bench-old/HASH, once, and
#                   named in the results by its hash
#   --count-3g      instead of the cases: make a 3 GiB file, run -c on it (from
#                   the file, and from a pipe), check the figure against
#                   bench/expected_count.py and peak memory < 64 MiB
#
# The corpora: kjvN is kjv-debian.txt repeated N times, kjv-debian.txt being
# the King James text of Debian's bible-kjv-text package laid out by
# bench/make_kjv.py (4,335,280 bytes with bible-kjv-text 4.38); kjv100 is
# 434 MB, kjv1000 4.3 GB. zipfNM is `bench/make_zipf.py FILE NM` with 10,000
# distinct words per MB (zipf200M: 200 MB, 2,000,000 distinct words). The
# figure `lexitally -c` prints for each is checked against the one expected
# (bench/expected_count.py for kjv, the vocabulary size for zipf) before it is
# timed. bible-kjv-text, bible-kjv, GNU time, gnuplot-nox and the build tools
# are installed through ./build.sh install when missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")

cases=compare,big,pipe,invalid,onecore,scaling,small,compressed,containers,merge,cluster
families=kjv,zipf
tools=lexitally,lexitally-w,lexitally-c,wc,pipeline,awk,python,readfloor
reps=5
reps_given=no
quick=no
peers_on_big=no
workdir=
results=
binary=
old=
mode=cases

usage() {
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case $1 in
        --cases) cases=$2; shift 2 ;;
        --corpora) families=$2; shift 2 ;;
        --tools) tools=$2; shift 2 ;;
        --reps) reps=$2; reps_given=yes; shift 2 ;;
        --quick) quick=yes; shift ;;
        --peers-on-big) peers_on_big=yes; shift ;;
        --workdir) workdir=$2; shift 2 ;;
        --results) results=$2; shift 2 ;;
        --binary) binary=$2; shift 2 ;;
        --old) old=$2; shift 2 ;;
        --count-3g) mode=count3g; shift ;;
        -h | --help) usage ;;
        *) echo "bench/run.sh: unknown option $1" >&2; usage ;;
    esac
done

case $reps in
    '' | *[!0-9]* | 0) echo "bench/run.sh: --reps needs a positive number" >&2; exit 2 ;;
esac
for case_name in ${cases//,/ }; do
    case $case_name in
        compare | big | pipe | invalid | onecore | scaling | small | compressed | containers | merge | cluster) ;;
        *) echo "bench/run.sh: unknown case $case_name" >&2; exit 2 ;;
    esac
done
for family in ${families//,/ }; do
    case $family in
        kjv | zipf) ;;
        *) echo "bench/run.sh: unknown corpus family $family (kjv, zipf)" >&2; exit 2 ;;
    esac
done

if [ $quick = yes ]; then
    kjv=kjv10 zipf=zipf20M big=kjv30 merge_megabytes=110 merge_vocabulary=200000
    cluster_copies=40 cluster_zipf=zipf20M cluster_pieces=16
    # Decoding bzip2 (about 10 MB/s a thread on a busy machine) and making
    # the archives took 4 of the 7 minutes of a quick run on two cores with
    # the corpora above: the compressed case takes smaller ones.
    compressed_corpora="kjv3 zipf5M"
    [ $reps_given = yes ] || reps=1
    results=${results:-$here/results/quick}
else
    kjv=kjv100 zipf=zipf200M big=kjv1000 merge_megabytes=1100 merge_vocabulary=2000000
    cluster_copies=450 cluster_zipf=zipf200M cluster_pieces=64
    compressed_corpora="$kjv $zipf"
fi
results=${results:-$here/results}

"$repo/build.sh" install time gnuplot-nox python3 util-linux coreutils bible-kjv-text bible-kjv \
    cmake ninja-build g++ qtbase5-dev

# What is timed is named by the commit it was built from, never by a path:
# paths are of one machine and say nothing of the code.
describe_build() {  # describe_build: the commit of the clone, and whether it has changes
    local commit
    commit=$(git -C "$repo" rev-parse --short=12 HEAD 2>/dev/null) || { echo "not a git checkout"; return; }
    if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
        echo "commit $commit with uncommitted changes"
    else
        echo "commit $commit"
    fi
}
binary_origin="given with --binary"
if [ -z "$binary" ]; then
    binary_origin="built from $(describe_build)"
    cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$repo/build/bench" >&2
    cmake --build "$repo/build/bench" --target lexitally_report_time >&2
    binary=$repo/build/bench/lexitally
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
old_commit=
if [ -n "$old" ]; then
    old_commit=$(git -C "$repo" rev-parse --verify --quiet "$old^{commit}") || {
        echo "bench/run.sh: --old needs a commit of this repository, not $old" >&2
        exit 2
    }
    old_build=$repo/build/bench-old/$old_commit
    if [ ! -x "$old_build/build/lexitally" ]; then
        echo "building --old $old (${old_commit:0:12})" >&2
        rm -rf "$old_build"
        mkdir -p "$old_build/source"
        git -C "$repo" archive "$old_commit" | tar -x -C "$old_build/source"
        SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct "$old_commit") \
            cmake -S "$old_build/source" -B "$old_build/build" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$old_build/build" >&2
    fi
    old=$old_build/build/lexitally
fi

# The floors beside the program: built from bench/ each run, they are small.
tools_dir=$repo/build/bench-tools
mkdir -p "$tools_dir"
g++ -O2 -std=c++17 -Wall -Wextra -Wpedantic -pthread "$here/readfloor.cpp" -o "$tools_dir/readfloor"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
g++ -O2 -std=c++17 -Wall -Wextra -Wpedantic -fPIC "$here/qtfloor.cpp" \
    $(pkg-config --cflags --libs Qt5Core) -o "$tools_dir/qtfloor"

# The CPUs this script may use, in order; "all cores" are these.
mapfile -t allowed_cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
first_cpus() {  # first_cpus K: the first K allowed CPUs, as taskset -c takes them
    local IFS=,
    echo "${allowed_cpus[*]:0:$1}"
}

if [ -z "$workdir" ]; then
    workdir=$(mktemp -d "${TMPDIR:-/tmp}/lexitally-bench.XXXXXX")
    trap 'rm -rf "$workdir"' EXIT
fi
mkdir -p "$workdir" "$results"
workdir=$(cd "$workdir" && pwd)
results=$(cd "$results" && pwd)

# A corpus is written to NAME.part and renamed when whole, so that a run cut
# short never leaves a truncated corpus for --workdir to reuse.
repeat_file() {  # repeat_file SOURCE TIMES TARGET
    local i
    [ -f "$3" ] && return
    echo "making $(basename "$3")" >&2
    for ((i = 0; i < $2; i++)); do cat "$1"; done >"$3.part"
    mv "$3.part" "$3"
}

corpus_file() {  # makes the corpus if needed and prints its path
    local target=$workdir/$1.txt
    case $1 in
        kjv-debian)
            if [ ! -f "$target" ]; then
                echo "making kjv-debian" >&2
                python3 "$here/make_kjv.py" "$target.part"
                mv "$target.part" "$target"
            fi
            ;;
        kjv[0-9]*-ff)
            local source size
            source=$(corpus_file "${1%-ff}")
            if [ ! -f "$target" ]; then
                echo "making $1" >&2
                size=$(stat -c %s "$source")
                { head -c $((size - 1000)) "$source"; printf '\377'; tail -c 1000 "$source"; } \
                    >"$target.part"
                mv "$target.part" "$target"
            fi
            ;;
        kjv1k)
            if [ ! -f "$target" ]; then
                head -c 1024 "$(corpus_file kjv-debian)" >"$target.part"
                mv "$target.part" "$target"
            fi
            ;;
        kjv[0-9]*) repeat_file "$(corpus_file kjv-debian)" "${1#kjv}" "$target" ;;
        zipf[0-9]*M)
            if [ ! -f "$target" ]; then
                echo "making $1" >&2
                python3 "$here/make_zipf.py" "$target.part" "${1#zipf}" \
                    --vocabulary "$(zipf_vocabulary "$1")" >&2
                mv "$target.part" "$target"
            fi
            ;;
        *) echo "bench/run.sh: unknown corpus $1" >&2; exit 2 ;;
    esac
    echo "$target"
}

zipf_vocabulary() {  # 10,000 distinct words per MB
    local megabytes=${1#zipf}
    echo $((${megabytes%M} * 10000))
}

expected_count() {  # the `lexitally -c` figure a corpus must give, or nothing
    case $1 in
        kjv[0-9]*-ff | kjv1k) ;;
        kjv[0-9]*) python3 "$here/expected_count.py" "$(corpus_file kjv-debian)" "${1#kjv}" ;;
        zipf[0-9]*M) echo "($(zipf_vocabulary "$1"))" ;;
    esac
}

# The figure is checked before a corpus is timed: timing a binary that counts
# wrongly would be worthless. For zipf only the distinct count is known.
declare -A checked=()
check_corpus() {  # check_corpus NAME FILE; appends a line to corpora.tsv
    local output expected failed=no
    [ -n "${checked[$1]:-}" ] && return
    checked[$1]=yes
    output=$("$binary" -c "$2")
    expected=$(expected_count "$1")
    case $1 in
        zipf*) [ "${output#* }" = "$expected" ] || failed=yes ;;
        *) [ -z "$expected" ] || [ "$output" = "$expected" ] || failed=yes ;;
    esac
    if [ "$failed" = yes ]; then
        echo "bench/run.sh: lexitally -c on $1 printed '$output', expected '$expected'" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\t%s\n' "$1" "$(stat -L -c %s "$2")" "$output" "$(describe_corpus "$1")" \
        >>"$results/corpora.tsv"
}

describe_corpus() {
    case $1 in
        kjv1k) echo "the first 1024 bytes of kjv-debian.txt" ;;
        kjv[0-9]*-ff) echo "${1%-ff} with one byte 0xFF put 1000 bytes before its end" ;;
        kjv[0-9]*) echo "kjv-debian.txt (bench/make_kjv.py) × ${1#kjv}" ;;
        zipf[0-9]*M) echo "bench/make_zipf.py FILE ${1#zipf} --vocabulary $(zipf_vocabulary "$1")" ;;
    esac
}

# Each command runs as `sh -c` with the corpus in $F and its output thrown
# away; GNU time reports the largest resident set of any one process of it.
tool_command() {
    case $1 in
        lexitally) echo 'exec "$LEXITALLY" "$F"' ;;
        lexitally-w) echo 'exec "$LEXITALLY" "$F" -w' ;;
        lexitally-c) echo 'exec "$LEXITALLY" "$F" -c' ;;
        lexitally-pipe) echo 'cat "$F" | "$LEXITALLY" /dev/stdin' ;;
        lexitally-core0) echo "exec taskset -c $(first_cpus 1) \"\$LEXITALLY\" \"\$F\"" ;;
        old-core0) echo "exec taskset -c $(first_cpus 1) \"\$OLD_LEXITALLY\" \"\$F\"" ;;
        cores-*) echo "LEXITALLY_THREADS=${1#cores-} exec taskset -c $(first_cpus "${1#cores-}") \"\$LEXITALLY\" \"\$F\"" ;;
        readfloor) echo 'exec "$READFLOOR" "$F"' ;;
        small-lexitally) echo "$(small_loop '"$LEXITALLY" "$F"')" ;;
        small-qtfloor) echo "$(small_loop '"$QTFLOOR" "$F"')" ;;
        small-wc) echo "$(small_loop 'LC_ALL=C wc -w "$F"')" ;;
        wc) echo 'LC_ALL=C exec wc -w "$F"' ;;
        pipeline) echo "export LC_ALL=C; tr ' ' '\\n' < \"\$F\" | sort | uniq -c | sort -rn" ;;
        awk) echo "LC_ALL=C awk '{ for (i = 1; i <= NF; i++) c[\$i]++ } END { for (w in c) print c[w], w }' \"\$F\" | LC_ALL=C sort -rn" ;;
        python) echo 'exec python3 "$COUNTER" "$F"' ;;
        *) echo "bench/run.sh: unknown tool $1" >&2; exit 2 ;;
    esac
}

tool_label() {
    case $1 in
        lexitally) echo 'lexitally' ;;
        lexitally-w) echo 'lexitally -w' ;;
        lexitally-c) echo 'lexitally -c' ;;
        lexitally-pipe) echo 'cat F | lexitally /dev/stdin' ;;
        lexitally-core0) echo "taskset -c $(first_cpus 1) lexitally" ;;
        old-core0) echo "taskset -c $(first_cpus 1) $(old_label)" ;;
        cores-1) echo 'lexitally on 1 core' ;;
        cores-*) echo "lexitally on ${1#cores-} cores" ;;
        readfloor) echo "read floor (${#allowed_cpus[@]} cores)" ;;
        small-lexitally) echo 'lexitally' ;;
        small-qtfloor) echo 'Qt Core floor' ;;
        wc | small-wc) echo 'LC_ALL=C wc -w' ;;
        pipeline) echo "tr | sort | uniq -c | sort -rn" ;;
        awk) echo "awk | sort -rn" ;;
        python) echo 'python3 Counter' ;;
    esac
}

# The small case times a loop of this many runs and writes a run's share.
small_runs=200
small_loop() {
    echo "i=0; while [ \$i -lt $small_runs ]; do $1 >/dev/null; i=\$((i + 1)); done"
}

old_label() {  # the --old binary by its version and commit
    local version
    version=$("$old" --version 2>/dev/null | head -n 1) || true
    echo "${version:-lexitally} at ${old_commit:0:12} (--old)"
}

export LEXITALLY=$binary OLD_LEXITALLY=$old COUNTER=$here/counter.py TMPDIR=$workdir
export READFLOOR=$tools_dir/readfloor QTFLOOR=$tools_dir/qtfloor
export MERGE=$(dirname "$binary")/lexitally-merge REPORT_TIME=$(dirname "$binary")/lexitally_report_time

# The wall time is taken around GNU time, whose own is in steps of 10 ms:
# too coarse for the read floor's few.
measure() {  # measure COMMAND FILE: prints "wall user sys maxrss_kib"
    local timing=$workdir/.timing errors=$workdir/.errors started ended
    started=$(date +%s%N)
    if ! F=$2 /usr/bin/time -f '%U %S %M' -o "$timing" sh -c "$1" >/dev/null 2>"$errors"; then
        echo "bench/run.sh: failed: $1 (F=$2)" >&2
        cat "$errors" "$timing" >&2
        exit 1
    fi
    ended=$(date +%s%N)
    echo "$(awk -v ns=$((ended - started)) 'BEGIN { printf "%.4f", ns / 1e9 }') $(tail -n 1 "$timing")"
}

# Other work on the machine disturbs the figures: the load is written down.
load_before=$(uptime)
machine_info() {
    echo '```'
    echo "lexitally: $("$binary" --version | head -n 1), $binary_origin"
    [ -z "$old_commit" ] || echo "--old: $("$old" --version | head -n 1), commit ${old_commit:0:12}"
    echo "CPUs allowed: $(first_cpus ${#allowed_cpus[@]}) (${#allowed_cpus[@]})"
    echo "load before timing: $load_before"
    echo "load after timing:  $(uptime)"
    lscpu | head -n 15
    echo "nproc: $(nproc)"
    free -h | head -n 2
    echo "kernel: $(uname -r)"
    echo "wc: $(wc --version | head -n 1); sort: $(sort --version | head -n 1)"
    echo "awk: $(readlink -f "$(command -v awk)"); $(python3 --version)"
    echo "bible-kjv-text: $(dpkg-query -W -f='${Version}' bible-kjv-text 2>/dev/null || echo '?')"
    echo '```'
}

if [ "$mode" = count3g ]; then
    file=$(corpus_file kjv743)
    expected=$(expected_count kjv743)
    limit_kib=$((64 * 1024))
    status=0
    report=$results/count-3g.md
    {
        echo "# lexitally -c on a 3 GiB file"
        echo
        echo "kjv-debian.txt (bench/make_kjv.py) repeated 743 times: $(stat -c %s "$file") bytes." \
            "Expected (bench/expected_count.py): \`$expected\`."
        echo
        echo "| read from | output | wall s | user s | sys s | peak RSS MiB | verdict |"
        echo "|---|---|---:|---:|---:|---:|---|"
    } >"$report"
    for how in file pipe; do
        if [ $how = file ]; then
            command='exec "$LEXITALLY" "$F" -c'
        else
            command='cat "$F" | "$LEXITALLY" /dev/stdin -c'
        fi
        output=$(F=$file sh -c "$command")
        read -r wall user sys rss < <(measure "$command" "$file")
        verdict=ok
        if [ "$output" != "$expected" ]; then verdict="WRONG FIGURE"; status=1; fi
        if [ "$rss" -ge "$limit_kib" ]; then verdict="$verdict, OVER 64 MiB"; status=1; fi
        printf '| %s | `%s` | %s | %s | %s | %.1f | %s |\n' "$how" "$output" "$wall" "$user" \
            "$sys" "$(awk -v kib="$rss" 'BEGIN { print kib / 1024 }')" "$verdict" >>"$report"
    done
    { echo; echo "Machine:"; echo; machine_info; } >>"$report"
    cat "$report"
    exit $status
fi

selected() {  # selected WORD LIST: is WORD in the comma-separated LIST?
    case ",$2," in *",$1,"*) return 0 ;; esac
    return 1
}

family_of() {
    case $1 in kjv*) echo kjv ;; zipf*) echo zipf ;; esac
}

core_counts() {  # 1 2 4 8 and all cores, none above the allowed CPUs
    local cores
    cores=${#allowed_cpus[@]}
    for k in 1 2 4 8; do [ "$k" -lt "$cores" ] && echo "$k"; done
    echo "$cores"
}

raw=$results/raw.tsv
printf 'case\tcorpus\tbytes\ttool\tcores\trep\twall\tuser\tsys\tmaxrss_kib\n' >"$raw"
printf 'corpus\tbytes\tcount\tmade\n' >"$results/corpora.tsv"

run_case() {  # run_case CASE CORPUS TOOL...: the tools alternate, run 0 warms up
    local case_name=$1 corpus=$2 file bytes rep tool cores
    shift 2
    selected "$(family_of "$corpus")" "$families" || return 0
    file=$(corpus_file "$corpus")
    check_corpus "$corpus" "$file"
    bytes=$(stat -L -c %s "$file")
    for ((rep = 0; rep <= reps; rep++)); do
        for tool in "$@"; do
            read -r wall user sys rss < <(measure "$(tool_command "$tool")" "$file")
            case $tool in
                small-*)
                    read -r wall user sys < <(awk -v n=$small_runs -v w="$wall" -v u="$user" \
                        -v s="$sys" 'BEGIN { printf "%.5f %.5f %.5f\n", w / n, u / n, s / n }')
                    ;;
            esac
            echo "$case_name $corpus $tool run $rep: ${wall}s ${rss}KiB" >&2
            [ "$rep" -eq 0 ] && continue
            cores=
            case $tool in
                cores-*) cores=${tool#cores-} ;;
                lexitally-core0 | old-core0) cores=1 ;;
                readfloor) cores=${#allowed_cpus[@]} ;;
            esac
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case_name" "$corpus" "$bytes" \
                "$(tool_label "$tool")" "$cores" "$rep" "$wall" "$user" "$sys" "$rss" >>"$raw"
        done
    done
}

compare_tools() {  # the compare case's tools that run on CORPUS
    local tool
    for tool in ${tools//,/ }; do
        case $tool in
            pipeline | awk | python) [ "$1" = "$big" ] && [ $peers_on_big = no ] && continue ;;
        esac
        tool_command "$tool" >/dev/null
        echo "$tool"
    done
}

# The archives of the compressed case, made beside the corpus: KIND, the
# suffix of its file, the command that makes it from $F, the one-threaded
# decompressor alone and the fastest parallel one Debian has for it (on as
# many threads as the allowed CPUs: nproc counts those), which a user would
# pipe into lexitally, and another parallel one to pipe from, if Debian has
# one.  Each pipe and `lexitally A` are also timed on the first two allowed
# CPUs, where nproc says 2; the summary sets ours against the best pipe.
# xz at its default level compresses kjv10 in a minute on two cores, a
# single block or many: with --quick it compresses at -1 (12 s), which the
# labels say; decoding, which is what is timed, hardly depends on the level.
if [ $quick = yes ]; then
    xz_make="xz -1" xz_kind="xz -1"
else
    xz_make="xz" xz_kind="xz"
fi
compressed_kinds=(
    "gzip, one member|gz|gzip -c \"\$F\"|gzip -dc|pigz -dc"
    "gzip, BGZF blocks (bgzip)|bgzf.gz|bgzip -@ \"\$(nproc)\" -c \"\$F\"|gzip -dc|bgzip -dc -@ \"\$(nproc)\""
    "zstd, one frame (zstd -T0)|zst|zstd -q -T0 -c \"\$F\"|zstd -dcq|pzstd -dcq -p \"\$(nproc)\""
    "zstd, frames (pzstd)|pzstd.zst|pzstd -q -c \"\$F\"|zstd -dcq|pzstd -dcq -p \"\$(nproc)\""
    "$xz_kind, one block|xz|$xz_make -T1 -c \"\$F\"|xz -dc -T1|xz -dc -T0"
    "$xz_kind, 4 MiB blocks ($xz_make -T0)|mt.xz|$xz_make -T0 --block-size=4MiB -c \"\$F\"|xz -dc -T1|xz -dc -T \"\$(nproc)\""
    "bzip2, one stream|bz2|bzip2 -c \"\$F\"|bzip2 -dc|lbzip2 -dc -n \"\$(nproc)\"|pbzip2 -dc -p\"\$(nproc)\""
    "bzip2, one stream (lbzip2)|lbzip2.bz2|lbzip2 -c \"\$F\"|bzip2 -dc|lbzip2 -dc -n \"\$(nproc)\"|pbzip2 -dc -p\"\$(nproc)\""
    "bzip2, streams (pbzip2)|pbzip2.bz2|pbzip2 -c \"\$F\"|bzip2 -dc|lbzip2 -dc -n \"\$(nproc)\"|pbzip2 -dc -p\"\$(nproc)\""
    "lzip, members (plzip)|plzip.lz|plzip -n \"\$(nproc)\" -c \"\$F\"|lzip -dc|plzip -dc -n \"\$(nproc)\""
)

compressed_case() {  # compressed_case CORPUS: times every archive of CORPUS
    local corpus=$1 file bytes plain_count kind suffix make alone parallel other shown archive
    local rep i pipe two
    local -a commands=() labels=()
    selected "$(family_of "$corpus")" "$families" || return 0
    "$repo/build.sh" install gzip pigz tabix zstd xz-utils bzip2 lbzip2 pbzip2 lzip plzip >/dev/null
    two=$(first_cpus 2)
    file=$(corpus_file "$corpus")
    check_corpus "$corpus" "$file"
    bytes=$(stat -c %s "$file")
    plain_count=$("$binary" -c "$file")
    commands+=('LC_ALL=C exec wc -w "$F"' 'exec "$LEXITALLY" "$F"')
    labels+=("$(tool_label wc)" "lexitally F (the plain file)")
    for kind in "${compressed_kinds[@]}"; do
        IFS='|' read -r kind suffix make alone parallel other <<<"$kind"
        archive=$file.$suffix
        if [ ! -f "$archive" ]; then
            echo "making $(basename "$archive")" >&2
            F=$file sh -c "$make" >"$archive.part"
            mv "$archive.part" "$archive"
        fi
        # As for the corpora: an archive counted wrongly is not timed.
        if [ "$("$binary" -c "$archive")" != "$plain_count" ]; then
            echo "bench/run.sh: lexitally -c on $archive does not give '$plain_count'" >&2
            exit 1
        fi
        commands+=("exec "\$LEXITALLY" "\$F.$suffix""
            "LEXITALLY_THREADS=1 exec "\$LEXITALLY" "\$F.$suffix""
            "exec $alone "\$F.$suffix""
            "exec $parallel "\$F.$suffix""
            "$parallel "\$F.$suffix" | "\$LEXITALLY" /dev/stdin")
        shown=${parallel//\"\$(nproc)\"/N}  # N: the allowed CPUs
        labels+=("$kind: lexitally A" "$kind: lexitally A, one thread"
            "$kind: $alone A > /dev/null" "$kind: $shown A > /dev/null"
            "$kind: $shown A | lexitally /dev/stdin")
        if [ -n "$other" ]; then
            commands+=("$other "\$F.$suffix" | "\$LEXITALLY" /dev/stdin")
            labels+=("$kind: ${other//\"\$(nproc)\"/N} A | lexitally /dev/stdin")
        fi
        # On two CPUs, where N is 2: the commands hold no single quote.
        if [ "${#allowed_cpus[@]}" -gt 2 ]; then
            commands+=("exec taskset -c $two sh -c 'exec "\$LEXITALLY" "\$F.$suffix"'")
            labels+=("$kind: lexitally A, 2 cores")
            for pipe in "$parallel" "$other"; do
                [ -n "$pipe" ] || continue
                commands+=("exec taskset -c $two sh -c '$pipe "\$F.$suffix" | "\$LEXITALLY" /dev/stdin'")
                labels+=("$kind: ${pipe//\"\$(nproc)\"/N} A | lexitally /dev/stdin, 2 cores")
            done
        fi
    done
    for ((rep = 0; rep <= reps; rep++)); do
        for i in "${!commands[@]}"; do
            read -r wall user sys rss < <(measure "${commands[$i]}" "$file")
            echo "compressed $corpus ${labels[$i]} run $rep: ${wall}s ${rss}KiB" >&2
            [ "$rep" -eq 0 ] && continue
            printf '%s\t%s\t%s\t%s\t\t%s\t%s\t%s\t%s\t%s\n' compressed "$corpus" "$bytes" \
                "${labels[$i]}" "$rep" "$wall" "$user" "$sys" "$rss" >>"$raw"
        done
    done
}

# The containers of the containers case, made from the corpus cut into 64
# files: KIND, the suffix of its file, the command that makes it (in the
# folder of the files, F the corpus) and the tool that extracts it alone,
# separated by @ (the commands hold pipes).
container_kinds=(
    "tar@tar@tar -cf - .@tar -xOf"
    "tar.gz@tar.gz@tar -cf - . | gzip -6@tar -xzOf"
    "tar.zst@tar.zst@tar -cf - . | zstd -q -T0@tar --zstd -xOf"
    "zip, deflate@zip@zip -q -r - .@unzip -p"
    "7z@7z@7z a -bd -bso0 -bsp0 \"\$F.7z.tmp\" . && cat \"\$F.7z.tmp\" && rm \"\$F.7z.tmp\"@7z x -so")

containers_case() {  # containers_case CORPUS: times every container of CORPUS
    local corpus=$1 file bytes plain_count parts kind suffix make alone archive rep i
    local -a commands=() labels=()
    selected "$(family_of "$corpus")" "$families" || return 0
    "$repo/build.sh" install tar gzip zstd zip unzip p7zip-full >/dev/null
    file=$(corpus_file "$corpus")
    check_corpus "$corpus" "$file"
    bytes=$(stat -c %s "$file")
    plain_count=$("$binary" -c "$file")
    parts=$file.parts
    if [ ! -d "$parts" ]; then
        mkdir "$parts.part"
        (cd "$parts.part" && split -n l/64 -d "$file" part-)
        mv "$parts.part" "$parts"
    fi
    if [ ! -f "$file.gz" ]; then
        gzip -6 -c "$file" >"$file.gz.part"
        mv "$file.gz.part" "$file.gz"
    fi
    commands+=('LC_ALL=C exec wc -w "$F"' 'exec "$LEXITALLY" "$F"' 'exec "$LEXITALLY" "$F.gz"')
    labels+=("$(tool_label wc)" "lexitally F (the plain file)" "lexitally F.gz (the bare .gz)")
    for kind in "${container_kinds[@]}"; do
        IFS='@' read -r kind suffix make alone <<<"$kind"
        archive=$file.$suffix
        if [ ! -f "$archive" ]; then
            echo "making $(basename "$archive")" >&2
            (cd "$parts" && F=$file sh -c "$make") >"$archive.part"
            mv "$archive.part" "$archive"
        fi
        if [ "$("$binary" -c "$archive")" != "$plain_count" ]; then
            echo "bench/run.sh: lexitally -c on $archive does not give '$plain_count'" >&2
            exit 1
        fi
        commands+=("exec \"\$LEXITALLY\" \"\$F.$suffix\"" "$alone \"\$F.$suffix\" > /dev/null")
        labels+=("$kind: lexitally A" "$kind: $alone A > /dev/null")
    done
    for ((rep = 0; rep <= reps; rep++)); do
        for i in "${!commands[@]}"; do
            read -r wall user sys rss < <(measure "${commands[$i]}" "$file")
            echo "containers $corpus ${labels[$i]} run $rep: ${wall}s ${rss}KiB" >&2
            [ "$rep" -eq 0 ] && continue
            printf '%s\t%s\t%s\t%s\t\t%s\t%s\t%s\t%s\t%s\n' containers "$corpus" "$bytes" \
                "${labels[$i]}" "$rep" "$wall" "$user" "$sys" "$rss" >>"$raw"
        done
    done
}

# The reports of the merge case: a zipf text cut into 16 files at line ends,
# each file's alphabetical report, and the report of the whole text that the
# merge must print.
merge_case() {
    local text=$workdir/merge-zipf${merge_megabytes}M.txt parts reports lines bytes rep i
    local -a commands=() labels=()
    selected zipf "$families" || return 0
    if [ ! -x "$MERGE" ] || [ ! -x "$REPORT_TIME" ]; then
        echo "bench/run.sh: the merge case needs $MERGE and $REPORT_TIME" >&2
        exit 1
    fi
    if [ ! -f "$text" ]; then
        echo "making $(basename "$text")" >&2
        python3 "$here/make_zipf.py" "$text.part" "${merge_megabytes}M" \
            --vocabulary "$merge_vocabulary" >&2
        mv "$text.part" "$text"
    fi
    parts=$text.parts
    if [ ! -d "$parts" ]; then
        mkdir "$parts.part"
        (cd "$parts.part" && split -n l/16 -d "$text" part-)
        for i in "$parts.part"/part-*; do "$binary" -w "$i" >"$i.w"; done
        "$binary" "$text" >"$parts.part/whole"
        "$binary" -w "$text" >"$parts.part/whole.w"
        mv "$parts.part" "$parts"
    fi
    reports=("$parts"/part-*.w)
    if ! "$MERGE" "${reports[@]}" | cmp -s - "$parts/whole" ||
        ! "$MERGE" -w "${reports[@]}" | cmp -s - "$parts/whole.w"; then
        echo "bench/run.sh: lexitally-merge of the parts is not lexitally's report of the text" >&2
        exit 1
    fi
    lines=$(cat "${reports[@]}" | wc -l)
    bytes=$(cat "${reports[@]}" | wc -c)
    printf '%s\t%s\t%s\t%s\n' merge16 "$bytes" "$lines lines" \
        "16 lexitally -w reports of bench/make_zipf.py FILE ${merge_megabytes}M --vocabulary $merge_vocabulary cut by split -n l/16" \
        >>"$results/corpora.tsv"
    commands+=('exec "$MERGE" -w "$F"/part-*.w' 'LC_ALL=C exec sort -m "$F"/part-*.w'
        "LEXITALLY_THREADS=1 exec taskset -c $(first_cpus 1) \"\$MERGE\" -w \"\$F\"/part-*.w"
        'exec "$MERGE" -c "$F"/part-*.w' 'exec "$MERGE" "$F"/part-*.w')
    labels+=("lexitally-merge -w" "LC_ALL=C sort -m"
        "lexitally-merge -w on 1 core" "lexitally-merge -c" "lexitally-merge (the frequency report)")
    for ((rep = 0; rep <= reps; rep++)); do
        for i in "${!commands[@]}"; do
            read -r wall user sys rss < <(measure "${commands[$i]}" "$parts")
            echo "merge ${labels[$i]} run $rep: ${wall}s ${rss}KiB" >&2
            [ "$rep" -eq 0 ] && continue
            printf '%s\t%s\t%s\t%s\t\t%s\t%s\t%s\t%s\t%s\n' merge merge16 "$bytes" \
                "${labels[$i]}" "$rep" "$wall" "$user" "$sys" "$rss" >>"$raw"
        done
        # lexitally's own report stage on the vocabulary of the merge, timed
        # inside the program: the sort and the printing, not the tally.
        wall=$("$REPORT_TIME" "$parts/whole.w" 2>&1 >/dev/null)
        echo "merge lexitally's report stage run $rep: ${wall}s" >&2
        [ "$rep" -eq 0 ] && continue
        printf '%s\t%s\t%s\t%s\t\t%s\t%s\t%s\t%s\t%s\n' merge merge16 "$bytes" \
            "lexitally's own report stage, same vocabulary" "$rep" "$wall" 0 0 0 >>"$raw"
    done
}

# The cluster case: lexitally-dask and lexitally-merge beside the binary.
cluster_record() {  # cluster_record CORPUS BYTES LABEL CORES COMMAND: times it, warm-up first
    local corpus=$1 bytes=$2 label=$3 cores=$4 command=$5 rep
    for ((rep = 0; rep <= reps; rep++)); do
        read -r wall user sys rss < <(measure "$command" "$workdir")
        echo "cluster $corpus $label run $rep: ${wall}s ${rss}KiB" >&2
        [ "$rep" -eq 0 ] && continue
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' cluster "$corpus" "$bytes" \
            "$label" "$cores" "$rep" "$wall" "$user" "$sys" "$rss" >>"$raw"
    done
}

cluster_case() {
    local programs files kjv_file zipf_file bytes expected k cores i reports lines
    programs=$(dirname "$binary")
    export DASK_DRIVER=$programs/lexitally-dask MERGE=$programs/lexitally-merge
    for program in "$DASK_DRIVER" "$MERGE"; do
        [ -x "$program" ] || { echo "bench/run.sh: no $program beside the binary" >&2; exit 1; }
    done
    "$repo/build.sh" install python3-distributed tar >/dev/null
    kjv_file=$(corpus_file kjv-debian)
    zipf_file=$(corpus_file "$cluster_zipf")
    files=$workdir/cluster-$cluster_copies-$cluster_zipf
    if [ ! -d "$files" ]; then
        echo "making $(basename "$files")" >&2
        mkdir -p "$files.part/kjv" "$files.part/zipf"
        for ((i = 0; i < cluster_copies; i++)); do
            cp "$kjv_file" "$files.part/kjv/kjv-$(printf %04d "$i").txt"
        done
        (cd "$files.part/zipf" && split -n "l/$cluster_pieces" -d -a 3 "$zipf_file" zipf-)
        mv "$files.part" "$files"
    fi
    if [ ! -f "$files.tar" ]; then
        tar -cf "$files.tar.part" -C "$files" .
        mv "$files.tar.part" "$files.tar"
    fi
    bytes=$(du -s -b "$files" | cut -f 1)
    # What is timed must count alike: the tar's report is the cluster's.
    expected=$("$binary" -c "$files.tar")
    if [ "$("$DASK_DRIVER" --local 2 -c "$files")" != "$expected" ]; then
        echo "bench/run.sh: lexitally-dask -c on $files does not give '$expected'" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\t%s\n' cluster-files "$bytes" "$expected" \
        "kjv-debian.txt ×1 in $cluster_copies files and $cluster_zipf cut into $cluster_pieces" \
        >>"$results/corpora.tsv"
    export CLUSTER_FILES=$files
    for k in 1 2 4 8; do
        [ "$k" -le "${#allowed_cpus[@]}" ] || continue
        cores=$(first_cpus "$k")
        cluster_record cluster-files "$bytes" "lexitally-dask --local $k, $k cores" "$k" \
            "exec taskset -c $cores \"\$DASK_DRIVER\" --local $k \"\$CLUSTER_FILES\""
        cluster_record cluster-files "$bytes" "lexitally on the tar, $k cores" "$k" \
            "LEXITALLY_THREADS=$k exec taskset -c $cores \"\$LEXITALLY\" \"\$CLUSTER_FILES.tar\""
    done

    # A task's fixed cost: each empty file is a task of its own.
    printf '%s\t0\t0 (0)\t%s\n' empty-files "1 and 201 empty files" >>"$results/corpora.tsv"
    for count in 1 201; do
        mkdir -p "$workdir/empty-$count"
        for ((i = 0; i < count; i++)); do : >"$workdir/empty-$count/$i"; done
        cluster_record empty-files 0 "$count empty files, a task each, 1 worker" 1 \
            "exec taskset -c $(first_cpus 1) \"\$DASK_DRIVER\" --local 1 --task-size 1 -c \"$workdir/empty-$count\""
    done

    # The merge on one CPU, over the -w reports of the zipf files.
    reports=$workdir/reports-$cluster_zipf-$cluster_pieces
    if [ ! -d "$reports" ]; then
        mkdir -p "$reports.part"
        for file in "$files"/zipf/*; do
            "$binary" -w "$file" >"$reports.part/$(basename "$file").w"
        done
        mv "$reports.part" "$reports"
    fi
    export REPORTS=$reports
    lines=$(cat "$reports"/* | wc -l)
    printf '%s\t%s\t%s\t%s\n' merge-reports "$(du -s -b "$reports" | cut -f 1)" "$lines lines" \
        "the -w reports of the $cluster_pieces zipf files" >>"$results/corpora.tsv"
    cluster_record merge-reports "$(du -s -b "$reports" | cut -f 1)" "lexitally-merge -w, $lines lines" 1 \
        "exec taskset -c $(first_cpus 1) \"\$MERGE\" -w \"\$REPORTS\"/*"
    cluster_record merge-reports "$(du -s -b "$reports" | cut -f 1)" "lexitally-merge, $lines lines" 1 \
        "LEXITALLY_THREADS=1 exec taskset -c $(first_cpus 1) \"\$MERGE\" \"\$REPORTS\"/*"
}

mapfile -t scaling_tools < <(core_counts | sed 's/^/cores-/')
for case_name in ${cases//,/ }; do
    case_started=$SECONDS
    case $case_name in
        compare)
            for corpus in "$kjv" "$zipf"; do
                mapfile -t list < <(compare_tools "$corpus")
                run_case compare "$corpus" "${list[@]}"
            done
            ;;
        big)
            mapfile -t list < <(compare_tools "$big" | grep -Ev '^lexitally-[wc]$')
            run_case big "$big" "${list[@]}"
            ;;
        pipe) run_case pipe "$kjv" lexitally lexitally-pipe wc ;;
        invalid) run_case invalid "$kjv-ff" lexitally wc ;;
        onecore)
            onecore_tools=(lexitally-core0)
            [ -n "$old" ] && onecore_tools+=(old-core0)
            for corpus in "$kjv" "$zipf"; do
                run_case onecore "$corpus" "${onecore_tools[@]}" lexitally wc
            done
            ;;
        scaling)
            for corpus in "$kjv" "$zipf"; do
                run_case scaling "$corpus" "${scaling_tools[@]}" readfloor wc
            done
            ;;
        small) run_case small kjv1k small-lexitally small-qtfloor small-wc ;;
        compressed)
            for corpus in $compressed_corpora; do
                compressed_case "$corpus"
            done
            ;;
        containers)
            for corpus in "$kjv" "$zipf"; do
                containers_case "$corpus"
            done
            ;;
        merge) merge_case ;;
        cluster) cluster_case ;;
    esac
    # Where the time of a run goes, corpora and archives made included.
    echo "case $case_name took $((SECONDS - case_started)) s" >&2
done

# The charts of an earlier run go, so that none is left beside tables it
# does not belong to.
rm -f "$results"/chart.{dat,gp,png} "$results"/scaling.{dat,gp,png}
machine_info >"$results/machine.md"
mapfile -t charts < <(python3 "$here/summarize.py" "$results" "$results/machine.md")
rm -f "$results/machine.md"
# No chart is made when neither the compare nor the scaling case ran.
for script in "${charts[@]}"; do
    if [ -n "$script" ]; then (cd "$results" && gnuplot "$script"); fi
done
echo "wrote $results/RESULTS.md and its charts" >&2
