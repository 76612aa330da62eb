#!/usr/bin/env python3
"""Turns the raw timings of bench/run.sh into RESULTS.md and the data and
gnuplot scripts of its charts (chart.gp: ratios to wc -w of the compare case;
scaling.gp: MB/s by number of cores).

    summarize.py RESULTS_DIR MACHINE.md

RESULTS_DIR holds raw.tsv (one line per timed run) and corpora.tsv (size and
`lexitally -c` figure of each corpus).
"""

import csv
import re
import statistics
import sys

BASELINE = "LC_ALL=C wc -w"
CASES = [
    ("compare", "The default report, -w and -c against the usual tools",
     "Each tool on the same file; output to /dev/null."),
    ("big", "A big file",
     "The default report on kjv-debian ×1000, 4.3 GB (×30 with `--quick`): memory follows"
     " the vocabulary, not the file."),
    ("pipe", "From a pipe",
     "`cat F | lexitally /dev/stdin` against `lexitally F` on the same file."),
    ("invalid", "One invalid UTF-8 byte near the end",
     "The file of the pipe case with one byte 0xFF put 1000 bytes before its end."),
    ("onecore", "One core",
     "`taskset -c 0 lexitally F` (the worker count left to the program) against"
     " `lexitally F` on all cores."),
    ("scaling", "Scaling with the number of cores",
     "The default report under `taskset -c 0-K-1` with `LEXITALLY_THREADS=K`."),
    ("compressed", "Compressed files",
     "Archives A of the corpus, made by the script: `lexitally A`, the format's decompressor"
     " piped into lexitally, and the one-threaded decompressor alone to /dev/null. MB/s are"
     " of the text; × wc -w is against `LC_ALL=C wc -w` on the plain file."),
]


def corpus_label(corpus):
    """kjv100 -> kjv-debian ×100, kjv100-ff -> kjv-debian ×100 + 0xFF."""
    match = re.fullmatch(r"kjv([0-9]+)(-ff)?", corpus)
    if match:
        return f"kjv-debian ×{match[1]}" + (" + 0xFF" if match[2] else "")
    return corpus


def read_tsv(path):
    with open(path, newline="") as table:
        return list(csv.DictReader(table, delimiter="\t", quoting=csv.QUOTE_NONE))


def escape(cell):
    return str(cell).replace("|", "\\|")


def main():
    results, machine_path = sys.argv[1:3]
    rows = read_tsv(f"{results}/raw.tsv")
    corpora = read_tsv(f"{results}/corpora.tsv")
    sizes = {c["corpus"]: int(c["bytes"]) for c in corpora}

    runs = {}
    for row in rows:
        runs.setdefault((row["case"], row["corpus"], row["tool"]), []).append(row)
    medians = {}
    for key, group in runs.items():
        medians[key] = {field: statistics.median(float(r[field]) for r in group)
                        for field in ("wall", "user", "sys", "maxrss_kib")}
        medians[key]["runs"] = len(group)
        medians[key]["cores"] = group[0]["cores"]

    lines = [
        "# Benchmark results",
        "",
        "Made by `bench/run.sh`: the median of each command's timed runs after a warm-up"
        " run, the commands of a case alternating. Peak RSS is the largest resident set of"
        " any one process of the command (GNU time). The ratio is the median wall time"
        " over that of `LC_ALL=C wc -w` on the same file in the same case.",
        "",
        "## Corpora",
        "",
        "| corpus | bytes | `lexitally -c` | made by |",
        "|---|---:|---|---|",
    ]
    for c in corpora:
        lines.append(f"| {corpus_label(c['corpus'])} | {int(c['bytes']):,} | `{c['count']}` |"
                     f" {escape(c['made'])} |")
    lines.append("")

    charts = []
    for case, title, text in CASES:
        keys = [key for key in medians if key[0] == case]
        if not keys:
            continue
        lines += [f"## {title}", "", text, ""]
        for corpus in dict.fromkeys(key[1] for key in keys):
            size = sizes[corpus]
            lines += [
                f"### {corpus_label(corpus)}: {size / 1e6:.0f} MB",
                "",
                "| command | wall s | user s | sys s | peak RSS MiB | MB/s | × wc -w | runs |",
                "|---|---:|---:|---:|---:|---:|---:|---:|",
            ]
            baseline = medians.get((case, corpus, BASELINE))
            for key in keys:
                if key[1] != corpus:
                    continue
                m = medians[key]
                ratio = f"{m['wall'] / baseline['wall']:.2f}" if baseline else "–"
                lines.append(
                    f"| {escape(key[2])} | {m['wall']:.2f} | {m['user']:.2f} | {m['sys']:.2f} |"
                    f" {m['maxrss_kib'] / 1024:.1f} | {throughput(size, m)} | {ratio} |"
                    f" {m['runs']} |")
            lines.append("")
        if case == "compare":
            lines += ["![ratio to wc -w](chart.png)", ""]
            write_ratio_chart(results, medians, keys)
            charts.append("chart.gp")
        if case == "scaling":
            lines += scaling_table(medians, keys, sizes)
            lines += ["![MB/s by cores](scaling.png)", ""]
            write_scaling_chart(results, medians, keys, sizes)
            charts.append("scaling.gp")

    lines += ["## Machine", ""]
    with open(machine_path) as machine:
        lines.append(machine.read().rstrip("\n"))
    with open(f"{results}/RESULTS.md", "w") as out:
        out.write("\n".join(lines) + "\n")
    # The gnuplot scripts written, for bench/run.sh to run.
    print("\n".join(charts))


