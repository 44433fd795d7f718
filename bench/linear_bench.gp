# Linear SVMs' training time against N on Fashion-MNIST tops against the
# rest, from linear_bench.py's .dat table (case N run seconds peak_mib
# objective accuracy):
#   gnuplot -e "table='linear.dat'; output='svm_linear_bench.png'" bench/linear_bench.gp
set terminal pngcairo size 1100,480 font ",11"
set output output
set termoption noenhanced
rows(run) = sprintf("< awk '$1 ~ /^tops-/ && $3 == \"%s\" { print $2, $4 }' '%s' | sort -n", run, table)
set multiplot layout 1,2 title "Fashion-MNIST, tops against the rest: linear, C 1, no bias, one core"
set xlabel "training samples N"
set logscale xy
set xrange [8000:75000]
set xtics (10000, 20000, 30000, 60000)
set grid
set key bottom right
set ylabel "seconds (log scale)"
set title "hinge loss: whole runs, reading the file included"
plot rows("ll3") using 1:2 with linespoints lw 2 pt 7 title "liblinear-train -s 3 -B -1", \
     rows("e3") using 1:2 with linespoints lw 2 pt 5 title "boxdescent-train -t 0 (eps 1e-3)", \
     rows("e2") using 1:2 with linespoints lw 2 pt 9 dt 2 title "boxdescent-train -t 0 -e 0.02", \
     rows("svm") using 1:2 with linespoints lw 2 pt 11 title "svm-train -t 0"
set title "squared hinge (LIBLINEAR's -s 1): its whole run, our call"
plot rows("ll1") using 1:2 with linespoints lw 2 pt 7 title "liblinear-train -s 1 -B -1", \
     rows("oct0.001") using 1:2 with linespoints lw 2 pt 5 title "boxdescent_solve, eps 1e-3"
unset multiplot
