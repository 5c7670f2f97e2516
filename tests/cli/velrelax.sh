# velrelax on a real engine's relaxation: samples/lj2d-frames.dump.gz is the
# dump of docs/lj2d.in with 1000 atoms and a frame every 1000 steps, 20
# frames (lmp -in docs/lj2d.in -var nx 25 -var ny 40 -var steps 19000
# -var every 1000, gzipped; samples/lj2d-frames.log its log). Every row must be
# velhist's verdict on that frame converted alone, through the real binaries;
# the start (uniform velocities) fails, the rest pass, and the summary says so.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
VELRELAX=${VELRELAX:-$BUILD_DIR/velrelax}
dump=$SOURCE_DIR/samples/lj2d-frames.dump.gz

# rows_match SCALE CSV FRAME...: each frame's row of CSV against velhist's
# JSON for the frame converted alone at SCALE.
rows_match() {
  local scale=$1 csv=$2 frame dump=${DUMP:-$dump}
  shift 2
  for frame in "$@"; do
    "$VELCONV" --scale="$scale" --frame="$frame" -o "f$frame.vel" "$dump" >/dev/null 2>err
    expect_code $? 0 "velconv --frame=$frame"
    timeout 60 "$VELHIST" --input="f$frame.vel" --display=none --quiet --json="f$frame.json" </dev/null >/dev/null 2>err
    expect_code $? 0 "velhist on frame $frame"
  done
  /usr/bin/python3 - "$csv" "$@" <<'PY' || fail "rows at scale $scale against velhist"
import csv, json, sys
rows = {r['frame']: r for r in csv.DictReader(open(sys.argv[1]))}
for frame in sys.argv[2:]:
    row, want = rows[frame], json.load(open('f%s.json' % frame))
    # Numbers are compared as the doubles they denote: the same to the bit.
    def same(name, value):
        assert value == want[name], 'frame %s: %s %r, velhist %r' % (frame, name, value, want[name])
    same('sample_count', int(row['n']))
    same('temperature', float(row['temperature']))
    same('ks_distance', float(row['ks_distance']))
    same('ks_p', float(row['ks_p']))
    same('chi_square_p', float(row['chi_square_p']) if row['chi_square_p'] else None)
    same('equilibrium', row['equilibrium'] == 'true')
    taken = want['source']['inputs'][0]['timesteps_taken']
    assert [int(row['timestep'])] == taken, 'frame %s: timestep %s, velconv %s' % (frame, row['timestep'], taken)
PY
}

"$VELRELAX" --json=relax.json "$dump" >table.csv 2>relax.err
expect_code $? 0 "velrelax on the sample"
[[ $(head -n 1 table.csv) == 'frame,timestep,time,n,temperature,ks_distance,ks_p,chi_square_p,equilibrium,temperature_x,temperature_y,temperature_z,equipartition_p,speed3d_p' ]] ||
  fail "header: $(head -n 1 table.csv)"
(($(wc -l <table.csv) == 21)) || fail "not 20 rows: $(wc -l <table.csv) lines"
rows_match 1 table.csv $(seq 20)
# The first frame fails and every later one passes; the summary names frame 2.
[[ $(cut -d, -f9 table.csv | tail -n +2 | tr '\n' ' ') == "false $(printf 'true %.0s' $(seq 19))" ]] ||
  fail "verdicts: $(cut -d, -f9 table.csv | tr '\n' ' ')"
grep -q '^velrelax: in equilibrium from frame 2 (timestep 1000) on, 19 of 20 frames (.* uncorrelated, g = .*); 0 fail their 1 % test, 0.19 expected by chance; temperature .* +- .*; temperature drift .* +- .* per timestep; fewer than 20 uncorrelated samples: where the temperature becomes stationary is uncertain$' relax.err ||
  fail "summary: $(cat relax.err)"
