# velconv through the real binary: a table of inputs, each with the records
# it must give (as signed 16.16 integers, vx vy a line) or its message and
# exit code; a failed conversion leaves no output, and an older file stays.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
PY=/usr/bin/python3

# --- Fixtures ---------------------------------------------------------------
# dump_frame STEP ATOMS HEADER LINES...: one frame of a LAMMPS text dump.
dump_frame() {
  local step=$1 atoms=$2 header=$3
  shift 3
  printf 'ITEM: TIMESTEP\n%s\nITEM: NUMBER OF ATOMS\n%s\nITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n-0.5 0.5\n' \
    "$step" "$atoms"
  printf 'ITEM: ATOMS %s\n' "$header"
  printf '%s\n' "$@"
}
# Two frames, vy before vx and other columns around them.
{
  dump_frame 0 2 'id type vy x vx y' '1 1 -0.5 1.5 1.0 2' '2 1 2 3 3.25 4'
  dump_frame 100 2 'id type vy x vx y' '1 1 -1.5 1.5 1e0 2' '2 1 7 3 +3.25 4'
} >two.dump
gzip -c two.dump >two.dump.gz
head -c $(($(stat -c %s two.dump.gz) - 12)) two.dump.gz >cut.dump.gz
dump_frame 5 2 'id vx vy vz' '1 0.25 0.5 0.75' '2 -0.25 -0.5 0' >three.dump
dump_frame 5 2 'id vx vy vz' '1 0.25 0.5 0' '2 -0.25 -0.5 0' >flat.dump
dump_frame 5 2 'id x y' '1 0.25 0.5' '2 -0.25 -0.5' >novel.dump
dump_frame 5 2 'id type vx vy' '1 1 0.5 0.25' '2 1 0.5' >short.dump
dump_frame 5 2 'id type vx vy' '1 1 0.5 0.25' '2 1 1.0.0 0.5' >word.dump
dump_frame 5 3 'id type vx vy' '1 1 0.5 0.25' '2 1 1 0.5' >cut.dump
{ dump_frame 5 1 'id type vx vy' '1 1 0.5 0.25'; printf 'ITEM: TIMESTEP\n6\n'; } >noatoms.dump

printf '2\nProperties=species:S:1:pos:R:3:velo:R:3 energy=1\nAr 0 0 0 1 2 0\nAr 1 1 1 -1 -2 0\n2\nProperties=species:S:1:pos:R:3:velo:R:3\nAr 0 0 0 0.5 0.25 0\nAr 1 1 1 -0.5 -0.25 0\n' >two.xyz
printf '1\nLattice="1 0 0 0 1 0 0 0 1" Properties=vel:R:2:species:S:1 pbc="T T F"\n0.125 -0.125 He\n' >flat.xyz
printf '1\nProperties=species:S:1:pos:R:3\nAr 0 0 0\n' >novel.xyz

# Halves of the last place: ties go to the even neighbour.
printf 'id,vx,vy\n1,2.288818359375e-05,3.814697265625e-05\n2,-2.288818359375e-05,-3.814697265625e-05\n' >ties.csv
printf 'vx,vy\n4.57763671875e-05,7.62939453125e-05\n-4.57763671875e-05,-7.62939453125e-05\n' >half.csv
printf 'vy\tvx\tvz\n1\t2\t0\n3\t4\t0\n' >swapped.tsv
printf 'a,b,c\n1,2,3\n4,5,6\n' >abc.csv
printf '1,2,3\n4,5,6\n' >bare.csv
printf 'vx,vy\n3,-1\n0.5,2.75\n' >three.csv
printf 'vx,vy\n-1,0.5\n' >minus.csv
printf 'vx,vy\n1,1e-5\n-1,-1e-5\n2,2e-5\n-2,-2e-5\n' >aniso.csv
printf 'vx,vy\n30000,1e-9\n-30000,-1e-9\n' >wide.csv
printf 'vx,vy\n1,2\n40000,1\n' >big.csv
printf 'vx,vy\n1,2\ninf,-1e999\n' >inf.csv
printf 'vx,vy\n1,2\n3,nan\n' >nan.csv
printf 'x,y\n1,2\n' >novel.csv
printf 'vx,vy,id\n1,2,3\n4,5\n' >shortrow.csv

"$PY" - <<'PY' || fail "writing the .npy fixtures"
import numpy as np
np.save('f4x3.npy', np.array([[1.5, -2, 7], [0.25, 0.125, 0]], dtype='<f4'))
np.save('f8x2.npy', np.array([[1.5, -2], [0.25, 0.125]], dtype='<f8'))
np.save('f8be.npy', np.array([[1.5, -2], [0.25, 0.125]], dtype='>f8'))
np.save('x4.npy', np.zeros((2, 4)))
np.save('ints.npy', np.zeros((2, 2), dtype='<i8'))
np.save('fortran.npy', np.asfortranarray(np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])))
data = open('f8x2.npy', 'rb').read()
open('cutrow.npy', 'wb').write(data[:-4])
PY

