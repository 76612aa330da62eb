#!/usr/bin/env python3
"""Turns the raw timings of bench/run.sh into RESULTS.md and the data and
script for its chart.

    summarize.py RAW.tsv RESULTS_DIR MACHINE.md
"""

import csv
import statistics
import sys

BASELINE = "LC_ALL=C wc -w"
CORPUS_NAMES = {
    "kjv10": "kjvbible ×10",
    "kjv100": "kjvbible ×100",
    "mc200": "make_corpus 200M",
    "big4g": "kjvbible ×1000 (4 GiB)",
}


def main():
    raw_path, results, machine_path = sys.argv[1:4]
    runs = {}
    sizes = {}
    with open(raw_path, newline="") as raw:
        for row in csv.DictReader(raw, delimiter="\t"):
            key = (row["corpus"], row["tool"])
            runs.setdefault(key, []).append(row)
            sizes[row["corpus"]] = int(row["bytes"])

    corpora = list(dict.fromkeys(corpus for corpus, _ in runs))
    tools = list(dict.fromkeys(tool for _, tool in runs))
    medians = {}
    for key, rows in runs.items():
        medians[key] = {
            field: statistics.median(float(r[field]) for r in rows)
            for field in ("wall", "user", "sys", "maxrss_kib")
        }
        medians[key]["runs"] = len(rows)

    lines = [
        "# Benchmark results",
        "",
        "Made by `bench/run.sh`: the median of each tool's timed runs after a warm-up"
        " run, the tools alternating; output to /dev/null. Peak RSS is the largest"
        " resident set of any one process of the command (GNU time). The ratio is"
        " the median wall time over that of `LC_ALL=C wc -w` on the same corpus in"
        " the same run.",
        "",
    ]
    for corpus in corpora:
        size = sizes[corpus]
        lines += [
            f"## {CORPUS_NAMES.get(corpus, corpus)}: {size / 1e6:.0f} MB",
            "",
            "| tool | wall s | user s | sys s | peak RSS MiB | MB/s | × wc -w | runs |",
            "|---|---:|---:|---:|---:|---:|---:|---:|",
        ]
        baseline = medians.get((corpus, BASELINE))
        for tool in tools:
            m = medians.get((corpus, tool))
            if m is None:
                continue
            ratio = f"{m['wall'] / baseline['wall']:.2f}" if baseline else "–"
            lines.append(
                f"| {tool.replace('|', chr(92) + '|')} | {m['wall']:.2f} | {m['user']:.2f} | {m['sys']:.2f} |"
                f" {m['maxrss_kib'] / 1024:.1f} | {size / 1e6 / m['wall']:.0f} |"
                f" {ratio} | {m['runs']} |")
        lines.append("")
    lines += ["![ratio to wc -w](chart.png)", "", "## Machine", ""]
    with open(machine_path) as machine:
        lines.append(machine.read().rstrip("\n"))
    with open(f"{results}/RESULTS.md", "w") as out:
        out.write("\n".join(lines) + "\n")

    with open(f"{results}/chart.dat", "w") as data:
        data.write("corpus\t" + "\t".join(f'"{t}"' for t in tools) + "\n")
        for corpus in corpora:
            baseline = medians.get((corpus, BASELINE))
            cells = []
            for tool in tools:
                m = medians.get((corpus, tool))
                cells.append(f"{m['wall'] / baseline['wall']:.3f}" if m and baseline else "?")
            data.write(f'"{CORPUS_NAMES.get(corpus, corpus)}"\t' + "\t".join(cells) + "\n")

    with open(f"{results}/chart.gp", "w") as script:
        script.write(f"""set terminal pngcairo size 1100,560 font "sans,10"
set termoption noenhanced
set output "chart.png"
set title "Wall time relative to LC_ALL=C wc -w (lower is faster; median of runs)"
set datafile missing "?"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 2
set yrange [0.1:*]
set ylabel "× wc -w (log scale)"
set grid ytics
set key outside right top
set xtics nomirror
plot for [col=2:{len(tools) + 1}] "chart.dat" using col:xtic(1) title columnheader(col)
""")


if __name__ == "__main__":
    main()
