set terminal pngcairo size 1200,620 font "sans,10"
set termoption noenhanced
set output "scaling.png"
set title "The default report: MB/s by cores (taskset -c, LEXITALLY_THREADS=K; one run each)"
set datafile missing "?"
set logscale x 2
set logscale y 10
set xrange [0.8:18.75]
set xtics (1, 2, 4, 8, 15)
set xlabel "cores"
set ylabel "MB/s (log scale)"
set grid
set key outside right top vertical
plot "scaling.dat" index 0 using 1:2 with linespoints lw 2 pt 7 lc 1 title "lexitally, kjv-debian ×100", "scaling.dat" index 0 using 1:2:(sprintf("%.0f", $2)) with labels offset 0,1 font "sans,8" tc lt 1 notitle, "scaling.dat" index 0 using 1:3 with lines dashtype 2 lc 1 title "LC_ALL=C wc -w, kjv-debian ×100", "scaling.dat" index 0 using 1:4 with points pt 9 ps 1.6 lc 1 title "read floor on 15 cores, kjv-debian ×100 (3376 MB/s)", "scaling.dat" index 1 using 1:2 with linespoints lw 2 pt 7 lc 2 title "lexitally, zipf200M", "scaling.dat" index 1 using 1:2:(sprintf("%.0f", $2)) with labels offset 0,1 font "sans,8" tc lt 2 notitle, "scaling.dat" index 1 using 1:3 with lines dashtype 2 lc 2 title "LC_ALL=C wc -w, zipf200M", "scaling.dat" index 1 using 1:4 with points pt 9 ps 1.6 lc 2 title "read floor on 15 cores, zipf200M (2685 MB/s)"
