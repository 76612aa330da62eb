#!/usr/bin/env bash
# The benchmark: lexitally against the tools a user would pick instead.
#
#   bench/run.sh [OPTIONS]
#
# Builds a release binary (build/bench), makes the corpora in a work
# directory (never in the repository), runs every tool on every corpus once to
# warm up and then REPS more times, alternating between the tools, and writes
# the median wall, user and system time and peak memory of each, with its
# ratio to `LC_ALL=C wc -w` on the same corpus in the same run, to
# bench/results/RESULTS.md and a chart to bench/results/chart.png.
#
# Options:
#   --corpora LIST  comma-separated, from kjv10,kjv100,mc200,big4g (default all)
#   --tools LIST    comma-separated, from lexitally,lexitally-w,lexitally-c,wc,
#                   pipeline,awk,python (default all)
#   --reps N        timed runs of each tool on each corpus (default 5)
#   --peers-on-big  also run pipeline, awk and python on big4g (slow: minutes
#                   per run); by default big4g runs only lexitally and wc
#   --workdir DIR   keep the corpora in DIR and reuse them on later runs
#                   (default: a temporary directory, removed at the end)
#   --results DIR   where the table and chart go (default bench/results)
#   --binary PATH   time this lexitally instead of building one
#   --count-3g      instead of the comparison: make a 3 GiB file, run -c on
#                   it (from the file, and from a pipe), check the figure
#                   against bench/expected_count.py and peak memory < 64 MiB
#
# The corpora: kjv10 and kjv100 are kjvbible.txt repeated 10 and 100 times
# (43 MB and 434 MB), mc200 is `make_corpus.py FILE 200M` (about 2 million
# distinct words in mixed scripts), big4g is kjv100 repeated 10 times (4 GiB).
# kjvbible.txt and make_corpus.py are looked for in ../shared/bench beside
# the repository (or set LEXITALLY_BENCH_INPUTS).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")

corpora=kjv10,kjv100,mc200,big4g
tools=lexitally,lexitally-w,lexitally-c,wc,pipeline,awk,python
reps=5
peers_on_big=no
workdir=
results=$here/results
binary=
mode=compare

usage() {
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case $1 in
        --corpora) corpora=$2; shift 2 ;;
        --tools) tools=$2; shift 2 ;;
        --reps) reps=$2; shift 2 ;;
        --peers-on-big) peers_on_big=yes; shift ;;
        --workdir) workdir=$2; shift 2 ;;
        --results) results=$2; shift 2 ;;
        --binary) binary=$2; shift 2 ;;
        --count-3g) mode=count3g; shift ;;
        -h | --help) usage ;;
        *) echo "bench/run.sh: unknown option $1" >&2; usage ;;
    esac
done

find_inputs() {
    local candidate
    for candidate in "${LEXITALLY_BENCH_INPUTS:-}" "$repo/../shared/bench" \
        "$repo/../../shared/bench"; do
        if [ -n "$candidate" ] && [ -f "$candidate/kjvbible.txt" ]; then
            (cd "$candidate" && pwd)
            return
        fi
    done
    echo "bench/run.sh: kjvbible.txt not found; set LEXITALLY_BENCH_INPUTS" >&2
    exit 1
}
inputs=$(find_inputs)

"$repo/build.sh" install time gnuplot-nox python3 cmake ninja-build g++ qtbase5-dev

if [ -z "$binary" ]; then
    cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$repo/build/bench" >&2
    binary=$repo/build/bench/lexitally
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

if [ -z "$workdir" ]; then
    workdir=$(mktemp -d "${TMPDIR:-/tmp}/lexitally-bench.XXXXXX")
    trap 'rm -rf "$workdir"' EXIT
fi
mkdir -p "$workdir" "$results"
workdir=$(cd "$workdir" && pwd)

repeat_file() {  # repeat_file SOURCE TIMES TARGET
    local i
    [ -f "$3" ] && return
    echo "making $(basename "$3")" >&2
    for ((i = 0; i < $2; i++)); do cat "$1"; done >"$3.part"
    mv "$3.part" "$3"
}