# --- The table ----------------------------------------------------------------
# row WHAT CODE ERR RECORDS [ARGS...]: velconv -o out.vel ARGS exits with CODE,
# writes ERR on standard error and out.vel holds RECORDS (raw vx vy a line);
# a failed run leaves no out.vel and no temporary file.
row() {
  local what=$1 want=$2 err=$3 records=$4
  shift 4
  rm -f out.vel out.vel.json
  timeout 60 "$VELCONV" -o out.vel "$@" >out 2>err
  local code=$?
  [[ $code == "$want" ]] || fail "$what: exit code $code, expected $want; err: $(cat err)"
  # These inputs of a few velocities, made up for the scale and the rounding,
  # are seldom in equipartition: its warning is velconv_equipartition.sh's.
  sed -i '/^velconv: warning: the temperatures differ beyond chance /d' err
  expect_file err "${err:+$err$'\n'}" "$what: standard error"
  if ((want == 0)); then
    od -An -v -t d4 -w8 out.vel | awk '{ print $1, $2 }' >got
    expect_file got "${records:+$records$'\n'}" "$what: records"
  else
    [[ ! -e out.vel ]] || fail "$what: out.vel left behind"
  fi
  # Beside a written file its sidecar, and nothing else.
  left=(out.vel.*)
  if ((want == 0)); then
    [[ ${left[*]} == 'out.vel.json' ]] || fail "$what: beside out.vel: ${left[*]}"
  else
    [[ ${left[*]} == 'out.vel.*' ]] || fail "$what: temporary files left: ${left[*]}"
  fi
  echo "ok: $what -> $code"
}

# Formats, frames, columns.
row "LAMMPS dump, the last frame" 0 "" $'65536 -98304\n212992 458752' two.dump
row "LAMMPS dump, --frame=first" 0 "" $'65536 -32768\n212992 131072' --frame=first two.dump
row "LAMMPS dump, --frame=2" 0 "" $'65536 -98304\n212992 458752' --frame=2 two.dump
row "LAMMPS dump, --frame=all" 0 "" $'65536 -32768\n212992 131072\n65536 -98304\n212992 458752' --frame=all two.dump
row "LAMMPS dump, gzip" 0 "" $'65536 -98304\n212992 458752' two.dump.gz
row "LAMMPS dump, forced format" 0 "" $'65536 -98304\n212992 458752' --format=lammps two.dump
row "LAMMPS dump, 3D" 0 "" $'16384 32768\n-16384 -32768' three.dump
grep -qx 'velconv: three.dump has a z component; vx and vy are used (the xy projection of a 3D Maxwell-Boltzmann gas is the 2D one)' out ||
  fail "3D: no note: $(cat out)"
row "LAMMPS dump, vz all zero" 0 "" $'16384 32768\n-16384 -32768' flat.dump
! grep -q 'z component' out || fail "a flat vz column taken for 3D"
row "two inputs, the last frame of each" 0 "velconv: flat.dump: its first timestep 5 is before two.dump's last, 100: the inputs are not in timestep order, and their frames are taken in the order given" $'65536 -98304\n212992 458752\n16384 32768\n-16384 -32768' two.dump flat.dump
row "extended XYZ, velo, the last frame" 0 "" $'32768 16384\n-32768 -16384' two.xyz
row "extended XYZ, --frame=all" 0 "" $'65536 131072\n-65536 -131072\n32768 16384\n-32768 -16384' --frame=all two.xyz
row "extended XYZ, vel of 2, quoted values" 0 "" '8192 -8192' flat.xyz
# So few quanta per standard deviation that velconv warns of it.
row "CSV, halves to even" 0 "velconv: warning: at scale 1 the least standard deviation of a component is 1.5 quanta of 1/65536, fewer than 2^10: the records round the velocities coarsely (try --auto-scale, or a larger --scale)" $'2 2\n-2 -2' ties.csv
row "TSV, vy first, vz zero" 0 "" $'131072 65536\n262144 196608' swapped.tsv
row "CSV, --columns by name" 0 "" $'196608 131072\n393216 327680' --columns=c,b abc.csv
row "CSV, --columns by number, no header" 0 "" $'65536 196608\n262144 393216' --columns=1,3 bare.csv
row "from standard input" 0 "" $'196608 -65536\n32768 180224' - <three.csv
row "npy float32 (N, 3)" 0 "" $'98304 -131072\n16384 8192' f4x3.npy
grep -q 'f4x3.npy has a z component' out || fail "npy 3D: no note"
row "npy float64 (N, 2)" 0 "" $'98304 -131072\n16384 8192' f8x2.npy
row "npy big-endian float64" 0 "" $'98304 -131072\n16384 8192' f8be.npy

