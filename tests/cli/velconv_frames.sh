# A dump's small frames are parsed many at once, found by a look ahead in the
# input's buffer that guesses where each frame's atom lines are; the reader
# takes a frame so parsed only where it reaches it. Held to the reference of
# every frame read alone (VELCONV_FRAMES_ALONE): the same records, sidecar,
# messages and exit codes from velconv (--frame=all, last, 2) and the same
# table, summary and JSON from velrelax, on dumps made to break the guess
# (frames cut short or too long, columns that change, counts that lie,
# sections between frames, faults in a later frame, CRLF, no last line end,
# two inputs) and on damaged copies of a trajectory; on one core as on eight
# threads with parts and batches of a few lines (VELCONV_STRESS).
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
VELRELAX=${VELRELAX:-$BUILD_DIR/velrelax}
# The first core this test may run on, for the runs on one.
core=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')

mkdir dumps
/usr/bin/python3 - dumps <<'PY' || fail "the dumps"
import os, random, sys
out = sys.argv[1]
rng = random.Random(36)

def frame(step, rows, columns='id type vx vy', count=None, before=''):
    text = before + 'ITEM: TIMESTEP\n%s\nITEM: NUMBER OF ATOMS\n%d\n' % (step, len(rows) if count is None else count)
    text += 'ITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n-0.5 0.5\nITEM: ATOMS %s\n' % columns
    return text + ''.join(r + '\n' for r in rows)

def atoms(n, z=False):
    return ['%d 1 %.17g %.17g%s' % (i + 1, rng.gauss(0, 1), rng.gauss(0, 1), ' %.3g' % rng.gauss(0, 1) if z else '')
            for i in range(n)]

def write(name, text):
    with open(os.path.join(out, name), 'w', newline='') as f:
        f.write(text)

plain = [frame(100 * k, atoms(3 + k % 4)) for k in range(12)]
write('plain.dump', ''.join(plain))
bad = [frame(100 * k, atoms(4)) for k in range(8)]
bad[4] = bad[4].replace(bad[4].splitlines()[-2], '2 1 0.5 nope')
write('not-number.dump', ''.join(bad))
short = [frame(100 * k, atoms(4)) for k in range(8)]
short[5] = short[5].replace(short[5].splitlines()[-1], '4 1 0.5')
write('short-line.dump', ''.join(short))
# NUMBER OF ATOMS says more than there are: the next frame's ITEM line ends it.
write('count-more.dump', ''.join(frame(k, atoms(3), count=4 if k == 3 else None) for k in range(7)))
write('count-fewer.dump', ''.join(frame(k, atoms(3), count=2 if k == 3 else None) for k in range(7)))
write('columns-change.dump', ''.join(frame(k, atoms(3), columns='id type vy vx' if k in (3, 4) else 'id type vx vy')
                                     for k in range(8)))
write('counts-vary.dump', ''.join(frame(k, atoms(n)) for k, n in enumerate([3, 5, 1, 0, 4, 2, 0, 6])))
write('sections.dump', ''.join(frame(k, atoms(3), before='ITEM: UNITS\nlj\nITEM: TIME\n%g\n' % (0.005 * k))
                               for k in range(6)))
write('crlf.dump', ''.join(plain).replace('\n', '\r\n'))
write('no-last-end.dump', ''.join(plain)[:-1])
write('third.dump', ''.join(frame(k, atoms(3, z=k == 4), columns='id type vx vy vz' if k == 4 else 'id type vx vy')
                            for k in range(7)))
