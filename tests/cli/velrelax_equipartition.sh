# Equipartition through the real binaries, on three-dimensional LAMMPS runs
# of a two-species liquid (tests/fixtures/lammps/lj3d-mix.in, made by
# make-3d.sh): every vz tripled before the first frame; the heavy species
# heated alone; and the liquid as it is. The hot frames fail although their
# xy speeds pass velhist's test; the run from its relaxed frame on, and the
# undisturbed run throughout, pass. velconv's sums do not depend on its
# thread count.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
VELRELAX=${VELRELAX:-$BUILD_DIR/velrelax}
fixtures=$SOURCE_DIR/tests/fixtures/lammps
weighting=(--mass-weighted --reference-mass=1)

for kick in vz species none; do
  "$VELRELAX" "${weighting[@]}" --scale=1000 --json="$kick.json" "$fixtures/lj3d-mix-$kick.dump.gz" >"$kick.csv" 2>"$kick.err"
  expect_code $? 0 "velrelax on lj3d-mix-$kick: $(cat "$kick.err")"
  gzip -dc "$fixtures/lj3d-mix-$kick.log.gz" >"$kick.log"
done
/usr/bin/python3 - <<'PY' || fail "velrelax on the 3D runs"
import csv, json
def thermo(path):
    blocks, inside = [], False
    for line in open(path):
        words = line.split()
        if words[:1] == ['Step']:
            inside, names = True, words
            blocks.append([])
        elif line.startswith('Loop'):
            inside = False
        elif inside:
            blocks[-1].append(dict(zip(names, map(float, words))))
    return blocks[-1]  # the run that dumps
for kick in ('vz', 'species', 'none'):
    got = json.load(open(kick + '.json'))
    rows = list(csv.DictReader(open(kick + '.csv')))
    frames = got['frames']
    assert len(rows) == len(frames) == 80, (kick, len(rows))
    # Every frame has its three components and its species (masses 1 and 4).
    for f, r in zip(frames, rows):
        assert len(f['temperature_components']) == 3 and r['temperature_z'], (kick, f['frame'])
        assert sorted(s['mass'] for s in f['temperature_species']) == [1.0, 4.0], (kick, f['temperature_species'])
        assert float(r['equipartition_p']) == f['equipartition_p'], (kick, f['frame'])
    # The engine's temperatures of the components: kT from the z component
    # against kT from x and y, within the statistical error of 256 atoms.
    log = thermo(kick + '.log')
    first = frames[0]
    tx, ty, tz = first['temperature_components']
    ratio, engine = tz / ((tx + ty) / 2), log[0]['c_tz'] / log[0]['c_txy']
    assert abs(ratio / engine - 1) < 0.02, (kick, ratio, engine)
    if kick == 'vz':
        # The speeds of the plane pass; the energy in z does not.
        assert first['ks_p'] >= 0.01 and first['equipartition_components_p'] < 1e-20, first
        assert not first['equilibrium'] and ratio > 5, (first['equilibrium'], ratio)
    if kick == 'species':
        heavy = [s for s in first['temperature_species'] if s['mass'] == 4.0][0]['temperature']
        light = [s for s in first['temperature_species'] if s['mass'] == 1.0][0]['temperature']
        assert heavy > 2 * light and first['equipartition_species_p'] < 1e-10 and not first['equilibrium'], first
    if kick == 'none':
        assert got['equilibrated_from_frame'] == 1 and got['relaxed'], got['equilibrated_from_frame']
        assert all(f['equipartition_p'] >= 0.001 for f in frames), min(f['equipartition_p'] for f in frames)
    else:
        # Relaxed within the first few frames (the engine's own z and xy
        # temperatures agree within 10 % from the fourth frame on).
        assert got['relaxed'] and 2 <= got['equilibrated_from_frame'] <= 10, (kick, got['equilibrated_from_frame'])
        for f in frames[got['equilibrated_from_frame'] - 1:]:
            assert f['equipartition_p'] >= 1e-4, (kick, f['frame'], f['equipartition_p'])
    print('%s: from frame %d, frame 1 equipartition p %.3g, ks_p %.3g, T_z/T_xy %.3f (engine %.3f)' % (
        kick, got['equilibrated_from_frame'], first['equipartition_p'], first['ks_p'], ratio, engine))