# Scales and clamping.
row "--scale=2" 0 "" $'393216 -131072\n65536 360448' --scale=2 three.csv
row "--scale=0.5: halves to even" 0 "velconv: warning: at scale 0.5 the least standard deviation of a component is 1.5 quanta of 1/65536, fewer than 2^10: the records round the velocities coarsely (try --auto-scale, or a larger --scale)" $'2 2\n-2 -2' --scale=0.5 half.csv
# --auto-scale: the power of ten that keeps the axis (5 Vrms S) below 1000.
row "--auto-scale: Vrms 2.11 at 10" 0 "" $'1966080 -655360\n327680 1802240' --auto-scale three.csv
grep -qx "velconv: scale 10^1 = 10: velhist's Vrms and axis are in units of 10 times the input's" out ||
  fail "auto-scale line: $(cat out)"
row "--auto-scale: one record, Vrms 0.79 at 100" 0 "" '-6553600 3276800' --auto-scale minus.csv
# Frames 1 and 2 apart would take 100 and 10: together they take one scale.
row "--auto-scale, --frame=all: one scale for both frames" 0 "" \
  $'655360 -327680\n2129920 1310720\n655360 -983040\n2129920 4587520' --auto-scale --frame=all two.dump
row "--auto-scale, --frame=first alone" 0 "" $'6553600 -3276800\n21299200 13107200' --auto-scale --frame=first two.dump
# vy varies by 1.6e-5 only: precision wins over short labels, and velconv says so.
row "--auto-scale: precision before readable labels" 0 "" \
  $'655360000 6554\n-655360000 -6554\n1310720000 13107\n-1310720000 -13107' --auto-scale aniso.csv
grep -qx "velconv: velhist's tick labels will run past six characters: a smaller scale would leave a component fewer than 2^12 quanta per standard deviation" out ||
  fail "precision note: $(cat out)"
# 30000 fits at 1 only, where vy has no quantum at all: the largest power of two.
row "--auto-scale: neither, the largest power of two" 0 "" $'1966080000 0\n-1966080000 0' --auto-scale wide.csv
grep -qx "velconv: no scale that fits leaves every component 2^12 quanta per standard deviation: the largest power of two that fits" out ||
  fail "precision note: $(cat out)"
row "--clamp" 0 "" $'65536 131072\n2147483647 65536' --clamp big.csv
grep -qx 'velconv: 1 components clamped to -32768 .. 32768 - 1/65536' out || fail "clamp line: $(cat out)"
row "--clamp, infinities" 0 "" $'65536 131072\n2147483647 -2147483648' --clamp inf.csv
grep -qx 'velconv: 2 components clamped to -32768 .. 32768 - 1/65536' out || fail "clamp line: $(cat out)"

