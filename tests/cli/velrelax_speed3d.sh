# The 3D speeds' test through velrelax: on the undisturbed 3D LAMMPS liquid
# (tests/fixtures/lammps/lj3d-mix-none, made by make-3d.sh) every frame has
# speed3d_p and the run is relaxed from its first frame; the hot-vz run's
# first frame fails it. A dump written here, whose vx and vy are an exact 2D
# Maxwell gas and whose vz is +-sqrt(kT/m) (the right temperature in z, the
# wrong law of the 3D speeds), passes the 2D speeds' test and equipartition
# and fails the 3D one, so the run ends out of equilibrium; the same frames
# with vz dropped have no 3D test (the column empty) and pass.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELRELAX=${VELRELAX:-$BUILD_DIR/velrelax}
fixtures=$SOURCE_DIR/tests/fixtures/lammps
weighting=(--mass-weighted --reference-mass=1)

for kick in none vz; do
  "$VELRELAX" "${weighting[@]}" --scale=1000 --json="$kick.json" "$fixtures/lj3d-mix-$kick.dump.gz" >"$kick.csv" 2>"$kick.err"
  expect_code $? 0 "velrelax on lj3d-mix-$kick: $(cat "$kick.err")"
done

/usr/bin/python3 - <<'PY' || fail "the 3D speeds of the LAMMPS runs"
import csv, json
for kick in ('none', 'vz'):
    got = json.load(open(kick + '.json'))
    rows = list(csv.DictReader(open(kick + '.csv')))
    assert list(rows[0])[-2:] == ['equipartition_p', 'speed3d_p'], list(rows[0])
    frames = got['frames']
    assert len(frames) == len(rows) == 80
    for f, r in zip(frames, rows):
        assert f['speed3d_p'] is not None and float(r['speed3d_p']) == f['speed3d_p'], (kick, f['frame'])
        # The frame's verdict: its three tests at once, Bonferroni.
        combined = min(1.0, 3 * min(f['ks_p'], f['equipartition_p'], f['speed3d_p']))
        assert f['equilibrium'] == (combined >= 0.01), (kick, f['frame'], combined, f['equilibrium'])
    p = [f['speed3d_p'] for f in frames]
    if kick == 'none':
        assert got['relaxed'] and got['equilibrated_from_frame'] == 1, got['equilibrated_from_frame']
        # 80 frames at 1 %: 0.8 expected below 0.01; 4 or more has a chance of 0.9 %.
        assert sum(x < 0.01 for x in p) <= 3, sorted(p)[:5]
    else:
        assert p[0] < 1e-6 and not frames[0]['equilibrium'], p[0]
    print('%s: speed3d_p of frame 1 %.3g, smallest %.3g, %d below 0.01' % (kick, p[0], min(p), sum(x < 0.01 for x in p)))
PY
echo "ok: the 3D speeds of the LAMMPS runs"

/usr/bin/python3 - <<'PY' || fail "writing the dumps"
import numpy as np
random = np.random.default_rng(20270105)
n, sigma = 500, 1.3
frames = []
for step in range(10):
    v = random.normal(0, sigma, size=(n, 3))
    if step == 9:
        v[:, 2] = sigma * random.choice([-1.0, 1.0], size=n)
    frames.append(v)
for name, columns in (('sign', 'vx vy vz'), ('plane', 'vx vy')):
    with open(name + '.dump', 'w') as out:
        for step, v in enumerate(frames):
            out.write('ITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n%d\nITEM: BOX BOUNDS pp pp pp\n' % (100 * step, n))
            out.write('0 20\n0 20\n0 20\nITEM: ATOMS id type %s\n' % columns)
            for i, row in enumerate(v):
                values = row if name == 'sign' else row[:2]
                out.write('%d 1 %s\n' % (i + 1, ' '.join('%.9f' % x for x in values)))
PY
for name in sign plane; do
  "$VELRELAX" --scale=1000 --json="$name.json" "$name.dump" >"$name.csv" 2>"$name.err"
  expect_code $? 0 "velrelax on $name.dump: $(cat "$name.err")"
done
grep -q '^velrelax: not relaxed: the last frame (10) fails beyond chance' sign.err ||
  fail "the run whose last frame's 3D speeds fail: $(cat sign.err)"
grep -q '^velrelax: in equilibrium from frame 1 ' plane.err || fail "the same frames in 2D: $(cat plane.err)"
/usr/bin/python3 - <<'PY' || fail "the frame of vz +-sqrt(kT/m)"
import csv, json
sign, plane = json.load(open('sign.json'))['frames'], json.load(open('plane.json'))['frames']
last = sign[9]
# Its plane's speeds and its equipartition pass; the 3D speeds do not.
assert last['ks_p'] >= 0.01 and last['equipartition_p'] >= 0.01, last
assert last['speed3d_p'] < 1e-10 and not last['equilibrium'], last['speed3d_p']
assert all(f['speed3d_p'] >= 0.01 and f['equilibrium'] for f in sign[:9]), [f['speed3d_p'] for f in sign[:9]]
# The records are the same: the 2D statistics are those of the dump without vz.
assert [f['ks_p'] for f in sign] == [f['ks_p'] for f in plane]
assert all(f['speed3d_p'] is None and f['equilibrium'] for f in plane), plane
assert all(r['speed3d_p'] == '' for r in csv.DictReader(open('plane.csv')))
print('vz +-sqrt(kT/m): ks_p %.3g, equipartition_p %.3g, speed3d_p %.3g' % (
    last['ks_p'], last['equipartition_p'], last['speed3d_p']))
PY
echo "ok: a frame Maxwellian in the plane and not in 3D"
