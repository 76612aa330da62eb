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
     "`taskset -c C lexitally F` on the first allowed CPU (the worker count left to the"
     " program), and with `--old` an earlier binary alternately with it on the same CPU,"
     " against `lexitally F` on all cores."),
    ("scaling", "Scaling with the number of cores",
     "The default report under `taskset -c` with the first K allowed CPUs and"
     " `LEXITALLY_THREADS=K`, and the read floor on all of them."),
    ("small", "A small file",
     "A 1 KB file, each command run 200 times in a loop, the times a run's share: the"
     " program's start-up against that of a Qt Core program that makes its"
     " QCoreApplication, parses its command line and reads the file (bench/qtfloor.cpp)."),
    ("compressed", "Compressed files",
     "Archives A of the corpus, made by the script: `lexitally A` on all cores and on one"
     " thread, the one-threaded decompressor alone to /dev/null, the fastest parallel"
     " decompressor Debian has for the format alone and piped into lexitally (N: the"
     " allowed CPUs). MB/s are of the text; × wc -w is against `LC_ALL=C wc -w` on the"
     " plain file. With `--quick` the corpora are kjv-debian ×3 and zipf5M and xz"
     " compresses at `-1`, as the labels say."),
    ("merge", "Merging reports",
     "16 `lexitally -w` reports of a zipf text cut into 16 files (the corpus below, its"
     " lines given): lexitally-merge against `LC_ALL=C sort -m` of the same files, and"
     " lexitally's own report stage (sort and print, timed inside the program by"
     " bench/report_time.cpp) on the same vocabulary. MB/s are of the reports; M lines/s"
     " and × sort -m follow the table."),
    ("containers", "Containers of files",
     "The corpus cut into 64 files at line ends and packed by the script into a tar, a"
     " tar.gz, a tar.zst, a zip and a 7z: `lexitally A` against the plain file and the"
     " same text as a bare .gz, and the format's own tool extracting A to /dev/null."),
    ("cluster", "Many files on a local Dask cluster",
     "`lexitally-dask --local K` over a folder of many files under `taskset -c` with the"
     " first K allowed CPUs (one worker thread each, the local cluster's start included)"
     " against `lexitally` on a tar of the same files with `LEXITALLY_THREADS=K` on the"
     " same CPUs; 1 and 201 empty files, each a task of its own on one worker (their"
     " difference over 200 is a task's fixed cost); and `lexitally-merge` on one CPU over"
     " the `-w` reports of the zipf files (MB/s of the reports)."),
]

# The command each case's second ratio is taken to, by the start or end of
# its label: the floors, and in the onecore case the earlier binary.
REFERENCES = {
    "compare": ("read floor", "× read floor"),
    "scaling": ("read floor", "× read floor"),
    "onecore": ("(--old)", "× old"),
    "small": ("Qt Core floor", "× Qt floor"),
    "merge": ("LC_ALL=C sort -m", "× sort -m"),
}


def reference_key(medians, case, corpus):
    match, _ = REFERENCES.get(case, (None, None))
    if match is None:
        return None
    return next((key for key in medians if key[0] == case and key[1] == corpus
                 and (key[2].startswith(match) or key[2].endswith(match))), None)


def corpus_label(corpus):
    """kjv100 -> kjv-debian ×100, kjv100-ff -> kjv-debian ×100 + 0xFF."""
    if corpus == "kjv1k":
        return "kjv-debian, first 1 KB"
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
        "Made by `bench/run.sh`: the median of each command's timed runs (the runs column"
        " says how many; with one, its figures are that run's) after a warm-up run, the"
        " commands of a case alternating. Peak RSS is the largest resident set of"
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
            reference = reference_key(medians, case, corpus)
            second = f" {REFERENCES[case][1]} |" if reference else ""
            small = size < 1e6
            unit = "ms" if small else "s"
            lines += [
                f"### {corpus_label(corpus)}: " +
                (f"{size:,} bytes" if small else f"{size / 1e6:.0f} MB"),
                "",
                f"| command | wall {unit} | user {unit} | sys {unit} | peak RSS MiB | MB/s |"
                f" × wc -w |{second} runs |",
                "|---|---:|---:|---:|---:|---:|---:|" + ("---:|" if reference else "") + "---:|",
            ]
            baseline = medians.get((case, corpus, BASELINE))
            scale, digits = (1000, 2) if small else (1, 3)
            for key in keys:
                if key[1] != corpus:
                    continue
                m = medians[key]
                ratio = ratio_text(m["wall"], baseline["wall"]) if baseline else "–"
                cells = f" {ratio_text(m['wall'], medians[reference]['wall'])} |" if reference else ""
                lines.append(
                    f"| {escape(key[2])} | {m['wall'] * scale:.{digits}f} |"
                    f" {m['user'] * scale:.{digits}f} | {m['sys'] * scale:.{digits}f} |"
                    f" {m['maxrss_kib'] / 1024:.1f} | {throughput(size, m)} | {ratio} |{cells}"
                    f" {m['runs']} |")
            lines.append("")
        if case == "merge":
            lines += merge_rates(medians, keys, corpora)
        if case == "compare":
            lines += ["![ratio to wc -w](chart.png)", ""]
            write_ratio_chart(results, medians, keys)
            charts.append("chart.gp")
        if case == "compressed":
            lines += best_pipe_table(medians, keys)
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