corpus_file() {  # makes the corpus if needed and prints its path
    case $1 in
        kjv10) repeat_file "$inputs/kjvbible.txt" 10 "$workdir/kjv10.txt" ;;
        kjv100)
            corpus_file kjv10 >/dev/null
            repeat_file "$workdir/kjv10.txt" 10 "$workdir/kjv100.txt"
            ;;
        mc200)
            if [ ! -f "$workdir/mc200.txt" ]; then
                echo "making mc200" >&2
                python3 "$inputs/make_corpus.py" "$workdir/mc200.txt.part" 200M >&2
                mv "$workdir/mc200.txt.part" "$workdir/mc200.txt"
            fi
            ;;
        big4g)
            corpus_file kjv100 >/dev/null
            repeat_file "$workdir/kjv100.txt" 10 "$workdir/big4g.txt"
            ;;
        kjv3g) repeat_file "$inputs/kjvbible.txt" 743 "$workdir/kjv3g.txt" ;;
        *) echo "bench/run.sh: unknown corpus $1" >&2; exit 2 ;;
    esac
    echo "$workdir/$1.txt"
}

# Each command runs as `sh -c` with the corpus in $F and its output thrown
# away; GNU time reports the largest resident set of any one process of it.
tool_command() {
    case $1 in
        lexitally) echo 'exec "$LEXITALLY" "$F"' ;;
        lexitally-w) echo 'exec "$LEXITALLY" "$F" -w' ;;
        lexitally-c) echo 'exec "$LEXITALLY" "$F" -c' ;;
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
        wc) echo 'LC_ALL=C wc -w' ;;
        pipeline) echo "tr | sort | uniq -c | sort -rn" ;;
        awk) echo "awk | sort -rn" ;;
        python) echo 'python3 Counter' ;;
    esac
}

export LEXITALLY=$binary COUNTER=$here/counter.py TMPDIR=$workdir

measure() {  # measure COMMAND FILE: prints "wall user sys maxrss_kib"
    local timing=$workdir/.timing errors=$workdir/.errors
    if ! F=$2 /usr/bin/time -f '%e %U %S %M' -o "$timing" sh -c "$1" >/dev/null 2>"$errors"; then
        echo "bench/run.sh: failed: $1 (F=$2)" >&2
        cat "$errors" "$timing" >&2
        exit 1
    fi
    tail -n 1 "$timing"
}

machine_info() {
    echo '```'
    lscpu | head -n 15
    echo "nproc: $(nproc)"
    free -h | head -n 2
    echo "kernel: $(uname -r)"
    echo "wc: $(wc --version | head -n 1); sort: $(sort --version | head -n 1)"
    echo "awk: $(readlink -f "$(command -v awk)"); $(python3 --version)"
    echo '```'
}

if [ "$mode" = count3g ]; then
    file=$(corpus_file kjv3g)
    expected=$(python3 "$here/expected_count.py" "$inputs/kjvbible.txt" 743)
    limit_kib=$((64 * 1024))
    status=0
    report=$results/count-3g.md
    {
        echo "# lexitally -c on a 3 GiB file"
        echo
        echo "kjvbible.txt repeated 743 times: $(stat -c %s "$file") bytes." \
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

raw=$results/raw.tsv
printf 'corpus\tbytes\ttool\trep\twall\tuser\tsys\tmaxrss_kib\n' >"$raw"
IFS=, read -r -a corpus_list <<<"$corpora"
IFS=, read -r -a tool_list <<<"$tools"
for corpus in "${corpus_list[@]}"; do
    file=$(corpus_file "$corpus")
    bytes=$(stat -c %s "$file")
    selected=()
    for tool in "${tool_list[@]}"; do
        case $tool in
            pipeline | awk | python)
                [ "$corpus" = big4g ] && [ $peers_on_big = no ] && continue ;;
        esac
        selected+=("$tool")
    done
    for ((rep = 0; rep <= reps; rep++)); do
        for tool in "${selected[@]}"; do
            read -r wall user sys rss < <(measure "$(tool_command "$tool")" "$file")
            echo "$corpus $tool run $rep: ${wall}s ${rss}KiB" >&2
            # Run 0 is the warm-up: it fills the page cache and is not kept.
            [ "$rep" -eq 0 ] && continue
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$corpus" "$bytes" "$(tool_label "$tool")" \
                "$rep" "$wall" "$user" "$sys" "$rss" >>"$raw"
        done
    done
done

machine_info >"$results/machine.md"
python3 "$here/summarize.py" "$raw" "$results" "$results/machine.md"
(cd "$results" && gnuplot chart.gp)
rm -f "$results/machine.md"
echo "wrote $results/RESULTS.md and $results/chart.png" >&2
