# Gases of several species: --type keeps the atoms of some types,
# --mass-weighted writes u = v sqrt(m / m0). Every record is within one unit
# of round(u x S x 65536), v and m as the engine's own reader gives them
# (NAME.expected "vx vy" and NAME.species "type mass", one atom a line,
# beside each fixture); velhist's verdict on a LAMMPS mixture of masses 1
# and 4 in equilibrium passes with either option and fails without.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
fixtures=$SOURCE_DIR/tests/fixtures

awk '{ print $4, $3 }' "$fixtures/lammps/lj2d-mix.expected" >lj2d-mix.species
# frames.gro is argon alone, atom name AR (no element symbol: its mass is the user's).
awk '{ print "AR 39.948" }' "$fixtures/gromacs/frames.gro.expected" >gro.species

# check OUT EXPECTED SPECIES SCALE OPTIONS...: the records of OUT against the
# lines of EXPECTED that the options keep, weighted as they say.
check() {
  /usr/bin/python3 - "$@" <<'PY'
import math, struct, sys
out, expected, species, scale = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
types, weighted, reference, given = None, False, None, {}
for option in sys.argv[5:]:
    name, _, value = option.partition('=')
    if name == '--type': types = value.split(',')
    elif name == '--mass-weighted': weighted = True
    elif name == '--reference-mass': reference = float(value)
    elif name == '--masses': given = {t: float(m) for t, m in (p.rsplit(':', 1) for p in value.split(','))}
rows = [tuple(map(float, l.split()[:2])) for l in open(expected) if l.strip()]
kinds = [(t, float(m)) for t, m in (l.split() for l in open(species) if l.strip())]
assert len(rows) == len(kinds)
kept = [(v, given.get(t, m)) for v, (t, m) in zip(rows, kinds) if types is None or t in types]
m0 = reference or min(m for _, m in kept)
data = open(out, 'rb').read()
records = [struct.unpack_from('<ii', data, 8 * i) for i in range(len(data) // 8)]
assert len(records) == len(kept), '%d records, expected %d' % (len(records), len(kept))
for i, ((x, y), ((vx, vy), m)) in enumerate(zip(records, kept)):
    f = math.sqrt(m / m0) if weighted else 1
    for got, v in ((x, vx), (y, vy)):
        want = round(v * f * scale * 65536)
        assert abs(got - want) <= 1, 'record %d: %d, expected %d (v = %r, m = %r)' % (i + 1, got, want, v, m)
PY
}

# FIXTURE | OPTIONS | EXPECTED | SPECIES | a line the report must hold |
# the options as the check reads them, where not the same (a GSD typeid for
# its name)
cases=(
  "lammps/lj2d-mix.dump.zst|--mass-weighted|lammps/lj2d-mix.expected|lj2d-mix.species|velconv: --mass-weighted: u = v sqrt(m / m0) with m0 = 1 (the lightest)"
  "lammps/lj2d-mix.dump.zst|--type=2|lammps/lj2d-mix.expected|lj2d-mix.species|velconv: masses: type 2 mass 4 (the file)"
  "lammps/lj2d-mix.dump.zst|--type=1,2 --mass-weighted --reference-mass=4|lammps/lj2d-mix.expected|lj2d-mix.species|velconv: --mass-weighted: u = v sqrt(m / m0) with m0 = 4 (--reference-mass)"
  "lammps/mix2d.data|--mass-weighted --type=2|lammps/mix2d.expected|$fixtures/lammps/mix2d.species|velconv: masses: type 2 mass 4 (the file)"
  "lammps/mix2d.dump.zst|--mass-weighted --masses=1:1,2:4|lammps/mix2d.expected|$fixtures/lammps/mix2d.species|velconv: masses: type 1 mass 1 (--masses), type 2 mass 4 (--masses)"
  "lammps/mix2d.dump.zst|--type=1|lammps/mix2d.expected|$fixtures/lammps/mix2d.species|velconv: --type: only the atoms of type 1"
  "hoomd/gas.gsd|--frame=all --type=B|hoomd/gas.gsd.expected|$fixtures/hoomd/gas.gsd.species|velconv: masses: type B mass 4 (the file)"
  "hoomd/gas.gsd|--frame=all --type=1|hoomd/gas.gsd.expected|$fixtures/hoomd/gas.gsd.species|velconv: masses: type B mass 4 (the file)|--type=B"
  "hoomd/gas.gsd|--frame=all --mass-weighted|hoomd/gas.gsd.expected|$fixtures/hoomd/gas.gsd.species|velconv: masses: type A mass 1 (the file), type B mass 4 (the file)"
  "ase/gas.extxyz|--frame=all --mass-weighted|ase/gas.extxyz.expected|$fixtures/ase/gas.extxyz.species|velconv: masses: type Ar mass 39.948 (the element table), type He mass 4.002602 (the element table)"
  "ase/gas.extxyz|--frame=all --type=He --mass-weighted --masses=He:3 --reference-mass=1|ase/gas.extxyz.expected|$fixtures/ase/gas.extxyz.species|velconv: masses: type He mass 3 (--masses)"
  "gromacs/frames.gro|--frame=all --type=AR|gromacs/frames.gro.expected|gro.species|velconv: --type: only the atoms of type AR"
  "gromacs/frames.gro|--frame=all --mass-weighted --masses=AR:39.948|gromacs/frames.gro.expected|gro.species|velconv: masses: type AR mass 39.948 (--masses)"
  "numpy/species.csv|--mass-weighted|numpy/species.csv.expected|$fixtures/numpy/species.csv.species|velconv: masses: type A mass 1 (the file), type B mass 4 (the file)"
  "numpy/species.csv|--type=B|numpy/species.csv.expected|$fixtures/numpy/species.csv.species|velconv: masses: type B mass 4 (the file)"
  "ase/masses.extxyz|--mass-weighted|ase/masses.extxyz.expected|$fixtures/ase/masses.extxyz.species|velconv: masses: type Ar mass 40 (the file), type He mass 4 (the file)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r fixture options expected species report checked <<<"$row"
  read -ra args <<<"$options"
  read -ra checks <<<"${checked:-$options}"
  name=$(basename "$fixture")
  cp "$fixtures/$fixture" "$name"
  for scale in 1 auto; do
    if [[ $scale == auto ]]; then scaling=(--auto-scale); else scaling=(--scale=1); fi
    "$VELCONV" "${args[@]}" "${scaling[@]}" -o out.vel "$name" >out 2>err
    expect_code $? 0 "velconv ${args[*]} $fixture: $(cat err)"
    grep -qxF "$report" out || fail "$fixture ${args[*]}: no line '$report' in: $(cat out)"
    # The masses' warning; the short GROMACS run's components differ beyond
    # chance (equipartition's warning, tested in velconv_equipartition.sh).
    ! grep -v 'temperatures differ beyond chance' err | grep -q 'warning' ||
      fail "$fixture ${args[*]}: standard error: $(cat err)"
    s=$(sed -n "s/^velconv: scale \(\(2\|10\)^-*[0-9]* = \)*\([0-9.e+-]*\): .*/\3/p" out)
    [[ -n $s ]] || fail "$fixture: no scale line: $(cat out)"
    check out.vel "$fixtures/$expected" "$species" "$s" "${checks[@]}" || fail "$fixture ${args[*]}: records"
  done
done

# The sidecar says which atoms the records are of, and per unit of which mass.
"$VELCONV" --type=2,1 --mass-weighted -o out.vel lj2d-mix.dump.zst >/dev/null 2>&1 || fail "sidecar run"
/usr/bin/python3 - out.vel.json <<'PY' || fail "sidecar: $(cat out.vel.json)"
import json, sys
species = json.load(open(sys.argv[1]))['source']['species']
assert species == {'types': ['2', '1'], 'mass_weighted': True, 'reference_mass': 1.0,
                   'masses': [{'type': '1', 'mass': 1.0, 'from': 'the file'},
                              {'type': '2', 'mass': 4.0, 'from': 'the file'}]}, species
PY

# Several masses taken as one: a warning that says what to do; one mass, or
# the masses weighted, none.
warning() {
  echo "velconv: warning: the atoms taken have several masses ($1 to $2); velhist works per unit mass, so its verdict on them together will be wrong: give --mass-weighted, or --type=T for one species"
}
warnings=(
  "lj2d-mix.dump.zst||$(warning 1 4)"
  "mix2d.data||$(warning 1 4)"
  "gas.gsd||$(warning 1 4)"
  "gas.extxyz||$(warning 4.002602 39.948)"
  "lj2d-mix.dump.zst|--type=1|"
  "gas.gsd|--mass-weighted|"
  "mix2d.dump.zst||"
)
for row in "${warnings[@]}"; do
  IFS='|' read -r file option message <<<"$row"
  args=()
  [[ -n $option ]] && args+=("$option")
  "$VELCONV" "${args[@]}" --auto-scale -o out.vel "$file" >out 2>err
  expect_code $? 0 "velconv ${args[*]} $file"
  expect_file err "${message:+$message$'\n'}" "velconv ${args[*]} $file: standard error"
done

# velhist's verdict on the mixture in equilibrium.
verdicts=(
  "|False"
  "--mass-weighted|True"
  "--type=1|True"
  "--type=2|True"
)
for row in "${verdicts[@]}"; do
  IFS='|' read -r option verdict <<<"$row"
  args=()
  [[ -n $option ]] && args+=("$option")
  "$VELCONV" "${args[@]}" --auto-scale -o mix.vel lj2d-mix.dump.zst >/dev/null 2>&1 || fail "velconv ${args[*]}"
  printf 'mix.vel\n\n' | timeout 60 "$VELHIST" --display=none --json=mix.json VGAHI >/dev/null 2>err
  expect_code $? 0 "velhist on velconv ${args[*]}: $(cat err)"
  got=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["equilibrium"])' mix.json)
  [[ $got == "$verdict" ]] || fail "velconv ${args[*]}: equilibrium $got, expected $verdict"
done

# Faults: what the input cannot tell, and bad values.
cp "$fixtures/numpy/one.npz" "$fixtures/ase/novel.extxyz" "$fixtures/gromacs/frames.gro" .
# An atom name that reads as two elements (a carbon alpha or calcium) gives no mass.
sed -E 's/^(.{10})   AR/\1   CA/' frames.gro >calcium.gro
faults=(
  "one.npz|--type=1|2|velconv: one.npz: the input gives no atom types or masses, which --type and --mass-weighted need"
  "mix2d.dump.zst|--mass-weighted|2|velconv: mix2d.dump.zst:10: no mass for type 1 (give it with --masses=1:M)"
  "mix2d.dump.zst|--mass-weighted --masses=1:1|2|velconv: mix2d.dump.zst:14: no mass for type 2 (give it with --masses=2:M)"
  "calcium.gro|--mass-weighted|2|velconv: calcium.gro:3: no mass for type CA (give it with --masses=CA:M)"
  "frames.gro|--frame=first --type=OW,HW1|5|velconv: no atom of type OW, HW1 in the frames taken (their types: AR)"
  "mix2d.dump.zst|--reference-mass=1|2|velconv: --reference-mass without --mass-weighted (try --help)"
  "mix2d.dump.zst|--masses=1|2|velconv: bad value in --masses=1 (try --help)"
  "mix2d.dump.zst|--masses=1:0|2|velconv: bad value in --masses=1:0 (try --help)"
  "mix2d.dump.zst|--type=1,,2|2|velconv: bad value in --type=1,,2 (try --help)"
  "mix2d.dump.zst|--type=|2|velconv: bad value in --type= (try --help)"
  "mix2d.dump.zst|--mass-weighted --reference-mass=-1|2|velconv: bad value in --reference-mass=-1 (try --help)"
  "novel.extxyz||5|velconv: novel.extxyz:2: a frame without velocities (no vel, velo or momenta in Properties): write them with the atoms, as ase.io.write does after atoms.set_velocities(v) (momenta) or with a vel array (atoms.new_array('vel', v))"
)
for row in "${faults[@]}"; do
  IFS='|' read -r file options code message <<<"$row"
  read -ra args <<<"$options"
  "$VELCONV" "${args[@]}" -o bad.vel "$file" >out 2>err
  expect_code $? "$code" "velconv ${args[*]} $file"
  expect_file err "$message"$'\n' "velconv ${args[*]} $file: standard error"
  [[ ! -e bad.vel ]] || fail "$file ${args[*]}: an output was left behind"
done
