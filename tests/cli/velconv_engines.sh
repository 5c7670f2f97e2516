# The engines' own files, made by the engines (tests/fixtures/<engine>/, each
# with its generating input and make script): every record velconv writes is
# within one unit of round(v x S x 65536), v as the engine's own reader gives
# it (the .expected file beside the fixture, all frames that hold
# velocities), and the report says what the file held.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
fixtures=$SOURCE_DIR/tests/fixtures

# compare OUT EXPECTED SCALE FIRST COUNT: the records of OUT against lines
# FIRST.. of EXPECTED (COUNT of them).
compare() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
out, expected, scale, first, count = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
data = open(out, 'rb').read()
records = [struct.unpack_from('<ii', data, 8 * i) for i in range(len(data) // 8)]
rows = [tuple(map(float, l.split())) for l in open(expected).read().split('\n') if l.strip()][first - 1:first - 1 + count]
assert len(records) == count, '%d records, expected %d' % (len(records), count)
worst = 0
for i, ((x, y), (vx, vy)) in enumerate(zip(records, rows)):
    for got, v in ((x, vx), (y, vy)):
        want = round(v * scale * 65536)
        worst = max(worst, abs(got - want))
        assert abs(got - want) <= 1, 'record %d: %d, expected %d (v = %r)' % (i + 1, got, want, v)
print('%d records, at most %d unit(s) off' % (count, worst))
PY
}

# FIXTURE | OPTIONS | EXPECTED | FIRST COUNT | SCALES | a line the report must hold
# The expected values of md_d.trr and frames.gro are GROMACS's reading as
# floats (see tests/fixtures/gromacs/make.sh): at scale 1 that rounding
# moves a record by less than a hundredth of a unit, at 2^15 by dozens.
cases=(
  "gromacs/md.trr|--frame=all|gromacs/md.trr.expected|1 192|1 auto|velconv: md.trr: 2 of 5 frames hold no velocities and were passed over; the frames are counted among the other 3"
  "gromacs/md.trr|--frame=2|gromacs/md.trr.expected|65 64|auto|velconv: md.trr: frame 2 with velocities, in nm/ps (step 20, t = 0.04 ps)"
  "gromacs/md_d.trr|--frame=last|gromacs/md_d.trr.expected|129 64|1|velconv: md_d.trr: frame 3 of 3 with velocities, in nm/ps (step 40, t = 0.08 ps)"
  "gromacs/frames.gro|--frame=all|gromacs/frames.gro.expected|1 192|1|velconv: frames.gro: 2 of 5 frames hold no velocities and were passed over; the frames are counted among the other 3"
  "gromacs/frames.gro|--frame=first|gromacs/frames.gro.expected|1 64|1|velconv: frames.gro: frame 1 with velocities, in nm/ps (step 0, t = 0.00000 ps)"
  "hoomd/gas.gsd|--frame=all|hoomd/gas.gsd.expected|1 600|1 auto|velconv: gas.gsd: frames 1 to 3 of 3 (the last at step 2000); type A (mass 1): 150 particles, type B (mass 4): 50 particles"
  "hoomd/gas.gsd|--frame=2|hoomd/gas.gsd.expected|201 200|auto|velconv: gas.gsd: frame 2 of 3 (step 1000); type A (mass 1): 150 particles, type B (mass 4): 50 particles"
  "hoomd/frozen.gsd|--frame=all|hoomd/frozen.gsd.expected|1 20|1 auto|velconv: frozen.gsd: frames taken without a particles/velocity of their own, which have frame 1's: 1 (HOOMD-blue writes the velocities of every frame with dynamic=['momentum'])"
  "numpy/two.npz|--columns=vel|numpy/two.npz.expected|1 100|1 auto|"
  "numpy/one.npz||numpy/one.npz.expected|1 100|1 auto|"
  "lammps/mix2d.data||lammps/mix2d.expected|1 200|1 auto|velconv: mix2d.data: timestep 200; type 1 (mass 1): 107 atoms, type 2 (mass 4): 93 atoms"
  "lammps/mix2d.dump.zst||lammps/mix2d.expected|1 200|1 auto|"
  "ase/argon.data||ase/argon.data.expected|1 120|1 auto|velconv: argon.data: type 1: 120 atoms"
  "lammps/columns-compute.dump||lammps/columns.expected|1 64|1 auto|velconv: columns-compute.dump: the velocities are the columns c_v[1] and c_v[2]"
  "lammps/columns-variable.dump||lammps/columns.expected|1 64|1 auto|velconv: columns-variable.dump: the velocities are the columns v_vx and v_vy"
  "lammps/columns-two.dump|--columns=C_A[1],c_a[2]|lammps/columns.expected|1 64|1 auto|"
  "lammps/columns-two.dump|--columns=2,3|lammps/columns.expected|1 64|1|"
  "lammps/columns-compute.dump|--columns=c_v[1],c_v[2]|lammps/columns.expected|1 64|1|"
  "numpy/savetxt.txt||numpy/savetxt.txt.expected|1 40|1 auto|velconv: savetxt.txt:1: the column names are those of the comment line"
  "numpy/savetxt3.txt||numpy/savetxt3.txt.expected|1 30|1 auto|velconv: savetxt3.txt has a z component; vx and vy are used (the xy projection of a 3D Maxwell-Boltzmann gas is the 2D one)"
  "numpy/semicolon.csv||numpy/semicolon.csv.expected|1 25|1 auto|"
  "numpy/savetxt-semi.csv|--columns=vx,vy|numpy/savetxt-semi.csv.expected|1 20|1 auto|velconv: savetxt-semi.csv:1: the column names are those of the comment line"
  "numpy/savetxt-semi.csv|--columns=2,3|numpy/savetxt-semi.csv.expected|1 20|1|"
  "ase/gas.extxyz|--frame=all|ase/gas.extxyz.expected|1 200|1 auto|velconv: masses: type Ar mass 39.948 (the element table), type He mass 4.002602 (the element table)"
  "ase/gas.extxyz|--frame=1|ase/gas.extxyz.expected|1 100|auto|"
  "ase/masses.extxyz||ase/masses.extxyz.expected|1 100|1 auto|velconv: masses: type Ar mass 40 (the file), type He mass 4 (the file)"
  "ase/both.extxyz||ase/both.extxyz.expected|1 100|1 auto|"
  "numpy/piped.npz||numpy/piped.npz.expected|1 50|1 auto|"
  "numpy/pipedz.npz||numpy/pipedz.npz.expected|1 60|1 auto|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r fixture options expected range scales report <<<"$row"
  for scale in $scales; do
    name=$(basename "$fixture")
    cp "$fixtures/$fixture" "$name"
    args=()
    [[ -n $options ]] && args+=("$options")
    if [[ $scale == auto ]]; then args+=(--auto-scale); else args+=(--scale=1); fi
    "$VELCONV" "${args[@]}" -o out.vel "$name" >out 2>err
    expect_code $? 0 "velconv ${args[*]} $fixture: $(cat err)"
    s=$(sed -n "s/^velconv: scale \(2\|10\)^-*[0-9]* = \([0-9.e+-]*\): .*/\2/p" out)
    [[ -n $s ]] || fail "$fixture: no scale line: $(cat out)"
    if [[ -n $report ]]; then
      grep -qxF "$report" out err || fail "$fixture ${args[*]}: no line '$report' in: $(cat out err)"
    fi
    # SC2086: FIRST and COUNT are two words.
    compare out.vel "$fixtures/$expected" "$s" $range || fail "$fixture ${args[*]}: records"
  done
done

# The same through each compression, found from the content.
for fixture in gromacs/md.trr numpy/one.npz lammps/mix2d.data gromacs/frames.gro; do
  name=$(basename "$fixture")
  cp "$fixtures/$fixture" "$name"
  "$VELCONV" --frame=all --scale=1 -o plain.vel "$name" >/dev/null 2>&1 || fail "$fixture uncompressed"
  gzip -c "$name" >"$name.gz"
  zstd -q -c "$name" >"$name.zst"
  for packed in "$name.gz" "$name.zst"; do
    "$VELCONV" --frame=all --scale=1 -o packed.vel "$packed" >out 2>err
    expect_code $? 0 "velconv $packed: $(cat err)"
    cmp -s plain.vel packed.vel || fail "$packed: other records than $name"
  done
done

# A .gro written with more decimals, as the format allows (fields n + 5
# wide, n decimals for positions and n + 1 for velocities): frames.gro with
# n = 5 gives the same records.
cp "$fixtures/gromacs/frames.gro" frames.gro
/usr/bin/python3 - frames.gro >wide.gro <<'PY'
import sys
lines = open(sys.argv[1]).read().split('\n')
i = 0
while i < len(lines) and lines[i].strip():
    print(lines[i]); atoms = int(lines[i + 1]); print(lines[i + 1])
    for line in lines[i + 2:i + 2 + atoms]:
        fields = [float(line[20 + 8 * k:28 + 8 * k]) for k in range(len(line[20:].rstrip()) // 8)]
        text = ''.join('%10.5f' % f for f in fields[:3]) + ''.join('%10.6f' % f for f in fields[3:])
        print(line[:20] + text)
    print(lines[i + 2 + atoms]); i += 3 + atoms
PY
"$VELCONV" --frame=all -o narrow.vel frames.gro >/dev/null 2>&1 || fail "frames.gro"
"$VELCONV" --frame=all -o wide.vel wide.gro >out 2>err
expect_code $? 0 "velconv wide.gro: $(cat err)"
cmp -s narrow.vel wide.vel || fail "wide.gro: other records than frames.gro"

# Faults: the exit code and the one line, for a table of damaged or unusable
# engine files. FILE is made by the command before it from the fixtures.
head -c 1200 "$fixtures/gromacs/md.trr" >cut.trr  # in the velocities of frame 1
head -n 100 "$fixtures/gromacs/frames.gro" >cut.gro
sed '/^Velocities/,$d' "$fixtures/lammps/mix2d.data" >novel.data
head -c 2000 "$fixtures/lammps/mix2d.dump.zst" >cut.dump.zst
head -c 2000 "$fixtures/numpy/two.npz" >cut.npz
cp "$fixtures/numpy/two.npz" two.npz
cp "$fixtures/lammps/columns-two.dump" columns-two.dump
cp "$fixtures/hoomd/gas.gsd" gas.gsd
cp "$fixtures/hoomd/grown.gsd" grown.gsd
cp "$fixtures"/gromacs/md.{xtc,edr,tpr,cpt} .
head -c 1000 gas.gsd >cut.gsd
faults=(
  "cut.trr||4|velconv: cut.trr: frame 1: the file ends in the velocities"
  "cut.gsd||4|velconv: cut.gsd: not a usable GSD file: an index or name list larger than the file"
  "cut.gro||4|velconv: cut.gro:100: the frame ends after 31 of 64 atoms"
  "novel.data||5|velconv: novel.data: a data file without a Velocities section (write_data writes one when the atoms have velocities)"
  "cut.dump.zst||3|velconv: cut.dump.zst: the compressed data ends early"
  "cut.npz|--columns=vel|4|velconv: cut.npz: not a usable .npz archive: the file ends in the member pos.npy"
  "two.npz||5|velconv: two.npz: arrays pos, vel are all of shape (N, 2) or (N, 3); name one with --columns=NAME"
  "two.npz|--columns=speed|5|velconv: two.npz: no array speed in the archive (it holds pos, vel)"
  "columns-two.dump||5|velconv: columns-two.dump:9: a frame without vx and vy, and the columns 1 and 2 of several computes (c_a, c_b): name the velocity columns with --columns=c_a[1],c_a[2]"
  "columns-two.dump|--columns=c_c[1],c_c[2]|5|velconv: columns-two.dump:9: a frame without the columns c_c[1] and c_c[2]"
  "gas.gsd|--columns=vel|2|velconv: bad value in --columns=vel (try --help)"
  "gas.gsd|--frame=4|6|velconv: gas.gsd: no frame 4, it has 3"
  "md.xtc||5|velconv: md.xtc: a GROMACS .xtc holds positions only: write velocities to a .trr (nstvout in the .mdp)"
  "md.edr||5|velconv: md.edr: a GROMACS energy file (.edr) holds no velocities: they are in the .trr (nstvout in the .mdp)"
  "md.tpr||5|velconv: md.tpr: a GROMACS run input (.tpr), which velconv does not read: gmx editconf -f FILE -o start.gro writes its velocities"
  "md.cpt||5|velconv: md.cpt: a GROMACS checkpoint (.cpt), which velconv does not read: gmx trjconv -f FILE -s md.tpr -o state.gro writes its velocities"
  "grown.gsd|--frame=all|5|velconv: grown.gsd: frame 2 has no particles/velocity, nor one of frame 1 that applies to it: every velocity is 0"
)
for row in "${faults[@]}"; do
  IFS='|' read -r file option code message <<<"$row"
  args=()
  [[ -n $option ]] && args+=("$option")
  "$VELCONV" "${args[@]}" -o bad.vel "$file" >out 2>err
  expect_code $? "$code" "velconv ${args[*]} $file"
  expect_file err "$message"$'\n' "velconv ${args[*]} $file: standard error"
  [[ ! -e bad.vel ]] || fail "$file: an output was left behind"
done
# A GSD file is read at the places of its index: as standard input when
# that is the file, not from a pipe.
"$VELCONV" -o in.vel - <gas.gsd >out 2>err
expect_code $? 0 "velconv - <gas.gsd: $(cat err)"
cat gas.gsd | "$VELCONV" -o bad.vel - >out 2>err
expect_code $? 4 "velconv - from a pipe of gas.gsd"
grep -q 'give it as a file, not through a pipe' err || fail "gsd from a pipe: $(cat err)"
