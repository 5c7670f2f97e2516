# --json=FILE through the real binary: every field against a recount made
# here from the velocity file's bytes, in Python, with its own incomplete
# gamma function for the chi-square's large-sample law; a failed write; the
# option's bad forms.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1

cp "$SOURCE_DIR/samples/small.vel" small.vel
# Two fast samples: speed 40 (bin 688: in the table, not plotted) and 200
# (beyond the table).
cp small.vel fast.vel
printf '\x00\x00\x28\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x38\xff' >>fast.vel
# Every speed the same: as far from equilibrium as a gas can be.
"$BUILD_DIR/velgen" --sample=ring --records=5000 -o ring.vel >/dev/null 2>&1 || fail "velgen ring"
two_records two.vel

# recount FILE: the fields as this test works them out, one "name value" a line.
recount() {
  /usr/bin/python3 - "$1" <<'PY'
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
raw = struct.unpack('<%di' % (len(data) // 4), data[:len(data) // 8 * 8])
bins = 639
n = len(raw) // 2
v2 = [(raw[2 * i] / 65536) ** 2 + (raw[2 * i + 1] / 65536) ** 2 for i in range(n)]
energy = math.fsum(x / 2 for x in v2)
vrms = math.sqrt(energy / n)
speed_range = 5 * vrms
counts = [0] * 1025
beyond_plot = beyond_table = 0
for x in v2:
    k = round(math.sqrt(x) * bins / speed_range)  # Python rounds halves to even
    if k >= bins: beyond_plot += 1
    if k > 1024: beyond_table += 1
    else: counts[k] += 1
width = speed_range / bins
ks = 0.0
total = 0
for i in range(bins):
    total += counts[i]
    f = 1 - math.exp(-((i + 0.5) * width) ** 2 / (2 * vrms * vrms))
    ks = max(ks, abs(total / n - f))
# Neighbouring bins merged, from the slowest, until each group expects 5; the
# rest, and the samples beyond the plot, join the last group.
F = lambda v: 1 - math.exp(-v * v / (2 * vrms * vrms))
groups = []
expected = observed = 0.0
below = 0.0
first = 0
for i in range(bins + 1):
    above = F((i + 0.5) * width) if i < bins else 1.0
    expected += n * (above - below)
    observed += counts[i] if i < bins else beyond_plot
    below = above
    if expected >= 5:
        groups.append([expected, observed, first])
        expected = observed = 0.0
        first = i + 1
if groups:
    groups[-1][0] += expected
    groups[-1][1] += observed
chi = math.fsum((o - e) ** 2 / e for e, o, _ in groups)
dof = len(groups) - 2 if groups else -1
# The temperature is fitted from the samples, not the groups: for large n the
# sum goes as chi2(dof) + lam chi2(1), lam the share of the information on
# the temperature the groups lose (Chernoff and Lehmann): 1 - sum over the
# groups of (dp/d ln T)^2 / p, here by differences of the groups' chances.
def chances(t):
    edges = [0.0] + [(g[2] - 0.5) * width for g in groups[1:]]
    cdf = [1 - math.exp(-v * v / (2 * t * vrms * vrms)) for v in edges] + [1.0]
    return [cdf[k + 1] - cdf[k] for k in range(len(groups))]
step = 1e-5
lam = 1 - math.fsum((a - b) ** 2 / step ** 2 / c for a, b, c in
                    zip(chances(math.exp(step / 2)), chances(math.exp(-step / 2)), chances(1.0))) if groups else 0

def upper_gamma_q(a, x):
    # Q(a, x) = Gamma(a, x) / Gamma(a): a series below a + 1, a continued fraction above.
    if x <= 0: return 1.0
    front = math.exp(-x + a * math.log(x) - math.lgamma(a))
    if x < a + 1:
        term = total_sum = 1 / a
        k = a
        while abs(term) > abs(total_sum) * 1e-17:
            k += 1
            term *= x / k
            total_sum += term
        return 1 - front * total_sum
    b = x + 1 - a; c = 1 / 1e-300; d = 1 / b; h = d
    for i in range(1, 10000):
        an = -i * (i - a); b += 2
        d = an * d + b; d = 1e-300 if abs(d) < 1e-300 else d
        c = b + an / c; c = 1e-300 if abs(c) < 1e-300 else c
        d = 1 / d; step = d * c; h *= step
        if abs(step - 1) < 1e-16: break
    return front * h

def limit_p():
    # E over z ~ N(0, 1) of Q(dof, chi - lam z^2), by Simpson's rule over z.
    reach = math.sqrt(chi / lam) if lam > 0 else math.inf
    top = min(reach, 12 / math.sqrt(1 - lam))
    steps = 4000
    at = lambda z: math.exp(-z * z / 2) * upper_gamma_q(dof / 2, max(0.0, chi - lam * z * z) / 2)
    h = top / steps
    inside = h / 3 * math.fsum((1 if k in (0, steps) else 4 if k % 2 else 2) * at(k * h) for k in range(steps + 1))
    return min(1.0, math.sqrt(2 / math.pi) * inside + (math.erfc(reach / math.sqrt(2)) if reach <= top else 0))

p = limit_p() if dof > 0 else None
for name, value in (('sample_count', n), ('energy_sum', energy), ('vrms', vrms),
                    ('speed_range', speed_range), ('bin_count', bins), ('beyond_plot', beyond_plot),
                    ('beyond_table', beyond_table), ('ks_distance', ks),
                    ('chi_square', chi), ('chi_square_dof', dof), ('chi_square_limit_p', p)):
    print(name, 'null' if value is None else str(value).lower())
PY
}

# compare FILE.json WANT: the JSON's fields, to within what the 40-bit stored
# energies and speeds allow, against the recount.
compare() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, sys
got = json.load(open(sys.argv[1]))
want = {}
for line in open(sys.argv[2]):
    name, value = line.split()
    want[name] = json.loads(value)
order = ['file', 'sample_count', 'energy_sum', 'vrms', 'speed_range', 'bin_count', 'beyond_plot',
         'beyond_table', 'ks_distance', 'ks_p', 'ks_critical_1pct', 'chi_square', 'chi_square_dof',
         'chi_square_p', 'equilibrium', 'scale', 'velocity_unit', 'temperature', 'source', 'equipartition_p']
bad = []
if list(got) != order: bad.append('fields %s' % list(got))
# chi_square_p is the large-sample law's p mapped through a Monte Carlo
# table of the sum's null law at n samples: the table moves it by no more
# than 0.008 from 1000 samples up, 0.08 below.
limit = want.pop('chi_square_limit_p')
have = got.get('chi_square_p')
if limit is None or have is None:
    if have != limit: bad.append('chi_square_p: %r, recount %r' % (have, limit))
elif not isinstance(have, float) or abs(have - limit) > (0.01 if want['sample_count'] >= 1000 else 0.1):
    bad.append('chi_square_p: %r, the large-sample law %r' % (have, limit))
for name, value in want.items():
    have = got.get(name)
    if isinstance(value, bool) or value is None or isinstance(value, int):
        if have != value or type(have) != type(value): bad.append('%s: %r, recount %r' % (name, have, value))
    elif not isinstance(have, float) or abs(have - value) > 1e-9 * max(1.0, abs(value)):
        bad.append('%s: %r, recount %r' % (name, have, value))
# No sidecar and no --scale: the units are not known.
for name in ('scale', 'velocity_unit', 'temperature', 'source'):
    if got.get(name, 0) is not None: bad.append('%s: %r without a sidecar' % (name, got.get(name)))
# The verdict: a p-value, the distance where it is 1 % (about 1.3 / sqrt(n)
# with the temperature fitted, below the 1.63 of a given one), and the two
# on the same side of it.
n = got['sample_count']
p, crit, ks = got['ks_p'], got['ks_critical_1pct'], got['ks_distance']
if not (isinstance(p, float) and 0 <= p <= 1): bad.append('ks_p %r' % p)
elif (p >= 0.01) != got['equilibrium']: bad.append('equilibrium %r with ks_p %r' % (got['equilibrium'], p))
elif (ks < crit) != (p > 0.01): bad.append('ks_distance %r and ks_critical_1pct %r against ks_p %r' % (ks, crit, p))
if n >= 50 and not 1.2 / n ** 0.5 < crit < 1.4 / n ** 0.5 + 0.2 / n: bad.append('ks_critical_1pct %r' % crit)
for line in bad: print(line)
sys.exit(1 if bad else 0)
PY
}

# run FILE EQUILIBRIUM BEYOND: a run with --json, checked against the recount.
run() {
  local file=$1
  rm -f out.json
  printf '%s\n\n' "$file" | timeout 60 "$VELHIST" --display=none --json=out.json VGAHI >out 2>err; drop_result_line err
  expect_code $? 0 "$file: run with --json"
  [[ -s out.json ]] || fail "$file: no JSON written"
  left=(out.json.*)
  [[ ${left[*]} == 'out.json.*' ]] || fail "$file: temporary files left: ${left[*]}"
  [[ $(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["file"])' out.json) == "$file" ]] ||
    fail "$file: file field"
  recount "$file" >want || fail "$file: recount"
  compare out.json want >diff || { cat diff >&2; fail "$file: the JSON differs from the recount"; }
  [[ $(/usr/bin/python3 -c 'import json; print(str(json.load(open("out.json"))["equilibrium"]).lower())') == "$2" ]] ||
    fail "$file: equilibrium is not $2"
  grep -qx "beyond_plot $3" want || fail "$file: the recount finds $(grep beyond_plot want)"
  echo "ok: $file"
}

run small.vel true 0
expect_file err '' "small.vel: standard error"
run fast.vel false 2
grep -q '^velhist: 2 samples faster than .* lie beyond the plot$' err ||
  fail "fast.vel: no line about the samples beyond the plot: $(cat err)"
run ring.vel false 0
/usr/bin/python3 -c 'import json, sys; sys.exit(json.load(open("out.json"))["chi_square_p"] > 1e-6)' ||
  fail "ring.vel: the chi-square p-value does not reject a ring"
# Two samples: no group expects 5, so no degree of freedom and no p-value.
run two.vel true 0
grep -qx 'chi_square_limit_p null' want || fail "two.vel: the recount has a p-value"
# Fifty samples of the gas: too few for a bin to expect 5, enough for groups.
head -c 400 small.vel >fifty.vel
run fifty.vel true 0
grep -qx 'chi_square_dof [1-9][0-9]*' want || fail "fifty.vel: no degree of freedom: $(grep dof want)"

# A folder that does not exist: one line, and the run still ends well.
printf 'small.vel\n\n' | timeout 60 "$VELHIST" --display=none --json=nowhere/out.json VGAHI >out 2>err; drop_result_line err
expect_code $? 0 "--json into a missing folder"
expect_file err $'velhist: cannot write nowhere/out.json: No such file or directory\n' "--json into a missing folder"

printf 'small.vel\n\n' | "$VELHIST" --display=none --json= >out 2>err; drop_result_line err
expect_code $? 2 "--json="
expect_file err $'velhist: bad value in --json= (try --help)\n' "--json= message"
printf 'small.vel\n\n' | "$VELHIST" --display=none --json >out 2>err; drop_result_line err
expect_code $? 2 "--json"
expect_file err $'velhist: missing value in --json (try --help)\n' "--json message"
[[ ! -s out ]] || fail "a bad option still prompted"
