# Training time and test accuracy against N on Fashion-MNIST tops against the
# rest, from svm_bench.py's table (case N features config threads rounds
# train_s predict_s accuracy sv train_mib predict_mib ratio dacc budget_mib):
#   gnuplot -e "table='svm_bench.txt'; output='svm_bench.png'" bench/svm_bench.gp
set terminal pngcairo size 1100,480 font ",11"
set output output
set termoption noenhanced
# The first row of each case and configuration, so that tables of several runs
# can be concatenated.
rows(config) = sprintf("< awk '$1 ~ /^tops-/ && $4 == \"%s\" && !seen[$1]++ { print $2, $7, $9 }' '%s' | sort -n", config, table)
set multiplot layout 1,2 title "Fashion-MNIST, tops against the rest: RBF gamma 0.01, C 1, whole runs (reading the file included)"
set xlabel "training samples N"
set logscale x
set xrange [8000:75000]
set xtics (10000, 20000, 30000, 60000)
set grid
set key top left
set ylabel "training time (s, log scale)"
set logscale y
plot rows("svm-train") using 1:2 with linespoints lw 2 pt 7 title "svm-train (1 thread, -m 100)", \
     rows("ours-1") using 1:2 with linespoints lw 2 pt 5 title "boxdescent-train, 1 thread", \
     rows("ours-8") using 1:2 with linespoints lw 2 pt 9 title "boxdescent-train, 8 threads", \
     rows("ours-8p") using 1:2 with linespoints lw 2 pt 11 dt 2 title "8 threads, OMP_WAIT_POLICY=passive"
unset logscale y
set ylabel "test accuracy (%)"
set key bottom right
plot rows("svm-train") using 1:3 with linespoints lw 2 pt 7 title "svm-train", \
     rows("ours-1") using 1:3 with linespoints lw 2 pt 5 title "boxdescent-train (every thread count)"
unset multiplot