def merge_rates(medians, keys, corpora):
    """Lines a second of each command of the merge case, from the corpus's line count."""
    counts = {c["corpus"]: c["count"] for c in corpora}
    out = []
    for key in keys:
        match = re.fullmatch(r"([0-9]+) lines", counts.get(key[1], ""))
        wall = medians[key]["wall"]
        # The report stage reads no lines: it sorts and prints the words.
        if match and wall > 0 and not key[2].startswith("lexitally's own"):
            out.append(f"- {escape(key[2])}: {int(match[1]) / wall / 1e6:.1f} M lines/s")
    return out + [""] if out else []


def best_pipe_table(medians, keys):
    """The compressed case: `lexitally A` over the fastest pipe of a parallel
    decompressor into lexitally, for each archive, on all cores and on two."""
    pipe_mark = " A | lexitally /dev/stdin"
    lines = ["### Ours ÷ the best pipe", "",
             "`lexitally A` over the fastest `decompressor A | lexitally /dev/stdin` of the"
             " format; below 1.00 we win.", "",
             "| corpus | archive | cores | lexitally A s | best pipe | pipe s | ours ÷ pipe |",
             "|---|---|---|---:|---|---:|---:|"]
    for corpus in dict.fromkeys(key[1] for key in keys):
        kinds = dict.fromkeys(key[2].split(": ", 1)[0] for key in keys
                              if key[1] == corpus and ": lexitally A" in key[2])
        for kind in kinds:
            for suffix, cores in (("", "all"), (", 2 cores", "2")):
                ours = medians.get(("compressed", corpus, f"{kind}: lexitally A{suffix}"))
                pipes = [key for key in keys if key[1] == corpus
                         and key[2].startswith(f"{kind}: ")
                         and key[2].endswith(pipe_mark + suffix)]
                if ours is None or not pipes:
                    continue
                best = min(pipes, key=lambda key: medians[key]["wall"])
                wall = medians[best]["wall"]
                shown = best[2][len(kind) + 2:-len(pipe_mark + suffix)]
                lines.append(f"| {corpus_label(corpus)} | {escape(kind)} | {cores} |"
                             f" {ours['wall']:.3f} | `{escape(shown)}` | {wall:.3f} |"
                             f" {ours['wall'] / wall:.2f} |")
    return lines + [""]


def runs_text(medians, keys):
    """How many timed runs a chart's figures are of, as its title says it."""
    counts = sorted({medians[key]["runs"] for key in keys})
    if not counts or counts == [1]:
        return "one run each"
    if len(counts) == 1:
        return f"median of {counts[0]} runs"
    return f"median of {counts[0]} to {counts[-1]} runs"


def ratio_text(wall, reference_wall):
    if reference_wall <= 0:
        return "–"
    ratio = wall / reference_wall
    return f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.3f}"


def throughput(size, m):
    # A file of a few bytes has no meaningful rate.
    return f"{size / 1e6 / m['wall']:.0f}" if m["wall"] > 0 and size >= 1e6 else "–"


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
    ratios = []
    with open(f"{results}/chart.dat", "w") as data:
        # The first column numbers the groups, from 0 as the histogram
        # places them, for the bars' values to stand on their bars.
        data.write("group\tcorpus\t" + "\t".join(f'"{t}"' for t in tools) + "\n")
        for group, corpus in enumerate(corpora):
            baseline = medians.get(("compare", corpus, BASELINE))
            cells = []
            for tool in tools:
                m = medians.get(("compare", corpus, tool))
                if m and baseline and baseline["wall"] > 0 and m["wall"] > 0:
                    ratios.append(m["wall"] / baseline["wall"])
                    cells.append(f"{ratios[-1]:.4f}")
                else:
                    cells.append("?")
            data.write(f'{group}\t"{corpus_label(corpus)}"\t' + "\t".join(cells) + "\n")
    # The axis follows the data, with room above the tallest bar for its
    # value; each bar's value stands on it.
    low = min(ratios, default=0.1) / 2
    high = max(ratios, default=10) * 4
    count = len(tools)
    script_text = f"""set terminal pngcairo size 1200,600 font "sans,10"
set termoption noenhanced
set output "chart.png"
set title "Wall time relative to LC_ALL=C wc -w (lower is faster; {runs_text(medians, keys)}; the read floor only reads the file)"
set datafile missing "?"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 10
set yrange [{low:.6g}:{high:.6g}]
set ylabel "× wc -w (log scale)"
set grid ytics
set key outside right top
set xtics nomirror
plot for [col=3:{count + 2}] "chart.dat" using col:xtic(2) title columnheader(col), \\
     for [col=3:{count + 2}] "chart.dat" using (column(1) + (col - 3 - ({count} - 1) / 2.0) / ({count} + 1)):col:(sprintf("%.3g", column(col))) \\
         with labels rotate by 90 left offset 0,0.4 font "sans,8" notitle
"""
    with open(f"{results}/chart.gp", "w") as script:
        script.write(script_text)


