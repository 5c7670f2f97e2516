# velrelax's kelvin on a GROMACS run against gmx's own: 100 argon atoms
# frozen in z under a thermostat (tests/fixtures/gromacs/make-kelvin.sh),
# whose grompp counts nrdf = 2N - 2, the count of --dof=engine. The run is
# velocity Verlet, so that every frame's velocities are those of its
# Temperature in gmx energy's output (argon2d-temperature.xvg); the .gro is
# every 50th frame through gmx trjconv, velocities to four decimals.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELRELAX=${VELRELAX:-$BUILD_DIR/velrelax}
fixtures=$SOURCE_DIR/tests/fixtures/gromacs

# The .trr: nm/ps without --units, the mass given (a .trr names no atoms).
"$VELRELAX" --scale=1000 --mass=39.948 --dof=engine --json=trr.json --summary=trr.csv \
  "$fixtures/argon2d.trr" >trr.rows 2>trr.err
expect_code $? 0 "velrelax on the .trr: $(cat trr.err)"
grep -q ' K); temperature drift' trr.err || fail "no kelvin in the summary: $(cat trr.err)"
"$VELRELAX" --scale=1000 --mass=39.948 --json=atoms.json "$fixtures/argon2d.trr" >/dev/null 2>atoms.err
expect_code $? 0 "velrelax on the .trr, two degrees of freedom an atom: $(cat atoms.err)"
# The .gro: the mass from the atom name AR, or from --masses over it.
"$VELRELAX" --scale=1000 --type=AR --dof=engine --json=gro.json "$fixtures/argon2d-frames.gro" >gro.rows 2>gro.err
expect_code $? 0 "velrelax on the .gro: $(cat gro.err)"
"$VELRELAX" --scale=1000 --type=AR --masses=AR:40 --dof=engine --json=given.json "$fixtures/argon2d-frames.gro" \
  >/dev/null 2>given.err
expect_code $? 0 "velrelax on the .gro with --masses: $(cat given.err)"

/usr/bin/python3 - "$fixtures" <<'PY' || fail "kelvin against gmx"
import csv, json, re, sys
fixtures = sys.argv[1]
gmx = {}
for line in open(fixtures + '/argon2d-temperature.xvg'):
    if line[0] not in '#@':
        t, kelvin = line.split()
        gmx[round(float(t), 6)] = float(kelvin)
text = open(fixtures + '/argon2d-gmx.txt').read()
nrdf = int(re.search(r'nrdf: *(\d+)', text).group(1))
average, error = map(float, re.search(r'^Temperature +(\S+) +(\S+)', text, re.M).groups())

trr, atoms = json.load(open('trr.json')), json.load(open('atoms.json'))
frames = trr['frames']
assert len(frames) == len(gmx) == 251, (len(frames), len(gmx))
n = frames[0]['n']
assert nrdf == 2 * (n - 1), (nrdf, n)
assert trr['unit_system'] == 'gromacs' and trr['reference_mass'] == 39.948, trr
assert '2(N-1)' in trr['degrees_of_freedom'] and 'GROMACS' in trr['degrees_of_freedom'], trr['degrees_of_freedom']
rows = list(csv.DictReader(open('trr.rows')))
for f, a, r in zip(frames, atoms['frames'], rows):
    want = gmx[round(f['time'], 6)]
    # gmx keeps its energies in single precision.
    assert abs(f['temperature_kelvin'] / want - 1) < 2e-6, (f['time'], f['temperature_kelvin'], want)
    assert abs(a['temperature_kelvin'] / f['temperature_kelvin'] - (n - 1) / n) < 1e-12, (a, f)
    assert float(r['temperature_kelvin']) == f['temperature_kelvin'], r

# The mean over the relaxed frames: the same steps as gmx's, and within
# three of its errors of gmx energy's average over the whole run: the same
# steps, the run being relaxed from its first frame.
first = trr['equilibrated_from_frame']
assert first == 1, first
kept = [gmx[round(f['time'], 6)] for f in frames[first - 1:]]
mean, mine = trr['temperature_kelvin_mean'], trr['temperature_kelvin_mean_error']
assert abs(mean / (sum(kept) / len(kept)) - 1) < 2e-6, (mean, sum(kept) / len(kept))
assert abs(mean - average) < 3 * error, (mean, average, error)
# Two estimates of the error of a correlated mean (block averages there,
# the statistical inefficiency here): alike, and well above the naive one.
spread = (sum((k - mean) ** 2 for k in kept) / (len(kept) - 1)) ** 0.5
assert 0.5 < mine / error < 2 and mine > 1.5 * spread / len(kept) ** 0.5, (mine, error, spread)
summary = list(csv.DictReader(open('trr.csv')))[0]
assert float(summary['temperature_kelvin_mean']) == mean, summary

gro, given = json.load(open('gro.json')), json.load(open('given.json'))
assert len(gro['frames']) == 11 and gro['reference_mass'] == 39.948, gro['reference_mass']
assert given['reference_mass'] == 40, given['reference_mass']
for f, g in zip(gro['frames'], given['frames']):
    want = gmx[round(f['time'], 6)]
    # Four decimals of nm/ps: about 3e-5 of the temperature.
    assert abs(f['temperature_kelvin'] / want - 1) < 2e-4, (f['time'], f['temperature_kelvin'], want)
    assert abs(g['temperature_kelvin'] / f['temperature_kelvin'] - 40 / 39.948) < 1e-12, (f, g)
PY

# Without --type a .gro's names give no mass, and velrelax says what to give.
"$VELRELAX" --scale=1000 "$fixtures/argon2d-frames.gro" >none.rows 2>none.err
expect_code $? 0 "velrelax on the .gro without a mass"
grep -qx 'velrelax: no temperature in kelvin: the atoms taken have no one known mass (give it with --mass=M, or --type=T of one species)' none.err ||
  fail "no mass: $(cat none.err)"
# The kelvin column is there, and empty.
kelvin_field=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "temperature_kelvin") k = i }
                        NR == 2 { if (k) print "[" $k "]" }' none.rows)
[ "$kelvin_field" = "[]" ] || fail "no mass: $(sed -n 1,2p none.rows)"
exit 0