/usr/bin/python3 - relax.json table.csv <<'PY' || fail "the JSON"
import csv, json, sys
got = json.load(open(sys.argv[1]))
rows = list(csv.DictReader(open(sys.argv[2])))
assert got['equilibrated_from_frame'] == 2 and got['equilibrated_from_timestep'] == 1000, got
assert len(got['frames']) == len(rows) == 20
for entry, row in zip(got['frames'], rows):
    assert entry['frame'] == int(row['frame']) and entry['ks_p'] == float(row['ks_p']), (entry, row)
# The drift of frames 2-20 against the timestep, by the textbook formulas;
# its error as if the frames were independent, and at least that allowing
# for their correlation.
x = [float(r['timestep']) for r in rows[1:]]
y = [float(r['temperature']) for r in rows[1:]]
n, mx, my = len(x), sum(x) / len(x), sum(y) / len(y)
sxx = sum((a - mx) ** 2 for a in x)
b = sum((a - mx) * (c - my) for a, c in zip(x, y)) / sxx
se = (sum((c - my - b * (a - mx)) ** 2 for a, c in zip(x, y)) / (n - 2) / sxx) ** 0.5
assert abs(got['temperature_slope'] - b) <= 1e-12 * abs(se), (got['temperature_slope'], b)
assert abs(got['temperature_slope_error_uncorrelated'] - se) <= 1e-9 * se, (got['temperature_slope_error_uncorrelated'], se)
assert got['temperature_slope_error'] >= se * (1 - 1e-12), (got['temperature_slope_error'], se)
# The mean and its error: at least the naive one.
s2 = sum((c - my) ** 2 for c in y) / (n - 1)
assert abs(got['temperature_mean'] - my) <= 1e-12 * my and got['temperature_mean_error'] >= (s2 / n) ** 0.5 * (1 - 1e-12), got
assert got['relaxed'] and got['relaxed_frames'] == 19 and got['failing_frames'] == 0, got
assert abs(got['uncorrelated_samples'] * got['statistical_inefficiency'] - 19) < 1e-9, got
PY

# The picture: a whole PNG of one journal column at 300 dpi, with the
# distances drawn in blue and the critical line and the failing frame in
# vermilion.
"$VELRELAX" --png=relax.png "$dump" >/dev/null 2>err
expect_code $? 0 "velrelax --png"
/usr/bin/python3 - relax.png <<'PY' || fail "the picture"
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
width, height, depth, colour = struct.unpack('>IIBB', data[16:26])
assert (width, height, depth, colour) == (1016, 762, 8, 2), (width, height, depth, colour)
chunks, at = b'', 8
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8])
    if kind == b'IDAT': chunks += data[at + 8:at + 8 + length]
    at += 12 + length
