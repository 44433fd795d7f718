# ns per position per sweep on the benchmark's symmetric SVM-dual calls, from
# sweep_bench's table (kind n q_dim max_iter symmetry baseline strided shipped
# floor contiguous):
#   gnuplot -e "table='sweeps.txt'; output='sweeps.png'" bench/plot.gp
set terminal pngcairo size 1000,560 font ",11"
set output output
set termoption noenhanced
set title "Symmetric SVM-dual blocks: ns per position per sweep (log scale)"
set ylabel "ns per position per sweep"
set logscale y
set grid ytics
set key below horizontal
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set xtics rotate by -30 nomirror
rows = sprintf("< awk '$1 == \"svm\" && $5 == \"sym\" { print $2 \"/\" $3 \" \" $4, $6, $7, $8, $9, $10 }' '%s'", table)
plot rows using 3:xtic(sprintf("%s %s", strcol(1), strcol(2))) title "baseline (as written)", \
     '' using 4 title "strided (previous kernel)", \
     '' using 5 title "shipped", \
     '' using 6 title "strided floor", \
     '' using 7 title "contiguous floor"
