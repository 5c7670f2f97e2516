# The readers on files the engines and their libraries write as users have
# them (tests/fixtures/readers, each made by the program named in make.py or
# styles.in), on such files with one field damaged, and on files with
# control bytes where names and titles go: each a row of file, options, exit
# code, a line the messages must hold, and the records written (- for none).
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
VELRELAX=${VELRELAX:-$BUILD_DIR/velrelax}
fixtures=$SOURCE_DIR/tests/fixtures
here=.
cp "$fixtures"/readers/* "$fixtures/numpy/semicolon.csv" "$fixtures/lammps/lj2d-mix.dump.zst" .

# Files with control bytes in the places that reach the terminal, made from
# the engines' own files: a data file's title and type labels, a .gro title,
# a dump's ITEM: UNITS and ITEM: TIME.
/usr/bin/python3 - "$fixtures" <<'PY' || fail "could not make the files with control bytes"
import subprocess, sys
fixtures = sys.argv[1]
esc = '\x1b[2J\x07'
data = open(fixtures + '/lammps/mix2d.data').read()
open('title.data', 'w').write(data.replace('timestep = 200', 'timestep = 200' + esc, 1))
line = open(fixtures + '/readers/line.data').read().split('\n')
at = line.index('Atoms # line') + 2
for i in range(at, at + 16):
    fields = line[i].split(' ')
    fields[2] = 'T' + esc + fields[2]
    line[i] = ' '.join(fields)
open('labels.data', 'w').write('\n'.join(line).replace('2 atom types', '32 atom types'))
gro = open(fixtures + '/gromacs/frames.gro').read()
open('title.gro', 'w').write(gro.replace('step=', 'step=' + esc).replace('t=', 't=' + esc))
dump = subprocess.run(['zstd', '-dc', fixtures + '/lammps/mix2d.dump.zst'], capture_output=True, check=True).stdout.decode()
open('units.dump', 'w').write('ITEM: UNITS\nlj' + esc + '\nITEM: TIME\n0.5' + esc + '\n' + dump)
PY
cp "$fixtures/lammps/mix2d.dump.zst" late.dump.zst

# FILE|OPTIONS|CODE|a line of the messages (fixed text)|RECORDS
cases=(
  # particles/types in frame 0 only, N growing: every frame's P particles.
  "grown-types.gsd|--type=P --frame=all|0|type P (mass 1): 500 particles|1000"
  # Data files whose type is not the second column.
  "full.data|--type=2|0|velconv: full.data: type 1: 6 atoms, type 2: 4 atoms|4"
  "full.data|--mass-weighted --masses=1:39.948,2:4.0026|0|velconv: masses: type 1 mass 39.948 (--masses), type 2 mass 4.0026 (--masses)|10"
  "line.data|--type=2|0|velconv: line.data: timestep 0; type 1: 12 atoms, type 2: 4 atoms|4"
  "template.data|--type=2|0|type 1 (mass 1): 23 atoms, type 2 (mass 1): 4 atoms|4"
  # Archives as zipfile and numpy write them.
  "stream.npz|--columns=vel|0|velconv: 50 records written to out.vel|50"
  "fortran.npz||0|velconv: 40 records written to out.vel|40"
  # numpy.savez into a pipe: arrays of other shapes, and an empty one, passed over.
  "savez-stream.npz||0|velconv: 30 records written to out.vel|30"
  "mix2d.dump.pzst||0|velconv: mix2d.dump.pzst: frame 1 of 1 (timestep 200)|200"
  # Damaged: refused, by name, never read past or run forever.
  "zip64-short.npz||4|the member vel.npy has an extra field longer than its header gives room for|-"
  "step-byte.gsd||4|configuration/step is not one uint64|-"
  "step-word.gsd||4|configuration/step is not one uint64|-"
  "far-frame.gsd|--frame=all|4|the index names frame 1000000000001 with 3 chunks in all|-"
  "typeid-negative.gsd||4|particles/typeid is not N uint32|-"
  # Files velconv does not read, and options it does not take.
  "gas.traj||5|velconv: gas.traj: an ASE trajectory (.traj), which velconv does not read|-"
  "semicolon.csv|--columns=vx,vx|2|velconv: --columns=vx,vx: one column for both vx and vy (try --help)|-"
  "semicolon.csv|--columns=2,02|2|velconv: --columns=2,02: one column for both vx and vy (try --help)|-"
  # Inputs given against the order of their timesteps get a word.
  "lj2d-mix.dump.zst late.dump.zst|--frame=all|0|velconv: late.dump.zst: its first timestep 200 is before|-"
)
for row in "${cases[@]}"; do
  IFS='|' read -r files options want line records <<<"$row"
  rm -f out.vel out.vel.json
  # shellcheck disable=SC2086
  timeout 60 "$VELCONV" $options -o out.vel $files >out 2>err
  code=$?
  [[ $code == "$want" ]] || fail "$files $options: exit code $code, expected $want: $(cat out err | head -c 600)"
  grep -qF -- "$line" out err || fail "$files $options: no line [$line] in: $(cat out err | head -c 600)"
  if [[ $records != - ]]; then
    size=$(stat -c %s out.vel)
    [[ $size == $((8 * records)) ]] || fail "$files $options: $((size / 8)) records, expected $records"
  fi
  echo "ok: $(basename "${files%% *}") $options -> $code"
done

# The values too, where the order of the data is the point: an archive's
# second member, and a Fortran-ordered array's columns.
for name in stream fortran; do
  "$VELCONV" --columns=vel -o out.vel "$name.npz" >out 2>err || fail "$name.npz: $(cat err)"
  /usr/bin/python3 - out.vel "$name.npz.expected" <<'PY' || fail "$name.npz: the records are not numpy's values"
import struct, sys
data = open(sys.argv[1], 'rb').read()
rows = [tuple(map(float, l.split())) for l in open(sys.argv[2]) if l.strip()]
assert len(data) == 8 * len(rows), (len(data), len(rows))
for i, (vx, vy) in enumerate(rows):
    x, y = struct.unpack_from('<ii', data, 8 * i)
    assert abs(x - round(vx * 65536)) <= 1 and abs(y - round(vy * 65536)) <= 1, (i, x, y, vx, vy)
PY
  echo "ok: $name.npz values"
done

# Control bytes from the files never reach the terminal, nor the sidecar.
for file in title.data labels.data title.gro units.dump; do
  rm -f out.vel out.vel.json
  "$VELCONV" --frame=all -o out.vel "$file" >out 2>err
  code=$?
  [[ $code == 0 ]] || fail "$file: exit code $code: $(cat err)"
  if grep -q $'\x1b\|\x07' out err out.vel.json; then fail "$file: a control byte in the messages or sidecar: $(cat -v out err)"; fi
  grep -qF '\033' out err || fail "$file: the control byte is not shown escaped: $(cat out err)"
  echo "ok: $file shows its control bytes escaped"
done

# Memory stays that of the data read, not of a count the file gives:
# 2 million empty type names in a 2 MB file (it took 124 MB), and a data file
# of 300,000 atoms written by LAMMPS (a map per atom took ~40 MB there).
cat >big.in <<'IN'
atom_style atomic
lattice sc 0.8
region box block 0 67 0 67 0 67
create_box 2 box
create_atoms 1 box
set type 1 type/fraction 2 0.3 32
mass * 1.0
velocity all create 1.5 32
write_data big.data
IN
lmp -log none -screen none -in big.in >/dev/null || fail "LAMMPS could not write the large data file"
/usr/bin/python3 - <<'PY' || fail "could not write types-many.gsd"
import numpy, gsd.fl
with gsd.fl.open('types-many.gsd', 'wb', application='velconv_readers.sh', schema='hoomd', schema_version=[1, 4]) as f:
    f.write_chunk('configuration/step', numpy.array([0], dtype=numpy.uint64))
    f.write_chunk('particles/N', numpy.array([10], dtype=numpy.uint32))
    f.write_chunk('particles/types', numpy.zeros((2000000, 1), dtype=numpy.int8))
    f.write_chunk('particles/velocity', numpy.ones((10, 3), dtype=numpy.float32))
    f.end_frame()
PY
# AddressSanitizer's shadow and quarantine are memory of their own: there the
# files are read, and their memory is not measured.
asan=false
ldd "$VELCONV" 2>/dev/null | grep -q libasan && asan=true
for row in "types-many.gsd|48000" "big.data|48000"; do
  IFS='|' read -r file most <<<"$row"
  /usr/bin/time -f '%M' -o rss "$VELCONV" -o out.vel "$file" >out 2>err || fail "$file: $(cat err)"
  rss=$(tail -n 1 rss)
  if $asan; then
    echo "SKIP: $(basename "$file")'s peak memory (the binary is built with AddressSanitizer)"
    continue
  fi
  ((rss < most)) || fail "$file: $rss KB at most in memory, expected below $most KB"
  echo "ok: $(basename "$file") in $rss KB"
done

# GROMACS files name their velocity unit in the sidecar.
for file in gromacs/md.trr gromacs/frames.gro; do
  rm -f out.vel.json
  "$VELCONV" --scale=1 -o out.vel "$fixtures/$file" >out 2>err || fail "$file: $(cat err)"
  /usr/bin/python3 -c 'import json, sys; j = json.load(open("out.vel.json")); assert (j["unit_system"], j["velocity_unit"]) == ("gromacs", "nm/ps"), j' ||
    fail "$file: the sidecar names no nm/ps: $(cat out.vel.json)"
  echo "ok: $file: velocity_unit nm/ps"
done

# velrelax's standard output is its table alone, with the engines'
# timesteps and times, for every format whose reader reports.
for row in "gromacs/md.trr|0,20,40|0,0.04,0.08" "gromacs/frames.gro|0,20,40|0.00000,0.04000,0.08000" \
           "hoomd/gas.gsd|0,1000,2000|" "lammps/mix2d.data|200|"; do
  IFS='|' read -r file steps times <<<"$row"
  "$VELRELAX" --scale=1 "$fixtures/$file" >out 2>err
  code=$?
  [[ $code == 0 || $code == 1 ]] || fail "velrelax $file: exit code $code: $(cat err)"
  /usr/bin/python3 - out "$steps" "$times" <<'PY' || fail "velrelax $file: not its table: $(head -c 600 out)"
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
assert rows[0][:3] == ['frame', 'timestep', 'time'], rows[0]
for row in rows[1:]:
    assert len(row) == len(rows[0]), row
    for value in row[3:8]:
        float(value)
assert ','.join(r[1] for r in rows[1:]) == sys.argv[2], [r[1] for r in rows[1:]]
if sys.argv[3]:
    assert ','.join(r[2] for r in rows[1:]) == sys.argv[3], [r[2] for r in rows[1:]]
PY
  echo "ok: velrelax $file"
done
