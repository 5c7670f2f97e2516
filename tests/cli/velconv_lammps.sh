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
PY
}
check first 0 false
check last 20000 true
