set terminal pngcairo size 1200,600 font "sans,10"
set termoption noenhanced
set output "chart.png"
set title "Wall time relative to LC_ALL=C wc -w (lower is faster; one run each; the read floor only reads the file)"
set datafile missing "?"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 10
set yrange [0.0116116:118.144]
set ylabel "× wc -w (log scale)"
set grid ytics
set key outside right top
set xtics nomirror
plot for [col=3:10] "chart.dat" using col:xtic(2) title columnheader(col), \
     for [col=3:10] "chart.dat" using (column(1) + (col - 3 - (8 - 1) / 2.0) / (8 + 1)):col:(sprintf("%.3g", column(col))) \
         with labels rotate by 90 left offset 0,0.4 font "sans,8" notitle