def write_scaling_chart(results, medians, keys, sizes):
    """scaling.dat: a block per corpus of "cores MB/s wc-MB/s floor-MB/s"
    lines.  wc -w, which runs on one thread whatever the cores, is a flat
    line; the read floor, measured on all cores only, is a point there."""
    corpora = list(dict.fromkeys(key[1] for key in keys))
    blocks = []

    def rate(corpus, m):
        return sizes[corpus] / 1e6 / m["wall"] if m and m["wall"] > 0 else 0

    for corpus in corpora:
        points = sorted((int(medians[key]["cores"]), rate(corpus, medians[key]))
                        for key in keys
                        if key[1] == corpus and medians[key]["cores"]
                        and not key[2].startswith("read floor") and medians[key]["wall"] > 0)
        wc_rate = rate(corpus, medians.get(("scaling", corpus, BASELINE)))
        floor = reference_key(medians, "scaling", corpus)
        floor_rate = rate(corpus, medians[floor]) if floor else 0
        floor_cores = int(medians[floor]["cores"]) if floor and medians[floor]["cores"] else 0
        blocks.append((corpus, points, wc_rate, floor_rate, floor_cores))
    with open(f"{results}/scaling.dat", "w") as data:
        for corpus, points, wc_rate, floor_rate, floor_cores in blocks:
            data.write(f"# {corpus_label(corpus)}\n")
            rows = dict(points)
            if floor_rate and floor_cores:
                rows.setdefault(floor_cores, None)
            for cores in sorted(rows):
                value = f"{rows[cores]:.1f}" if rows[cores] is not None else "?"
                at_floor = floor_rate and cores == floor_cores
                data.write(f"{cores}\t{value}\t{wc_rate:.1f}\t"
                           f"{f'{floor_rate:.1f}' if at_floor else '?'}\n")
            data.write("\n\n")
    counts = sorted({cores for _, points, _, _, _ in blocks for cores, _ in points} |
                    {floor_cores for *_, floor_cores in blocks if floor_cores})
    plots = []
    for index, (corpus, _, _, floor_rate, floor_cores) in enumerate(blocks):
        label = corpus_label(corpus)
        colour = f"lc {index + 1}"
        plots.append(f'"scaling.dat" index {index} using 1:2 with linespoints lw 2 pt 7 {colour}'
                     f' title "lexitally, {label}"')
        plots.append(f'"scaling.dat" index {index} using 1:2:(sprintf("%.0f", $2))'
                     f' with labels offset 0,1 font "sans,8" tc lt {index + 1} notitle')
        plots.append(f'"scaling.dat" index {index} using 1:3 with lines dashtype 2 {colour}'
                     f' title "LC_ALL=C wc -w, {label}"')
        if floor_rate and floor_cores:
            plots.append(f'"scaling.dat" index {index} using 1:4 with points pt 9 ps 1.6 {colour}'
                         f' title "read floor on {floor_cores} cores, {label}'
                         f' ({floor_rate:.0f} MB/s)"')
    # The legend stands right of the plot, clear of the axis and its label.
    with open(f"{results}/scaling.gp", "w") as script:
        script.write(f"""set terminal pngcairo size 1200,620 font "sans,10"
set termoption noenhanced
set output "scaling.png"
set title "The default report: MB/s by cores (taskset -c, LEXITALLY_THREADS=K; {runs_text(medians, keys)})"
set datafile missing "?"
set logscale x 2
set logscale y 10
set xrange [0.8:{max(counts, default=1) * 1.25}]
set xtics ({", ".join(str(c) for c in counts) or "1"})
set xlabel "cores"
set ylabel "MB/s (log scale)"
set grid
set key outside right top vertical
plot {", ".join(plots) if plots else "NaN notitle"}
""")


if __name__ == "__main__":
    main()