raw, stride, rows, prev = zlib.decompress(chunks), width * 3, [], bytes(width * 3)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 3] if i >= 3 else 0
        b, c = prev[i], prev[i - 3] if i >= 3 else 0
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        predictor = [0, a, b, (a + b) // 2, a if pa <= pb and pa <= pc else b if pb <= pc else c][kind]
        line[i] = (line[i] + predictor) & 255
    rows.append(bytes(line))
    prev = line
pixels = set()
for line in rows:
    pixels.update(line[i:i + 3] for i in range(0, stride, 3))
for name, rgb in (('blue', b'\x1f\x5f\x8b'), ('vermilion', b'\xc0\x4a\x00')):
    assert rgb in pixels, 'no %s in the picture' % name
PY
"$VELRELAX" --png=relax.txt "$dump" >out 2>err
expect_code $? 2 "velrelax --png with another extension"
grep -qx 'velrelax: --png=relax.txt: not a .png, .svg or .pdf name (try --help)' err || fail "message: $(cat err)"
expect_file out '' "velrelax --png with another extension: standard output"

# Another scale: the same arithmetic on other records, the temperature in the
# engine's units still.
"$VELRELAX" --scale=100 "$dump" >scaled.csv 2>/dev/null
expect_code $? 0 "velrelax --scale=100"
rows_match 100 scaled.csv 1 2 20

# The README's two-frame dump (samples/lj2d.dump.gz, the start and step
# 20000): the start fails, the end passes.
DUMP=$SOURCE_DIR/samples/lj2d.dump.gz
"$VELRELAX" "$DUMP" >two.csv 2>two.err
expect_code $? 0 "velrelax on the two-frame dump"
DUMP=$DUMP rows_match 1 two.csv 1 2
[[ $(cut -d, -f2,9 two.csv | tail -n +2 | tr '\n' ' ') == '0,false 20000,true ' ]] || fail "two frames: $(cat two.csv)"
grep -q '^velrelax: in equilibrium from frame 2 (timestep 20000) on, 1 of 2 frames (1 uncorrelated, g = 1); 0 fail their 1 % test, 0.01 expected by chance; temperature 1.51506; no temperature drift from one frame$' two.err ||
  fail "two frames: $(cat two.err)"

# Several inputs are successive frames, standard input among them; the rows
# of the second copy are those of the first.
gzip -dc "$dump" >plain.dump
"$VELRELAX" "$dump" - <plain.dump >twice.csv 2>/dev/null
expect_code $? 0 "velrelax on two inputs"
(($(wc -l <twice.csv) == 41)) || fail "not 40 rows: $(wc -l <twice.csv)"
diff <(sed -n '2,21p' twice.csv | cut -d, -f2-) <(sed -n '22,41p' twice.csv | cut -d, -f2-) >/dev/null ||
  fail "the second copy's rows differ"
[[ $(sed -n 22p twice.csv | cut -d, -f1) == 21 ]] || fail "frames not counted on: $(sed -n 22p twice.csv)"

# The species options are velconv's: on the LAMMPS mixture of masses 1 and 4
# (one frame), each row is velhist's verdict on velconv's records with the
# same options; mass-weighted, or one type alone, the gas is in equilibrium.
mix=$SOURCE_DIR/tests/fixtures/lammps/lj2d-mix.dump.zst
while read -r verdict options; do
  # shellcheck disable=SC2086
  "$VELRELAX" $options --scale=1000 "$mix" >mix.csv 2>mix.err
  expect_code $? 0 "velrelax $options on the mixture: $(cat mix.err)"
  # shellcheck disable=SC2086
  "$VELCONV" $options --scale=1000 -o mix.vel "$mix" >/dev/null 2>err
  expect_code $? 0 "velconv $options on the mixture: $(cat err)"
  timeout 60 "$VELHIST" --input=mix.vel --display=none --quiet --json=mix.json </dev/null >/dev/null 2>err
  expect_code $? 0 "velhist on the mixture with $options"
  /usr/bin/python3 - mix.csv mix.json "$verdict" <<'PY' || fail "the mixture with $options"
import csv, json, sys
row, = list(csv.DictReader(open(sys.argv[1])))
want = json.load(open(sys.argv[2]))
for name, value in (('sample_count', int(row['n'])), ('temperature', float(row['temperature'])),
                    ('ks_distance', float(row['ks_distance'])), ('ks_p', float(row['ks_p']))):
    assert value == want[name], '%s %r, velhist %r' % (name, value, want[name])
assert row['equilibrium'] == sys.argv[3] == str(want['equilibrium']).lower(), (row['equilibrium'], want['equilibrium'])
PY
done <<'ROWS'
false
true --type=1
true --type=2
true --mass-weighted --reference-mass=1
ROWS
"$VELRELAX" --mass-weighted "$mix" >/dev/null 2>err
expect_code $? 2 "velrelax --mass-weighted without --reference-mass"

# The time where the file gives it: the units real dump of lmp with
# dump_modify time yes (tests/fixtures/lammps/real.in), 3 frames.
"$VELRELAX" --scale=100000 --json=real.json "$SOURCE_DIR/tests/fixtures/lammps/real.dump" >real.csv 2>err
expect_code $? 0 "velrelax on the units real dump: $(cat err)"
[[ $(cut -d, -f1-3 real.csv | tail -n +2 | tr '\n' ' ') == '1,0,0 2,50,100 3,100,200 ' ]] ||
  fail "frame, timestep, time: $(cut -d, -f1-3 real.csv | tr '\n' ' ')"
/usr/bin/python3 -c 'import json, sys
got = [(f["timestep"], f["time"]) for f in json.load(open(sys.argv[1]))["frames"]]
assert got == [(0, 0), (50, 100), (100, 200)], got' real.json || fail "the JSON's timesteps and times"

# The faults end as velconv's do; a JSON that cannot be written leaves none.
printf 'vx,vy\n1,2\nnan,1\n' >nan.csv
printf 'vx,vy\n1,2\n3\n' >short.csv
printf 'ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: ATOMS id x y\n1 0 0\n' >novel.dump
printf 'vx,vy\n1,40000\n' >large.csv
while IFS='|' read -r code args; do
  eval "set -- $args"
  "$VELRELAX" "$@" >out 2>err
  expect_code $? "$code" "velrelax $args"
  [[ $(tail -n 1 err) == velrelax:* ]] || fail "velrelax $args: message $(cat err)"
  # A run that fails before its first row writes nothing on standard output.
  expect_file out '' "velrelax $args: standard output"
done <<'CASES'
2|
2|--auto-scale nan.csv
2|--frobnicate nan.csv
2|--scale=0 nan.csv
3|missing.dump
4|short.csv
5|novel.dump
7|large.csv
8|nan.csv
2|--units=parsec nan.csv
2|--dof=all nan.csv
2|--mass=0 nan.csv
2|--summary=same --json=same nan.csv
CASES
"$VELRELAX" "$dump" >/dev/full 2>err
expect_code $? 9 "a full standard output"
expect_file err $'velrelax: cannot write standard output: No space left on device\n' "a full standard output"
"$VELRELAX" --json=nowhere/relax.json "$dump" >out 2>err
expect_code $? 9 "an unwritable --json"
grep -qx 'velrelax: cannot write nowhere/relax.json: .*' err || fail "message: $(cat err)"
[[ ! -e nowhere ]] || fail "a folder was made"
# The equilibration point on long LAMMPS runs (tests/fixtures/lammps, made
# by make-relax.sh from the inputs beside it): where the engine's own
# temperature series becomes stationary (the same method on its thermo Temp,
# through the python module of the method's authors where it is installed)
# and where the frames' tests stop failing.
fixtures=$SOURCE_DIR/tests/fixtures/lammps
for run in lj2d-long lj2d-lattice lj2d-melt; do
  "$VELRELAX" --json="$run.json" --summary="$run.summary.csv" "$fixtures/$run.dump.gz" >"$run.csv" 2>"$run.err"
  expect_code $? 0 "velrelax on $run: $(cat "$run.err")"
  gzip -dc "$fixtures/$run.log.gz" >"$run.log"
done
/usr/bin/python3 - <<'PY' || fail "the LAMMPS runs"
import csv, json
def thermo(path):
    blocks, inside = [], False
    for line in open(path):
        if line.split()[:1] == ['Step']:
            inside = True
            blocks.append([])
        elif line.startswith('Loop'):
            inside = False
        elif inside:
            blocks[-1].append([float(x) for x in line.split()])
    return blocks[-1]  # the run that dumps
try:
    import numpy
    from pymbar import timeseries
except ImportError:
    timeseries = None
    print('velrelax.sh: no pymbar: the comparison with it is left out')
# run: the frame found, within a few frames of the first one after the
# clear failures (p below 0.001) of the start.
want = {'lj2d-long': 1, 'lj2d-lattice': 5, 'lj2d-melt': 2}
for run, frame in want.items():
    got = json.load(open(run + '.json'))
    rows = list(csv.DictReader(open(run + '.csv')))
    log = thermo(run + '.log')
    n = int(rows[0]['n'])
    assert len(rows) == len(log) >= 600, (run, len(rows), len(log))
    assert [int(r['timestep']) for r in rows] == [int(r[0]) for r in log], run
    assert got['equilibrated_from_frame'] == frame and got['relaxed'], (run, got['equilibrated_from_frame'])
    clear = [i + 1 for i, r in enumerate(rows[:len(rows) // 10]) if r['ks_p'] and float(r['ks_p']) < 0.001]
    after = max(clear) + 1 if clear else 1
    assert abs(after - frame) <= 3, (run, 'clear failures end at', after, 'found', frame)
    summary = list(csv.DictReader(open(run + '.summary.csv')))
    assert len(summary) == 1 and int(summary[0]['equilibrated_from_frame']) == frame, summary
    # The engine's Temp has 2N - 2 degrees of freedom where kT/m0 has 2N.
    temp = [r[1] * (n - 1) / n for r in log]
    kept = temp[frame - 1:]
    mean = sum(kept) / len(kept)
    assert abs(mean - got['temperature_mean']) < 3 * got['temperature_mean_error'], (run, mean, got['temperature_mean'])
    assert got['failing_frames'] <= 3 * got['failing_frames_expected'] + 3, (run, got['failing_frames'])
    if timeseries is not None:
        # Our g of the relaxed frames' temperatures against the reference's,
        # and the stationary start of the engine's own series.
        ours = numpy.array([float(r['temperature']) for r in rows[frame - 1:]])
        g = timeseries.statisticalInefficiency(ours, fast=True)
        assert abs(got['statistical_inefficiency'] - g) <= 1e-9 * g, (run, got['statistical_inefficiency'], g)
        t0 = timeseries.detectEquilibration(numpy.array([r[1] for r in log]))[0]
        assert abs(t0 + 1 - got['temperature_stationary_from_frame']) <= 3, (run, t0, got['temperature_stationary_from_frame'])
        print('%s: from frame %d, pymbar t0 on thermo Temp %d, g %.6g (pymbar %.6g)' % (run, frame, t0, got['statistical_inefficiency'], g))
PY

# A run too short for its correlation time (a dilute gas whose temperature
# wanders with g of about 70 frames over 500): the stationary start is the
# one the method gives on the engine's own series, and the summary says it
# is uncertain.
"$VELRELAX" --json=dilute.json "$fixtures/lj2d-dilute.dump.gz" >dilute.csv 2>dilute.err
expect_code $? 0 "velrelax on lj2d-dilute"
grep -q '; fewer than 20 uncorrelated samples: where the temperature becomes stationary is uncertain$' dilute.err ||
  fail "dilute: $(cat dilute.err)"
gzip -dc "$fixtures/lj2d-dilute.log.gz" >dilute.log
/usr/bin/python3 - dilute.json dilute.log <<'PY' || fail "dilute: the start against the reference"
import json, sys
got = json.load(open(sys.argv[1]))
assert got['uncorrelated_samples'] < 20 and got['equilibrated_from_frame'] > 400, got['uncorrelated_samples']
try:
    import numpy
    from pymbar import timeseries
except ImportError:
    sys.exit(0)
blocks, inside = [], False
for line in open(sys.argv[2]):
    if line.split()[:1] == ['Step']:
        inside = True
        blocks.append([])
    elif line.startswith('Loop'):
        inside = False
    elif inside:
        blocks[-1].append(float(line.split()[1]))
t0 = timeseries.detectEquilibration(numpy.array(blocks[-1]))[0]
assert got['temperature_stationary_from_frame'] == t0 + 1, (got['temperature_stationary_from_frame'], t0)
PY

# A late excursion moves the answer; an end out of equilibrium is "not
# relaxed": the long run followed by the start of the lattice's relaxation
# (its first frames are far from Maxwellian).
"$VELRELAX" --json=late.json "$fixtures/lj2d-long.dump.gz" "$fixtures/lj2d-lattice.dump.gz" >late.csv 2>late.err
expect_code $? 0 "velrelax on two runs"
/usr/bin/python3 -c 'import json, sys
got = json.load(open(sys.argv[1]))
assert got["equilibrated_from_frame"] == 1200 + 5, got["equilibrated_from_frame"]' late.json || fail "late: $(cat late.err)"
gzip -dc "$fixtures/lj2d-lattice.dump.gz" | head -n $((265 * 2)) >start.dump
"$VELRELAX" --json=end.json --summary=end.csv "$fixtures/lj2d-long.dump.gz" start.dump >/dev/null 2>end.err
expect_code $? 0 "velrelax on a run that ends out of equilibrium"
grep -qx 'velrelax: not relaxed: the last frame (1202) fails beyond chance (Holm, 1 %), so the run ends out of equilibrium' end.err ||
  fail "not relaxed: $(cat end.err)"
/usr/bin/python3 -c 'import json, sys
got = json.load(open(sys.argv[1]))
assert got["equilibrated_from_frame"] is None and got["relaxed"] is False and got["temperature_mean"] is None, got' end.json ||
  fail "not relaxed: the JSON"

# Kelvin against the engine's thermo Temp (compute temp, 2N - 2 degrees of
# freedom in 2D) in units metal and real, argon of 39.948 g/mol.
for style in metal real; do
  "$VELRELAX" --scale=1000 --units=$style --mass=39.948 --dof=engine --json=k.json \
    "$fixtures/argon2d-$style.dump.gz" >k.csv 2>k.err
  expect_code $? 0 "velrelax --units=$style: $(cat k.err)"
  grep -q ' K); temperature drift' k.err || fail "no kelvin in the summary: $(cat k.err)"
  "$VELRELAX" --scale=1000 --units=$style --type=1 --masses=1:39.948 --json=k2.json \
    "$fixtures/argon2d-$style.dump.gz" >k2.csv 2>k2.err
  expect_code $? 0 "velrelax --units=$style --type=1 --masses: $(cat k2.err)"
  gzip -dc "$fixtures/argon2d-$style.log.gz" >k.log
  /usr/bin/python3 - k.json k2.json k.log k.csv <<'PY' || fail "kelvin in units $style"
import csv, json, sys
engine, atoms = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
temp = {}
inside = False
for line in open(sys.argv[3]):
    if line.split()[:1] == ['Step']: inside = True
    elif line.startswith('Loop'): inside = False
    elif inside: temp[int(line.split()[0])] = float(line.split()[1])
rows = list(csv.DictReader(open(sys.argv[4])))
assert rows[0].keys() >= {'temperature_kelvin'} and len(rows) == len(engine['frames']) == 11
for e, a, r in zip(engine['frames'], atoms['frames'], rows):
    want = temp[e['timestep']]
    # LAMMPS's constants are of an older CODATA: 1.2e-6 apart.
    assert abs(e['temperature_kelvin'] / want - 1) < 5e-6, (e['timestep'], e['temperature_kelvin'], want)
    assert abs(a['temperature_kelvin'] / e['temperature_kelvin'] - (e['n'] - 1) / e['n']) < 1e-12, (a, e)
    assert float(r['temperature_kelvin']) == e['temperature_kelvin'], r
kept = [temp[e['timestep']] for e in engine['frames'][engine['equilibrated_from_frame'] - 1:]]
mean = sum(kept) / len(kept)
assert abs(engine['temperature_kelvin_mean'] / mean - 1) < 5e-6, (engine['temperature_kelvin_mean'], mean)
assert engine['unit_system'] and engine['reference_mass'] == 39.948 and '2(N-1)' in engine['degrees_of_freedom'], engine
PY
done
# lj has no kelvin; a mass unknown gives none, and says so.
"$VELRELAX" --units=lj --json=lj.json "$dump" >lj.csv 2>lj.err
expect_code $? 0 "velrelax --units=lj"
[[ $(head -n 1 lj.csv) == 'frame,timestep,time,n,temperature,ks_distance,ks_p,chi_square_p,equilibrium,temperature_x,temperature_y,temperature_z,equipartition_p,speed3d_p' ]] ||
  fail "lj header: $(head -n 1 lj.csv)"
/usr/bin/python3 -c 'import json, sys
got = json.load(open(sys.argv[1]))
assert got["unit_system"] == "lj" and got["temperature_kelvin_mean"] is None, got["unit_system"]
assert all(f["temperature_kelvin"] is None for f in got["frames"])' lj.json || fail "lj: the JSON"
[[ $(grep -c 'no temperature in kelvin' lj.err) == 0 ]] || fail "lj: $(cat lj.err)"
"$VELRELAX" --units=metal --scale=1000 "$fixtures/argon2d-metal.dump.gz" >nomass.csv 2>nomass.err
expect_code $? 0 "velrelax --units=metal without a mass"
grep -qx 'velrelax: no temperature in kelvin: the atoms taken have no one known mass (give it with --mass=M, or --type=T of one species)' nomass.err ||
  fail "no mass: $(cat nomass.err)"
[[ $(head -n 1 nomass.csv | cut -d, -f10) == temperature_kelvin && -z $(sed -n 2p nomass.csv | cut -d, -f10) ]] ||
  fail "no mass: a kelvin given: $(sed -n 2p nomass.csv)"

# A timestep or time that is no plain number is one CSV field still; a fault
# in a late frame leaves standard output empty, not a table cut short.
/usr/bin/python3 - <<'PY' || fail "the dumps of text timesteps and of a late fault"
def frame(step, time, bad=False):
    rows = ['1 0.5 -0.25', '2 0.1 0.3', '3 -0.4 %s' % ('oops' if bad else '0.2')]
    return ('ITEM: TIME\n%s\nITEM: TIMESTEP\n%s\nITEM: NUMBER OF ATOMS\n3\n'
            'ITEM: BOX BOUNDS pp pp pp\n0 1\n0 1\n0 1\nITEM: ATOMS id vx vy\n' % (time, step) + '\n'.join(rows) + '\n')
open('texts.dump', 'w').write(frame('1,5', '0.5') + frame('"2"', 'a,"b"') + frame('300', '1.5'))
open('fault151.dump', 'w').write(''.join(frame(100 * k, k, bad=k == 150) for k in range(200)))
PY
"$VELRELAX" --json=texts.json texts.dump >texts.csv 2>texts.err
expect_code $? 0 "velrelax on text timesteps: $(cat texts.err)"
/usr/bin/python3 - texts.csv texts.json <<'PY' || fail "text timesteps: $(cat texts.csv)"
import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1])))
assert [(r['frame'], r['timestep'], r['time']) for r in rows] == [('1', '1,5', '0.5'), ('2', '"2"', 'a,"b"'), ('3', '300', '1.5')], rows
assert all(len(r) == 14 and None not in r for r in rows), rows
frames = json.load(open(sys.argv[2]))['frames']
assert [(f['timestep'], f['time']) for f in frames] == [('1,5', 0.5), ('"2"', 'a,"b"'), (300, 1.5)], frames
PY
"$VELRELAX" --json=fault151.json fault151.dump >fault151.csv 2>fault151.err
expect_code $? 4 "velrelax on a fault in frame 151"
grep -qx 'velrelax: fault151.dump:2114: vy is not a number: "oops"' fault151.err || fail "fault in frame 151: $(cat fault151.err)"
expect_file fault151.csv '' "velrelax on a fault in frame 151: standard output"
[[ ! -e fault151.json ]] || fail "fault in frame 151: a JSON written"
exit 0
