# The program's own options: --help, --version, and the stop for a bad one.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1

"$VELHIST" --help </dev/null >out 2>err
expect_code $? 0 "--help"
expect_file err '' "--help, standard error"
for word in --display=KIND --windowed --png=FILE --version --input=FILE --quiet --scale=S \
  CGAC0 CGAC1 CGAC2 CGAHI MCGAC1 MCGAC2 MCGAMED MCGAHI EGALO EGAHI \
  VGALO VGAMED VGAHI HERCMONO ATT IBM8514LO IBM8514HI; do
  grep -q -- "$word" out || fail "--help does not name $word"
done
for code in 0 1 2 3 4 5 6 100; do
  grep -q "^ *$code " out || fail "--help does not list exit code $code"
done
grep -q 'Please input' out && fail "--help ran the dialogue"

version=$(sed -n 's/^project(velhist VERSION \([0-9.]*\).*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
"$VELHIST" --version </dev/null >out 2>err
expect_code $? 0 "--version"
expect_file out "velhist $version
" "--version"

rows=(
  '--bogus|velhist: unknown option --bogus (try --help)'
  '--help=yes|velhist: unknown option --help=yes (try --help)'
  '--display=vga|velhist: bad value in --display=vga: auto, window, terminal or none (try --help)'
  '--display=term|velhist: bad value in --display=term: auto, window, terminal or none (try --help)'
  '--display=|velhist: bad value in --display=: auto, window, terminal or none (try --help)'
  '--display|velhist: missing value in --display (try --help)'
  '--png=|velhist: bad value in --png= (try --help)'
  '--input=|velhist: bad value in --input= (try --help)'
  '--input|velhist: missing value in --input (try --help)'
  '--quiet=yes|velhist: unknown option --quiet=yes (try --help)'
  '--scale|velhist: missing value in --scale (try --help)'
  '--scale=|velhist: bad value in --scale= (try --help)'
  '--scale=0|velhist: bad value in --scale=0 (try --help)'
  '--scale=-4|velhist: bad value in --scale=-4 (try --help)'
  '--scale=1e999|velhist: bad value in --scale=1e999 (try --help)'
  '--scale=nan|velhist: bad value in --scale=nan (try --help)'
  '--scale=2x|velhist: bad value in --scale=2x (try --help)'
)
for row in "${rows[@]}"; do
  option=${row%%|*}
  line=${row#*|}
  # Options stop before the prompt, whatever else is on the line.
  printf 'x.vel\n' | "$VELHIST" --display=none "$option" VGAHI >out 2>err
  expect_code $? 2 "$option"
  expect_file err "$line
" "$option, standard error"
  expect_file out '' "$option, standard output"
done
exit 0