PY
echo "ok: velrelax on the 3D runs"

# velconv's report and sidecar, and velhist's verdict through the sidecar:
# frame 1 of the hot-vz run fails, frame 80 of the undisturbed run passes.
"$VELCONV" "${weighting[@]}" --scale=1000 --frame=1 -o hot.vel "$fixtures/lj3d-mix-vz.dump.gz" >hot.out 2>hot.err
expect_code $? 0 "velconv --frame=1 of the hot-vz run"
grep -q '^velconv: equipartition: kT/m0 by component: vx [0-9.]*, vy [0-9.]*, vz [0-9.]*; equal within chance: p = [0-9.e-]*$' hot.out ||
  fail "no line of the components: $(cat hot.out)"
grep -q '^velconv: equipartition: kT/m0 by type: [12] [0-9.]*, [12] [0-9.]*; equal within chance: p = ' hot.out ||
  fail "no line of the types: $(cat hot.out)"
grep -q '^velconv: warning: the temperatures differ beyond chance (p = .*): not in equilibrium$' hot.err ||
  fail "no warning: $(cat hot.err)"
"$VELCONV" "${weighting[@]}" --scale=1000 --frame=80 -o calm.vel "$fixtures/lj3d-mix-none.dump.gz" >calm.out 2>calm.err
expect_code $? 0 "velconv --frame=80 of the undisturbed run"
[[ ! -s calm.err ]] || fail "undisturbed run: standard error: $(cat calm.err)"
for run in hot calm; do
  timeout 60 "$VELHIST" --input=$run.vel --display=none --quiet --json=$run.json </dev/null >/dev/null 2>$run.vh.err
  expect_code $? 0 "velhist on $run.vel: $(cat $run.vh.err)"
done
/usr/bin/python3 - <<'PY' || fail "velhist's verdict with the sidecar's equipartition"
import json
for run, passes in (('hot', False), ('calm', True)):
    got = json.load(open(run + '.json'))
    side = json.load(open(run + '.vel.json'))['source']['equipartition']
    assert got['equipartition_p'] == side['p'] == got['source']['equipartition']['p'], run
    assert len(side['temperature_components']) == 3 and len(side['temperature_species']) == 2, side
    assert got['equilibrium'] is passes, (run, got['equilibrium'], got['ks_p'], got['equipartition_p'])
    # The hot frame's plane alone would pass.
    assert got['ks_p'] >= 0.01, (run, got['ks_p'])
PY
echo "ok: velconv's report and velhist's verdict"

# The sums are exact: the same on one worker as on eight, through the text
# reader's parts and the binary arrays' runs alike (200000 atoms, so that
# both split the frame).
/usr/bin/python3 - <<'PY' || fail "the big inputs"
import numpy
rng = numpy.random.default_rng(7)
v = rng.normal(0.0, 1.0, size=(200000, 3)) * numpy.array([1.0, 1.0, 1.02])
numpy.save('big.npy', v)
with open('big.dump', 'w') as out:
    out.write('ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n%d\nITEM: BOX BOUNDS pp pp pp\n0 1\n0 1\n0 1\n' % len(v))
    out.write('ITEM: ATOMS vx vy vz\n')
    numpy.savetxt(out, v, fmt='%.9g')
PY
for input in big.npy big.dump; do
  # One worker: the first core this shell may run on.
  taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')" \
    "$VELCONV" --scale=1000 -o one.vel "$input" >one.out 2>&1 || fail "$input on one worker: $(cat one.out)"
  VELCONV_STRESS=1 "$VELCONV" --scale=1000 -o eight.vel "$input" >eight.out 2>&1 || fail "$input on eight: $(cat eight.out)"
  /usr/bin/python3 - <<'PY' || fail "$input: the sums differ between one worker and eight"
import json
one, eight = (json.load(open(n + '.vel.json'))['source']['equipartition'] for n in ('one', 'eight'))
assert one == eight and one['p'] is not None and len(one['temperature_components']) == 3, (one, eight)
PY
  grep -q '^velconv: equipartition: kT/m0 by component: vx .*, vy .*, vz ' one.out || fail "$input: $(cat one.out)"
done
echo "ok: one worker and eight give the same sums"
