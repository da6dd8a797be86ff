# Time against file size, log-log. Called by bench/run with the data file and output name.
set terminal pngcairo size 900,560 font "sans,11"
set output outfile
set logscale xy
set xlabel "file size (bytes)"
set ylabel "Encrypt + Decrypt (ms)"
smallfile = datafile[1:strlen(datafile) - 4] . "-small.dat"
set key top left
set grid
plot datafile using 1:4 with linespoints lw 2 title "digit by digit", \
     datafile using 1:3 with linespoints lw 2 title "kavix (GMP inside)", \
     datafile using 1:2 with linespoints lw 2 dt 2 title "GMP alone (floor)", \
     smallfile using 1:2 with linespoints lw 2 title "small calls, per call pair", \
     smallfile using 1:3 with linespoints lw 2 dt 3 title "plain writes of the same bytes"
