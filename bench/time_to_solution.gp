# Relative objective gap against wall time on the SVM duals of
# time_to_solution.m, from its table ("N solver seconds gap"): the
# decomposition solver after every module call, qp and quadprog where they
# returned.
#   gnuplot -e "table='tts.txt'; output='docs/time_to_solution.png'" bench/time_to_solution.gp
set terminal pngcairo size 900,560 font ",11"
set output output
set termoption noenhanced
set title "SVM duals (N points): relative objective gap against time"
set xlabel "seconds"
set ylabel "(f - f*) / |f*|"
set logscale xy
set format y "1e%T"
set format x "1e%T"
set grid
set key outside right top
set yrange [1e-17:10]
select(n, solver) = sprintf("< awk '$1 == %d && $2 == \"%s\" { print $3, $4 }' '%s'", n, solver, table)
plot for [n in "100 200 400"] select(n + 0, "boxdescent") with lines lw 2 title sprintf("boxdescent, N = %s", n), \
     for [n in "1000 10000"] select(n + 0, "boxdescent") with lines lw 2 dt 2 title sprintf("boxdescent, N = %s", n), \
     for [n in "100 200 400"] select(n + 0, "qp") with points pt 7 ps 1.6 title sprintf("qp, N = %s", n), \
     for [n in "100 200 400"] select(n + 0, "quadprog") with points pt 5 ps 1.6 title sprintf("quadprog, N = %s", n), \
     1e-6 with lines lc rgb "#888888" dt 3 title "gap 1e-6"
