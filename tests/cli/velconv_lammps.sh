# A real engine's output: samples/lj2d.dump.gz is the dump of docs/lj2d.in
# with 1000 atoms (lmp -in docs/lj2d.in -var nx 25 -var ny 40, gzipped), and
# samples/lj2d.log the engine's log of that run. velhist's temperature on the
# converted file, with the scale from velconv's sidecar, gives the engine's
# kinetic energy per atom back (against KinEng, lj units: mass 1) to within
# what the 16.16 rounding moves it; the start is far from equilibrium and the
# end in it.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
dump=$SOURCE_DIR/samples/lj2d.dump.gz
log=$SOURCE_DIR/samples/lj2d.log

# check FRAME STEP EQUILIBRIUM: the frame converted, plotted and held against the log.
check() {
  local frame=$1 step=$2
  "$VELCONV" --auto-scale --frame="$frame" -o lj.vel "$dump" >out 2>err
  expect_code $? 0 "velconv --frame=$frame"
  expect_file err '' "velconv --frame=$frame: standard error"
  grep -qx 'velconv: 1000 records written to lj.vel' out || fail "records: $(cat out)"
  local scale
  scale=$(sed -n "s/^velconv: scale 10^-*[0-9]* = \([0-9.e+-]*\): .*/\1/p" out)
  [[ -n $scale ]] || fail "no scale line: $(cat out)"
  printf 'lj.vel\n\n' | timeout 60 "$VELHIST" --display=none --json=lj.json VGAHI >out 2>err
  expect_code $? 0 "velhist on frame $frame"
  /usr/bin/python3 - "$dump" "$log" "$step" "$scale" lj.json "$3" <<'PY' || fail "frame $frame against the log"
import gzip, json, sys
dump, log, step, scale, summary, equilibrium = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5], sys.argv[6]
# The engine's kinetic energy per atom at the step, from the thermo table.
kinetic = None
rows = False
for line in open(log):
    words = line.split()
    if words[:2] == ['Step', 'Temp']: rows = True; continue
    if rows and words and words[0] == step: kinetic = float(words[2]); break
assert kinetic is not None, 'step %s not in the log' % step
# The frame's velocities, for the bound on what the rounding can move.
lines = gzip.open(dump, 'rt').read().split('\n')
frames = [i for i, l in enumerate(lines) if l == 'ITEM: TIMESTEP']
start = next(i for i in frames if lines[i + 1] == step)
atoms = int(lines[start + 3])
v = [tuple(map(float, l.split()[4:6])) for l in lines[start + 9:start + 9 + atoms]]
# Each component moves by at most half of 1/65536 in file units, d = 2^-17 / S
# in the engine's; (x + e)^2 - x^2 <= 2|x|d + d^2. The 40-bit stored energies
# add at most 2^-39 of the whole.
d = 2 ** -17 / scale
bound = sum(abs(a) * d + abs(b) * d + d * d for a, b in v) / atoms + kinetic * 2 ** -38
got = json.load(open(summary))
# The scale came with the file's sidecar, and the temperature is the engine's.
assert got['scale'] == scale, 'scale %r, velconv said %r' % (got['scale'], scale)
assert got['source']['inputs'][0]['timesteps_taken'] == [int(step)], got['source']
temperature = got['temperature']
off = abs(temperature - kinetic)
print('step %s: temperature %.15g, KinEng %.15g, off %.3g, bound %.3g' % (step, temperature, kinetic, off, bound))
assert off <= bound, 'off by more than the rounding allows'
assert str(got['equilibrium']).lower() == equilibrium, 'equilibrium %s' % got['equilibrium']
# 1000 samples over 639 bins: the bins merged to an expected 5 give a test.
assert got['chi_square_dof'] > 0 and got['chi_square_p'] is not None, (got['chi_square_dof'], got['chi_square_p'])
PY
}
check first 0 false
check last 20000 true

# Metal units: samples/metal2d.dump names them (ITEM: UNITS), so the sidecar
# does, and velhist's temperature is the mean of (vx^2 + vy^2) / 2 in
# Angstrom^2/ps^2: the log's kinetic energy per atom (eV) over m * mvv2e,
# with argon's mass 39.948 g/mol and LAMMPS's mvv2e of metal units,
# 1.0364269e-4 eV per g/mol Angstrom^2/ps^2.
"$VELCONV" --auto-scale -o metal.vel "$SOURCE_DIR/samples/metal2d.dump" >out 2>err
expect_code $? 0 "velconv on the metal dump"
timeout 60 "$VELHIST" --input=metal.vel --display=none --quiet --json=metal.json VGAHI </dev/null >out 2>err
expect_code $? 0 "velhist on the metal dump"
/usr/bin/python3 - "$SOURCE_DIR/samples/metal2d.dump" "$SOURCE_DIR/samples/metal2d.log" metal.vel.json metal.json <<'PY' ||
import json, sys
dump, log, sidecar, summary = sys.argv[1:]
side = json.load(open(sidecar))
assert side['unit_system'] == 'metal' and side['velocity_unit'] == 'Angstrom/picosecond', side
assert side['source']['inputs'][0]['timesteps_taken'] == [500], side['source']
kinetic = None
for line in open(log):
    w = line.split()
    if w and w[0] == '500': kinetic = float(w[2])
lines = open(dump).read().split('\n')
start = max(i for i, l in enumerate(lines) if l == 'ITEM: TIMESTEP')
atoms = int(lines[start + 3])
v = [tuple(map(float, l.split()[2:4])) for l in lines[start + 9:start + 9 + atoms]]
got = json.load(open(summary))
assert got['velocity_unit'] == 'Angstrom/picosecond', got['velocity_unit']
want = kinetic / (39.948 * 1.0364269e-4)
d = 2 ** -17 / got['scale']
bound = sum(abs(a) * d + abs(b) * d + d * d for a, b in v) / atoms + want * 2 ** -38
off = abs(got['temperature'] - want)
print('metal: temperature %.15g, ke / (m mvv2e) %.15g, off %.3g, bound %.3g' % (got['temperature'], want, off, bound))
assert off <= bound, 'off by more than the rounding allows'
PY
  fail "the metal dump against its log"