def throughput(size, m):
    # GNU time rounds to 10 ms; a run that short has no meaningful rate.
    return f"{size / 1e6 / m['wall']:.0f}" if m["wall"] > 0 else "–"


def scaling_table(medians, keys, sizes):
    """MB/s by core count, a column pair per corpus: rate and speed-up over
    one core; wc -w's rate on the same file as the last line."""
    corpora = list(dict.fromkeys(key[1] for key in keys))
    counts = sorted({int(medians[key]["cores"]) for key in keys if medians[key]["cores"]})
    header = "| cores | " + " | ".join(f"{corpus_label(c)} MB/s | speed-up" for c in corpora) + " |"
    lines = ["### MB/s by cores", "", header, "|---:|" + "---:|---:|" * len(corpora)]
    def on_cores(corpus, count):
        return next((medians[key] for key in keys
                     if key[1] == corpus and medians[key]["cores"] == str(count)), None)

    for count in counts:
        cells = []
        for corpus in corpora:
            m = on_cores(corpus, count)
            one = on_cores(corpus, 1)
            if not m:
                cells += ["–", "–"]
                continue
            speedup = f"{one['wall'] / m['wall']:.2f}×" if one and m["wall"] > 0 else "–"
            cells += [throughput(sizes[corpus], m), speedup]
        lines.append(f"| {count} | " + " | ".join(cells) + " |")
    cells = []
    for corpus in corpora:
        m = medians.get(("scaling", corpus, BASELINE))
        cells += [throughput(sizes[corpus], m) if m else "–", ""]
    lines += [f"| {BASELINE} | " + " | ".join(cells) + " |", ""]
    return lines


def write_ratio_chart(results, medians, keys):
    corpora = list(dict.fromkeys(key[1] for key in keys))
    tools = list(dict.fromkeys(key[2] for key in keys))
    with open(f"{results}/chart.dat", "w") as data:
        data.write("corpus\t" + "\t".join(f'"{t}"' for t in tools) + "\n")
        for corpus in corpora:
            baseline = medians.get(("compare", corpus, BASELINE))
            cells = []
            for tool in tools:
                m = medians.get(("compare", corpus, tool))
                cells.append(f"{m['wall'] / baseline['wall']:.3f}"
                             if m and baseline and baseline["wall"] > 0 else "?")
            data.write(f'"{corpus_label(corpus)}"\t' + "\t".join(cells) + "\n")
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


def write_scaling_chart(results, medians, keys, sizes):
    """scaling.dat: a block per corpus of "cores MB/s" lines, and wc -w's MB/s
    on that corpus as a flat line for reference."""
    corpora = list(dict.fromkeys(key[1] for key in keys))
    blocks = []
    for corpus in corpora:
        points = sorted((int(medians[key]["cores"]), sizes[corpus] / 1e6 / medians[key]["wall"])
                        for key in keys
                        if key[1] == corpus and medians[key]["cores"] and medians[key]["wall"] > 0)
        baseline = medians.get(("scaling", corpus, BASELINE))
        wc_rate = sizes[corpus] / 1e6 / baseline["wall"] if baseline and baseline["wall"] > 0 else 0
        blocks.append((corpus, points, wc_rate))
    with open(f"{results}/scaling.dat", "w") as data:
        for corpus, points, wc_rate in blocks:
            data.write(f"# {corpus_label(corpus)}\n")
            for cores, rate in points:
                data.write(f"{cores}\t{rate:.1f}\t{wc_rate:.1f}\n")
            data.write("\n\n")
    counts = sorted({cores for _, points, _ in blocks for cores, _ in points})
    plots = []
    for index, (corpus, _, _) in enumerate(blocks):
        label = corpus_label(corpus)
        plots.append(f'"scaling.dat" index {index} using 1:2 with linespoints lw 2 pt 7'
                     f' title "lexitally, {label}"')
        plots.append(f'"scaling.dat" index {index} using 1:3 with lines dashtype 2'
                     f' title "LC_ALL=C wc -w, {label}"')
    with open(f"{results}/scaling.gp", "w") as script:
        script.write(f"""set terminal pngcairo size 900,560 font "sans,10"
set termoption noenhanced
set output "scaling.png"
set title "The default report: MB/s by cores (taskset -c 0-K-1, LEXITALLY_THREADS=K; median of runs)"
set logscale x 2
set xrange [0.8:{max(counts, default=1) * 1.25}]
set xtics ({", ".join(str(c) for c in counts) or "1"})
set xlabel "cores"
set ylabel "MB/s"
set yrange [0:*]
set grid
set key below
plot {", ".join(plots) if plots else "NaN notitle"}
""")


if __name__ == "__main__":
    main()