# Bad input: one line, its code, no output.
fit='a record holds -32768 to 32768 - 1/65536 (try --auto-scale or --clamp)'
row "a value that does not fit" 7 "velconv: big.csv:3: vx = 40000 does not fit at scale 1: $fit" "" big.csv
row "a value that does not fit at the scale" 7 "velconv: three.csv:2: vx = 3 does not fit at scale 16384: $fit" "" --scale=16384 three.csv
row "an infinity" 8 "velconv: inf.csv:3: vx is an infinity (--clamp clamps it)" "" inf.csv
row "a NaN, with --clamp too" 8 "velconv: nan.csv:3: vy is NaN" "" --clamp nan.csv
row "a LAMMPS frame without vx and vy" 5 "velconv: novel.dump:9: a frame without velocity columns (ITEM: ATOMS names no vx and vy, no v_vx and v_vy, and no compute's [1] and [2]; see --columns)" "" novel.dump
row "a LAMMPS frame without atoms" 5 "velconv: noatoms.dump:11: a frame without velocity columns (no ITEM: ATOMS section)" "" noatoms.dump
row "an XYZ frame without a velocity" 5 "velconv: novel.xyz:2: a frame without velocities (no vel, velo or momenta in Properties): write them with the atoms, as ase.io.write does after atoms.set_velocities(v) (momenta) or with a vel array (atoms.new_array('vel', v))" "" novel.xyz
row "a table without vx and vy" 5 "velconv: novel.csv:1: a table without velocity columns (the header names no vx and vy; see --columns)" "" novel.csv
row "--columns that are not there" 5 "velconv: abc.csv:1: a table without the columns c and d" "" --columns=c,d abc.csv
row "a short line" 4 "velconv: short.dump:11: a short line: 3 of 4 columns" "" short.dump
row "a malformed number" 4 'velconv: word.dump:11: vx is not a number: "1.0.0"' "" word.dump
row "a frame that ends early" 4 "velconv: cut.dump:11: the frame ends after 2 of 3 atoms" "" cut.dump
row "not a LAMMPS dump" 4 "velconv: three.csv:1: the dump does not begin with ITEM: TIMESTEP" "" --format=lammps three.csv
row "a short table row" 4 "velconv: shortrow.csv:3: a short line: 2 of 3 columns" "" shortrow.csv
row "npy of shape (2, 4)" 4 "velconv: x4.npy: not a usable .npy array: shape (2,4), not (N, 2) or (N, 3)" "" x4.npy
row "npy of integers" 4 "velconv: ints.npy: not a usable .npy array: element type <i8, not float32 or float64" "" ints.npy
row "npy in Fortran order, its columns one after the other" 0 "" $'65536 131072\n196608 262144\n327680 393216' fortran.npy
row "npy cut in a row" 4 "velconv: cutrow.npy: record 2: the data ends after 1 of 2 rows" "" cutrow.npy
row "gzip cut short" 3 "velconv: cut.dump.gz: the compressed data ends early" "" cut.dump.gz
row "a missing input" 3 "velconv: cannot open nope.dump: No such file or directory" "" nope.dump
row "a folder as input" 3 "velconv: cannot open $WORK: Is a directory" "" "$WORK"
row "an output folder that is missing" 9 "velconv: cannot write nowhere/out.vel: No such file or directory" "" -o nowhere/out.vel two.dump
row "--frame=3 of two" 6 "velconv: two.dump: no frame 3, it has 2" "" --frame=3 two.dump

# The command line.
row "no input" 2 "velconv: no input file (try --help)" ""
row "an unknown option" 2 "velconv: unknown option --speed (try --help)" "" --speed two.dump
row "--frame=0" 2 "velconv: bad value in --frame=0 (try --help)" "" --frame=0 two.dump
row "--scale=-1" 2 "velconv: bad value in --scale=-1 (try --help)" "" --scale=-1 two.dump
row "--scale=nan" 2 "velconv: bad value in --scale=nan (try --help)" "" --scale=nan two.dump
row "--format=pdb" 2 "velconv: bad value in --format=pdb (try --help)" "" --format=pdb two.dump
row "--columns=a" 2 "velconv: bad value in --columns=a (try --help)" "" --columns=a abc.csv
row "--scale with --auto-scale" 2 "velconv: --scale and --auto-scale together (try --help)" "" --scale=2 --auto-scale two.dump
"$VELCONV" two.dump >out 2>err
expect_code $? 2 "no -o"
expect_file err $'velconv: no output file (-o OUT.vel) (try --help)\n' "no -o: message"

# A failed conversion leaves an older file at the path as it was.
printf 'older' >kept.vel
"$VELCONV" -o kept.vel big.csv >out 2>err
expect_code $? 7 "failed over an older file"
expect_file kept.vel 'older' "the older file after a failed conversion"

# The output named as an input (by any name of it) is refused before anything
# is read, and the input stays as it was.
cp two.dump same.dump
ln -s same.dump same-link.dump
for output in same.dump ./same-link.dump; do
  "$VELCONV" -o "$output" flat.dump same.dump >out 2>err
  expect_code $? 9 "-o $output, an input"
  expect_file err "velconv: cannot write $output: it is the input same.dump"$'\n' "-o $output, an input: message"
  cmp -s same.dump two.dump || fail "-o $output, an input: the input changed"
done

# A signal while the output is being written: the run ends with 128 + the
# signal's number and leaves no temporary file. The input comes through a
# FIFO held open, so that the run waits in the middle of its output.
mkdir signalled
mkfifo feed
for row in "TERM 143" "HUP 129" "INT 130"; do
  read -r signal code <<<"$row"
  "$VELCONV" --frame=all --scale=1 -o signalled/out.vel - <feed >/dev/null 2>err &
  pid=$!
  exec 8>feed
  cat two.dump >&8
  wait_for "SIG$signal: no temporary output" eval '[[ -n $(ls signalled) ]]'
  kill -s "$signal" "$pid"
  wait "$pid"
  expect_code $? "$code" "SIG$signal while writing"
  exec 8>&-
  [[ -z $(ls -A signalled) ]] || fail "SIG$signal while writing left: $(ls -A signalled)"
done