write('nan.dump', ''.join(frame(k, atoms(3) if k != 5 else ['1 1 0 0', '2 1 nan 1', '3 1 0 0']) for k in range(7)))
write('large.dump', ''.join(frame(k, atoms(3) if k != 2 else ['1 1 0 0', '2 1 1e6 1', '3 1 0 0']) for k in range(7)))
write('blank-between.dump', ''.join(f + '\n' for f in plain[:6]))
write('blank-inside.dump', ''.join(plain[:3]) + plain[3].replace('ITEM: ATOMS id type vx vy\n', 'ITEM: ATOMS id type vx vy\n\n', 1))
write('timestep-text.dump', ''.join(frame('1,5' if k == 2 else k, atoms(3)) for k in range(5)))
write('garbage-header.dump', ''.join(plain[:4]) + 'ITEM: TIMESTEP\n9\nITEM: NUMBER OF ATOMS\nmany\n' + ''.join(plain[4:]))
# Frames of more lines than a batch holds under VELCONV_STRESS (64), between small ones.
write('mixed-sizes.dump', ''.join(frame(k, atoms(n)) for k, n in enumerate([5, 70, 3, 3, 200, 2, 64, 65, 1])))
# Damaged copies of a trajectory: a line dropped, doubled, or a field changed.
base = ''.join(frame(100 * k, atoms(rng.randint(1, 40))) for k in range(30)).splitlines(True)
for d in range(24):
    lines = list(base)
    for _ in range(rng.randint(1, 2)):
        i = rng.randrange(len(lines))
        kind = rng.randrange(4)
        if kind == 0: del lines[i]
        elif kind == 1: lines.insert(i, lines[i])
        elif kind == 2: lines[i] = lines[i].replace('1', '7', 1)
        else: lines[i] = lines[i].rstrip('\n') + ' x\n'
    write('damaged-%02d.dump' % d, ''.join(lines))
PY

# runs MODE DUMP...: every command on the inputs, each in a folder of its own
# under MODE, so that the messages name the same files.
runs() {
  local mode=$1 tag
  shift
  local prefix=()
  case $mode in
    alone) prefix=(env VELCONV_FRAMES_ALONE=1) ;;
    ahead) prefix=(env VELCONV_STAGES=1) ;;
    one) prefix=(taskset -c "$core") ;;
    stress) prefix=(env VELCONV_STRESS=1) ;;
  esac
  tag=$(basename "$1")
  (($# > 1)) && tag=two-$tag
  mkdir -p "$mode/$tag"
  (
    cd "$mode/$tag" || exit 1
    for frames in all last 2; do
      timeout 60 "${prefix[@]}" "$VELCONV" --frame=$frames -o out-$frames.vel "$@" >velconv-$frames.out 2>velconv-$frames.err
      echo "exit $?" >>velconv-$frames.err
    done
    timeout 60 "${prefix[@]}" "$VELRELAX" --json=relax.json --summary=summary.csv "$@" >relax.csv 2>relax.err
    echo "exit $?" >>relax.err
  )
}

for dump in "$WORK"/dumps/*.dump; do
  for mode in alone ahead one stress; do runs $mode "$dump"; done
  tag=$(basename "$dump")
  # The stage line is the hook's alone; it counts the frames taken as parsed ahead.
  for err in ahead/$tag/velconv-*.err; do
    sed -n 's/.*; \([0-9]*\) frames parsed ahead$/\1/p' "$err" >"${err%.err}.ahead"
    sed -i '/^velconv: stages (ms):/d' "$err"
  done
  for mode in ahead one stress; do
    diff -r -x '*.ahead' alone/$tag $mode/$tag >diff.out || fail "$tag: $mode differs from every frame read alone: $(head -n 20 diff.out)"
  done
done
# Two inputs: each begins its offsets at 0, where the frames parsed ahead of the other are no longer of use.
for mode in alone ahead one stress; do runs $mode "$WORK/dumps/plain.dump" "$WORK/dumps/counts-vary.dump"; done
sed -i '/^velconv: stages (ms):/d' ahead/two-plain.dump/velconv-*.err
for mode in ahead one stress; do
  diff -r -x '*.ahead' alone/two-plain.dump $mode/two-plain.dump >diff.out || fail "two inputs: $mode differs: $(head -n 20 diff.out)"
done

# The fast path did run: every frame of the plain dump was taken as parsed
# ahead, and those of the first batch of the damaged one (from the first frame to the fault).
expect_file ahead/plain.dump/velconv-all.ahead $'12\n' "frames of the plain dump parsed ahead"
expect_file ahead/mixed-sizes.dump/velconv-all.ahead $'9\n' "frames of the dump of mixed sizes parsed ahead"
# And the reference is what it should be where the guess is broken.
grep -qx "velconv: $WORK/dumps/not-number.dump:64: vy is not a number: \"nope\"" alone/not-number.dump/velconv-all.err ||
  fail "not a number: $(cat alone/not-number.dump/velconv-all.err)"
grep -qx "velconv: $WORK/dumps/count-more.dump:49: the frame ends after 3 of 4 atoms" alone/count-more.dump/velconv-all.err ||
  fail "count more: $(cat alone/count-more.dump/velconv-all.err)"
expect_file alone/not-number.dump/relax.csv '' "velrelax on a dump with a fault in frame 5: standard output"
exit 0
