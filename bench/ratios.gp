# Chart of bench/run.sh: one bar per (measure, peer) pair, deVivA's time over
# the peer's (below 1: deVivA is faster), with the target as a mark.
# Called as: gnuplot -e "data='ratios.dat'; out='ratios.png'; height=900" ratios.gp
if (!exists("height")) height = 900
set terminal pngcairo size 1200,height font ",10" noenhanced
set output out
set title "deVivA / peer, median of per-round ratios (lower is better)"
set datafile separator whitespace
set style fill solid 0.6 border -1
set xrange [0:*]
set xlabel "ratio"
set ytics nomirror
set yrange [*:*] reverse
set offsets 0, 0, 0.5, 0.5
set grid xtics
set key bottom right
set arrow from 1, graph 0 to 1, graph 1 nohead lw 2 lc rgb "#444444"
plot data using (0.5*$2):0:(0.5*$2):(0.35):yticlabels(1) with boxxyerror lc rgb "#4878a8" \
         title "deVivA / peer", \
     data using 3:0 with points pt 7 ps 1.5 lc rgb "#c03030" title "target (at most)"
