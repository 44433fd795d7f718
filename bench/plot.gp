# ns per position per sweep against n (q_dim = n), from sweep_bench's table:
#   gnuplot -e "table='sweeps.txt'; output='sweeps.png'" bench/plot.gp
set terminal pngcairo size 900,560 font ",11"
set output output
set termoption noenhanced
set title "One sweep, per position: sweeps as written, shipped kernel, floor"
set xlabel "n (block size; q_dim = n, and n = 1000 inside q_dim = 10000 as points)"
set ylabel "ns per position per sweep"
set logscale xy
set grid
set key top left
set xrange [7:14000]
plot table using ($1 == $2 ? $1 : 1/0):3 with linespoints lw 2 pt 7 title "baseline (as written)", \
     table using ($1 == $2 ? $1 : 1/0):4 with linespoints lw 2 pt 7 title "shipped", \
     table using ($1 == $2 ? $1 : 1/0):6 with linespoints lw 2 pt 7 dt 2 title "floor", \
     table using ($1 != $2 ? $1 * 1.05 : 1/0):3 with points pt 4 ps 2 lc 1 title "baseline, q_dim 10000", \
     table using ($1 != $2 ? $1 * 1.05 : 1/0):4 with points pt 4 ps 2 lc 2 title "shipped, q_dim 10000", \
     table using ($1 != $2 ? $1 * 1.05 : 1/0):6 with points pt 4 ps 2 lc 3 title "floor, q_dim 10000"
