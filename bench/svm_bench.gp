# Training time and test accuracy against N on Fashion-MNIST tops against the
# rest, from svm_bench.py's table (case N features config threads rounds
# train_s predict_s accuracy sv train_mib predict_mib ratio dacc budget_mib):
#   gnuplot -e "table='svm_bench.txt'; output='svm_bench.png'" bench/svm_bench.gp
# Optional: cases (the case names' prefix), params (their kernel flags, for the
# title), configs and accuracy_configs (space-separated config names), note (a
# line under the title), xmin (the smallest N shown).
if (!exists("cases")) cases = "tops-"
if (!exists("params")) params = "RBF gamma 0.01, C 1"
# By default every config of those cases, in the table's order; the accuracy
# panel shows svm-train, the first build's ours-1 and ThunderSVM's thunder-1.
present(pattern) = system(sprintf("awk '$1 ~ /^%s/ && $4 ~ /%s/ && !seen[$4]++ { printf \"%%s \", $4 }' '%s'", cases, pattern, table))
if (!exists("configs")) configs = present(".")
if (!exists("accuracy_configs")) accuracy_configs = "svm-train " . word(present("^ours-1"), 1) . " " . present("^thunder-1$")
if (!exists("note")) note = ""
if (!exists("xmin")) xmin = 8000
set terminal pngcairo size 1100,500 font ",11"
set output output
set termoption noenhanced
# The first row of each case and configuration, so that tables of several runs
# can be concatenated.
rows(config) = sprintf("< awk '$1 ~ /^%s/ && $4 == \"%s\" && !seen[$1]++ { print $2, $7, $9 }' '%s' | sort -n", cases, config, table)
# A config's legend: ours-N[:build] is boxdescent-train, thunder-N ThunderSVM's CPU build.
threads_of(c) = c[strstrt(c, "-") + 1:(strstrt(c, ":") ? strstrt(c, ":") - 1 : strlen(c))]
build_of(c) = strstrt(c, ":") ? " (" . c[strstrt(c, ":") + 1:] . ")" : ""
waits(c) = threads_of(c)[strlen(threads_of(c)):] eq "p" ? ", OMP_WAIT_POLICY=passive" : ""
count(c) = waits(c) eq "" ? threads_of(c) : threads_of(c)[1:strlen(threads_of(c)) - 1]
dash(c) = waits(c) eq "" ? 1 : 2
legend(c) = c eq "svm-train" ? "svm-train (1 thread, -m 100)" : \
            (c[1:5] eq "ours-" ? "boxdescent-train" : "ThunderSVM, CPU, double") . ", " . count(c) . \
            (count(c) eq "1" ? " thread" : " threads") . waits(c) . build_of(c)
set multiplot layout 1,2 title "Fashion-MNIST, tops against the rest: " . params . ", whole runs (reading the file included)" . (note eq "" ? "" : "\n" . note)
set xlabel "training samples N"
set logscale x
set xrange [xmin:75000]
set xtics (10000, 20000, 30000, 60000)
set grid
set key top left Left reverse samplen 2 font ",9"
set ylabel "training time (s, log scale)"
set logscale y
plot for [i = 1:words(configs)] rows(word(configs, i)) using 1:2 with linespoints lw 2 pt (2 * i + 3) \
     dt dash(word(configs, i)) title legend(word(configs, i))
unset logscale y
set ylabel "test accuracy (%)"
set key bottom right font ",9"
plot for [i = 1:words(accuracy_configs)] rows(word(accuracy_configs, i)) using 1:3 with linespoints lw 2 \
     pt (2 * i + 5) title (word(accuracy_configs, i)[1:5] eq "ours-" ? "boxdescent-train (every thread count)" : \
                           legend(word(accuracy_configs, i)))
unset multiplot
