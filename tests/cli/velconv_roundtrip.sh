# velgen -> each format -> velconv gives back the same bytes. The formats are
# written here by numpy and Python's own text and gzip code from the velocity
# file's integers, each component k / 65536 (exact in a double) in the
# shortest decimal that reads back as that double.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
: "${VELCONV:=$BUILD_DIR/velconv}"
"$BUILD_DIR/velgen" --particles=3000 --packing=0.2 --collisions=5 --seed=7 -o gas.vel >/dev/null 2>&1 ||
  fail "velgen"

/usr/bin/python3 - gas.vel <<'PY' || fail "writing the formats"
import gzip, sys
import numpy as np
raw = np.fromfile(sys.argv[1], dtype='<i4').reshape(-1, 2)
v = raw / 65536.0
n = len(v)
vz = np.zeros(n)
# LAMMPS dump, two frames (the first a decoy) and columns in their own order.
with open('gas.dump', 'w') as f:
    for step, scale in ((0, 0.5), (1000, 1.0)):
        f.write(f'ITEM: TIMESTEP\n{step}\nITEM: NUMBER OF ATOMS\n{n}\n')
        f.write('ITEM: BOX BOUNDS pp pp pp\n0 100\n0 100\n-0.5 0.5\n')
        f.write('ITEM: ATOMS id type vy x y vx vz\n')
        for i, (a, b) in enumerate(v * scale):
            f.write(f'{i + 1} 1 {b!r} {i % 97}.5 {i % 89}.25 {a!r} 0\n')
with open('gas.dump', 'rb') as f, gzip.open('gas.dump.gz', 'wb') as g:
    g.write(f.read())
with open('gas.xyz', 'w') as f:
    f.write(f'{n}\nLattice="100 0 0 0 100 0 0 0 1" Properties=species:S:1:pos:R:3:vel:R:3 pbc="T T F"\n')
    for a, b in v:
        f.write(f'Ar 1.0 2.0 0.0 {a!r} {b!r} 0.0\n')
with open('gas.csv', 'w') as f:
    f.write('id,vx,vy\n')
    for i, (a, b) in enumerate(v):
        f.write(f'{i},{a!r},{b!r}\n')
with open('gas.tsv', 'w') as f:
    f.write('vy\tvx\n')
    for a, b in v:
        f.write(f'{b!r}\t{a!r}\n')
np.save('gas.npy', v)
np.save('gas3.npy', np.column_stack([v, vz]))
PY

# zstd's own program, and gzip members of a few hundred lines each.
zstd -q -o gas.dump.zst gas.dump
split -l 700 gas.dump part.
for part in part.*; do gzip -nc "$part"; done >gas.members.gz

for input in gas.dump gas.dump.gz gas.dump.zst gas.members.gz gas.xyz gas.csv gas.tsv gas.npy gas3.npy; do
  rm -f back.vel
  "$VELCONV" -o back.vel "$input" >out 2>err
  expect_code $? 0 "velconv $input"
  expect_file err '' "velconv $input: standard error"
  cmp gas.vel back.vel || fail "$input: the bytes differ from velgen's"
done
grep -q '^velconv: 3000 records written to back.vel$' out || fail "records line: $(cat out)"

# The same on eight threads a block whatever the cores, in parts of a few
# lines, and compressed inputs inflated ahead in pieces of 61 bytes in a ring
# of two: many handoffs in little time. timeout is the watchdog: a lost join
# or wake-up fails the test instead of hanging it.
for input in gas.dump gas.dump.gz gas.dump.zst gas.members.gz gas.xyz gas.csv gas.tsv; do
  for round in 1 2 3; do
    rm -f back.vel
    VELCONV_STRESS=1 timeout 60 "$VELCONV" -o back.vel "$input" >out 2>err
    expect_code $? 0 "velconv $input on eight threads, round $round"
    cmp gas.vel back.vel || fail "$input on eight threads: the bytes differ from velgen's"
  done
done
# Of two faults in different parts, the first in the file is the one named.
awk 'NR == 1500 { $0 = "1499,1.0,x" } NR == 2600 { $0 = "2599,1" } { print }' gas.csv >faults.csv
VELCONV_STRESS=1 timeout 60 "$VELCONV" -o back.vel faults.csv >out 2>err
expect_code $? 4 "two faults on eight threads"
expect_file err $'velconv: faults.csv:1500: vy is not a number: "x"\n' "two faults on eight threads: the first"

# The spool of --frame=last and --auto-scale, with its memory part held to
# 1000 entries so that it goes to its file, is cut back there and read back.
for options in "" "--auto-scale --frame=2" "--frame=all"; do
  rm -f back.vel
  VELCONV_SPOOL_ENTRIES=1000 "$VELCONV" $options -o back.vel gas.dump >out 2>err
  expect_code $? 0 "velconv $options, spool in its file"
  if [[ $options == --frame=all ]]; then
    # The decoy frame (half the speeds) first, then the real one.
    [[ $(stat -c %s back.vel) == $((2 * 3000 * 8)) ]] || fail "--frame=all: $(stat -c %s back.vel) bytes"
    tail -c $((3000 * 8)) back.vel | cmp gas.vel - || fail "--frame=all: the second frame differs"
  elif [[ $options == --auto-scale* ]]; then
    exponent=$(sed -n 's/^velconv: scale 10^\(-*[0-9]*\) .*/\1/p' out)
    /usr/bin/python3 - gas.vel back.vel "$exponent" <<'PY' || fail "--auto-scale: not velgen's values times 10^$exponent"
import sys
import numpy as np
a = np.fromfile(sys.argv[1], dtype='<i4').astype(np.int64)
b = np.fromfile(sys.argv[2], dtype='<i4').astype(np.int64)
k = int(sys.argv[3])
# The values are whole multiples of 1 / 65536, so a scale of 10^k, k >= 0,
# needs no rounding; it is the largest power of ten at which the axis, 5 Vrms S,
# ends below 1000.
assert k >= 0 and np.array_equal(a * 10 ** k, b), (k, a[:3], b[:3])
vrms = np.sqrt((a.astype(np.float64) ** 2).sum() / 65536 ** 2 / len(a))
assert 5 * vrms * 10 ** k < 1000 <= 5 * vrms * 10 ** (k + 1), (k, vrms)
PY
  else
    cmp gas.vel back.vel || fail "--frame=last through the spool file: the bytes differ"
  fi
done
echo "round trip: 7 inputs give velgen's bytes"
