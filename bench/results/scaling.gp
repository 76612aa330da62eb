set terminal pngcairo size 900,560 font "sans,10"
set termoption noenhanced
set output "scaling.png"
set title "The default report: MB/s by cores (taskset -c 0-K-1, LEXITALLY_THREADS=K; median of runs)"
set logscale x 2
set xrange [0.8:18.75]
set xtics (1, 2, 4, 8, 15)
set xlabel "cores"
set ylabel "MB/s"
set yrange [0:*]
set grid
set key below
plot "scaling.dat" index 0 using 1:2 with linespoints lw 2 pt 7 title "lexitally, kjv-debian ×100", "scaling.dat" index 0 using 1:3 with lines dashtype 2 title "LC_ALL=C wc -w, kjv-debian ×100", "scaling.dat" index 1 using 1:2 with linespoints lw 2 pt 7 title "lexitally, zipf200M", "scaling.dat" index 1 using 1:3 with lines dashtype 2 title "LC_ALL=C wc -w, zipf200M"
