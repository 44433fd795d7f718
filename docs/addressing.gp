# How the module reads Q for three ways of passing a block, on a 12 x 12 Q
# and a block of n = 4 variables (rows and columns counted from 1):
#   gnuplot docs/addressing.gp     (writes docs/addressing.png)
set terminal pngcairo size 1200,470 font ",11"
set output "docs/addressing.png"
set termoption noenhanced
set multiplot layout 1,3 title "The module reads Q with q_dim = (n - 1) + block_offset rows per column"
set size ratio -1
set xrange [0.5:12.5]; set yrange [12.5:0.5]
set xtics 1,1,12 scale 0 font ",9"; set ytics 1,1,12 scale 0 font ",9"
set x2tics 1,1,12 scale 0 font ",9" format ""; set mx2tics 2
set grid front mx2tics noxtics noytics lc rgb "#bbbbbb"
unset colorbox
set palette defined (0 "white", 1 "#3b7dd8", 2 "#d83b3b", 3 "#d9d9d9", 4 "#e8a33b")
set cbrange [0:4]
set xlabel "column"; set ylabel "row"
in(v, a, b, c, d) = v == a || v == b || v == c || v == d

# 1. Positions 1..3 are the last rows (10, 11, 12), position 0 is row 3.
set title "Block at the end of Q: no copy\nQ, first_index 3, block_offset 9\n(q_dim = 3 + 9 = 12 = rows of Q)"
cell1(r, c) = in(r, 3, 10, 11, 12) && in(c, 3, 10, 11, 12) ? 1 : 0
set print $cells1
do for [r = 1:12] { do for [c = 1:12] { print sprintf("%d %d %d", c, r, cell1(r, c)) } }
unset print
plot $cells1 using 1:2:3 with image notitle

# 2. Any variables: the copy Q(idx, idx) is a 4 x 4 matrix of its own.
set title "Any variables idx = [2 5 7 11]: a copy\nQ(idx, idx), first_index 1, block_offset 1\n(n*n = 16 doubles copied)"
cell2(r, c) = in(r, 2, 5, 7, 11) && in(c, 2, 5, 7, 11) ? 4 : 0
set print $cells2
do for [r = 1:12] { do for [c = 1:12] { print sprintf("%d %d %d", c, r, cell2(r, c)) } }
unset print
plot $cells2 using 1:2:3 with image notitle

# 3. The whole Q for the block 1..4: q_dim = 4, so column c of the block is
# read at offsets 4*(c-1) + (0..3) of Q's data, down Q's first column.
set title "Wrong: whole Q for variables 1..4\nQ, first_index 1, block_offset 1 (q_dim = 4)\nblue: right; red: read instead; grey: never read"
wanted(r, c) = r <= 4 && c <= 4
offset_of(r, c) = (r - 1) + 12 * (c - 1)
was_read(r, c) = offset_of(r, c) < 16
cell3(r, c) = wanted(r, c) && c == 1 ? 1 : was_read(r, c) ? 2 : wanted(r, c) ? 3 : 0
set print $cells3
do for [r = 1:12] { do for [c = 1:12] { print sprintf("%d %d %d", c, r, cell3(r, c)) } }
unset print
plot $cells3 using 1:2:3 with image notitle
unset multiplot
