set terminal pngcairo size 1100,560 font "sans,10"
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
plot for [col=2:8] "chart.dat" using col:xtic(1) title columnheader(col)
