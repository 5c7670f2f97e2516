# Damaged engine files: each binary fixture, and the text ones, cut at many
# lengths and with bytes overwritten at seeded places. velconv must end as
# its exit codes say (written, or a named fault with its code) and never by a
# signal or a hang; a run under AddressSanitizer (VELCONV=build-san/velconv)
# also finds reads out of bounds. The damage is the same on every run.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
fixtures=$SOURCE_DIR/tests/fixtures

/usr/bin/python3 - "$fixtures" <<'PY' || fail "could not make the damaged files"
import os, random, sys
fixtures = sys.argv[1]
rng = random.Random(20)
names = ['gromacs/md.trr', 'gromacs/md_d.trr', 'gromacs/frames.gro', 'hoomd/gas.gsd', 'numpy/two.npz',
         'numpy/one.npz', 'numpy/piped.npz', 'numpy/pipedz.npz', 'lammps/mix2d.data', 'lammps/mix2d.dump.zst']
count = 0
for name in names:
    data = open(os.path.join(fixtures, name), 'rb').read()
    base = os.path.basename(name)
    cuts = sorted(set([1, 4, 8, 16, 100, 256, 300, len(data) - 1] + [rng.randrange(1, len(data)) for _ in range(12)]))
    for cut in cuts:
        open('cut%d.%s' % (cut, base), 'wb').write(data[:cut])
        count += 1
    for i in range(30):
        damaged = bytearray(data)
        for _ in range(rng.choice([1, 1, 2, 8])):
            at = rng.randrange(len(damaged))
            damaged[at] = rng.choice([0, 0xff, 0x7f, 0x80, rng.randrange(256)])
        open('flip%d.%s' % (i, base), 'wb').write(bytes(damaged))
        count += 1
print('%d damaged files' % count)
PY

bad=0
for file in cut* flip*; do
  timeout 20 "$VELCONV" --frame=all -o out.vel "$file" >/dev/null 2>err
  code=$?
  case $code in
    0 | 3 | 4 | 5 | 6 | 7 | 8) ;;
    *) echo "FAIL: $file: exit code $code: $(head -c 400 err)" >&2; bad=$((bad + 1)) ;;
  esac
  # A fault is one line on standard error, and leaves no output.
  if [[ $code != 0 ]]; then
    [[ $(wc -l <err) == 1 ]] || { echo "FAIL: $file: exit $code with: $(head -c 400 err)" >&2; bad=$((bad + 1)); }
    [[ ! -e out.vel ]] || { echo "FAIL: $file: exit $code left an output" >&2; bad=$((bad + 1)); }
  fi
  rm -f out.vel
done
((bad == 0)) || fail "$bad damaged files ended badly"
