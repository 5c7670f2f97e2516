# velrelax's picture as a referee reads it, from its SVG: its markers, the
# equilibration point, the units and the size, and a legend and texts that
# cover nothing (the rows of velrelax.sh are the table's and the summary's).
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELRELAX=${VELRELAX:-$BUILD_DIR/velrelax}
dump=$SOURCE_DIR/samples/lj2d-frames.dump.gz
# The picture as a referee reads it, from its SVG: filled markers for the
# frames in equilibrium and open ones (white inside) for the others, the
# equilibration point's line and timestep, kT/m₀ in the unit squared; time
# on the x axis where every frame has one; past 300 frames no markers.
cat >picture.py <<'PY'
import sys
import xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
filled_want, open_want = int(sys.argv[2]), int(sys.argv[3])
texts = [t.text or '' for t in root.iter(ns + 'text')]
for want in sys.argv[4:]:
    if want not in texts:
        sys.exit('%s: no text %r among %s' % (sys.argv[1], want, texts))
circles = list(root.iter(ns + 'circle'))
rings = [c for c in circles if c.get('fill') == '#ffffff' and c.get('stroke')]
filled = [c for c in circles if c.get('fill') != '#ffffff']
# The legend has one of each kind where there are markers; the temperature
# panel a filled one a frame.
if (len(filled), len(rings)) != (filled_want, open_want):
    sys.exit('%s: %d filled and %d open markers, not %d and %d' % (sys.argv[1], len(filled), len(rings), filled_want, open_want))
print('%s: %d filled, %d open' % (sys.argv[1], len(filled), len(rings)))
PY
"$VELRELAX" --png=relax.svg --units=lj "$dump" >/dev/null 2>err
expect_code $? 0 "velrelax --png=relax.svg --units=lj"
# 19 frames in, 1 out; 20 temperatures; a marker of each kind in the legend.
/usr/bin/python3 picture.py relax.svg $((19 + 20 + 1)) $((1 + 1)) 'equilibrated from timestep 1000' \
  'kT/m₀ (σ²/τ²)' 'timestep' 'not in equilibrium' || fail "the picture's markers and texts"
"$VELRELAX" --png=sized.svg --figure-size=12x8 --log-ks "$dump" >/dev/null 2>err
expect_code $? 0 "velrelax --figure-size=12x8 --log-ks"
grep -q 'width="12cm" height="8cm"' sized.svg || fail "--figure-size=12x8: $(head -c 300 sized.svg)"
/usr/bin/python3 picture.py sized.svg 40 2 '10⁻²' '10⁻¹' '(velocity unit squared)' || fail "the log KS axis"
for bad in --figure-size=12 --figure-size=0x5 --units=parsec; do
  "$VELRELAX" --png=bad.svg "$bad" "$dump" >out 2>err
  expect_code $? 2 "velrelax $bad"
done
# 400 frames of a metal-units dump with its times: a line, the time in ps.
/usr/bin/python3 - <<'PY' >long.dump
import random
random.seed(7)
for frame in range(400):
    print('ITEM: UNITS\nmetal\nITEM: TIME\n%g\nITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n50' % (frame * 0.5, frame * 100))
    print('ITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n-1 1\nITEM: ATOMS id vx vy')
    # The first ten frames far from equilibrium: every speed alike.
    for atom in range(50):
        if frame < 10:
            print(atom + 1, 3.0 if atom % 2 else -3.0, 0.0)
        else:
            print(atom + 1, random.gauss(0, 3), random.gauss(0, 3))
PY
"$VELRELAX" --scale=100 --png=long.svg long.dump >/dev/null 2>err
expect_code $? 0 "velrelax on 400 frames"
/usr/bin/python3 picture.py long.svg 0 0 'time (ps)' 'kT/m₀ (Å²/ps²)' || fail "the picture of 400 frames"
grep -q '>equilibrated from timestep [0-9]* (time [0-9.]* ps)<' long.svg || fail "400 frames: no equilibration point"
echo "ok: the picture's markers, equilibration point, units and size"

# The legend and the equilibration point's text cover nothing: no marker, no
# line (the data, the critical line, the equilibration line, a tick, a
# frame's edge) and no other text, and each other neither, wherever the data
# leave room or none: a relaxed run whose distances reach the critical line
# and whose equilibration starts mid-run (argon), runs in equilibrium from
# their first frame (lj2d-long, 1200 frames; metal2d, 2), the README's
# sample, the 400 frames above, and two runs end to end (where the text
# finds no room beside its line and joins the legend). Boxes from the SVG: a text's ink from its
# anchor, its size and the font's own advance widths.
cat >clear.py <<'PY'
import re, struct, subprocess, sys
import xml.etree.ElementTree as ET

# The advance widths of the font the figure names, from its own tables
# (cmap format 4, hmtx): texts' extents as the SVG gives only their anchors.
def font_widths(path):
    data = open(path, 'rb').read()
    tables = {}
    for i in range(struct.unpack('>H', data[4:6])[0]):
        tag, _, offset, _ = struct.unpack('>4sIII', data[12 + 16 * i:28 + 16 * i])
        tables[tag] = offset
    units = struct.unpack('>H', data[tables[b'head'] + 18:tables[b'head'] + 20])[0]
    metrics = struct.unpack('>H', data[tables[b'hhea'] + 34:tables[b'hhea'] + 36])[0]
    advance = [struct.unpack('>H', data[tables[b'hmtx'] + 4 * i:tables[b'hmtx'] + 4 * i + 2])[0] for i in range(metrics)]
    cmap, glyph = tables[b'cmap'], {}
    for i in range(struct.unpack('>H', data[cmap + 2:cmap + 4])[0]):
        platform, encoding, offset = struct.unpack('>HHI', data[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        at = cmap + offset
        if (platform, encoding) != (3, 1) or struct.unpack('>H', data[at:at + 2])[0] != 4:
            continue
        n2 = struct.unpack('>H', data[at + 6:at + 8])[0]
        n = n2 // 2
        ends = struct.unpack('>%dH' % n, data[at + 14:at + 14 + n2])
        starts = struct.unpack('>%dH' % n, data[at + 16 + n2:at + 16 + 2 * n2])
        deltas = struct.unpack('>%dh' % n, data[at + 16 + 2 * n2:at + 16 + 3 * n2])
        ranges = at + 16 + 3 * n2
        shifts = struct.unpack('>%dH' % n, data[ranges:ranges + n2])
        for k in range(n):
            for c in range(starts[k], min(ends[k], 0xFFFE) + 1):
                if shifts[k] == 0:
                    glyph[c] = (c + deltas[k]) & 0xFFFF
                else:
                    a = ranges + 2 * k + shifts[k] + 2 * (c - starts[k])
                    g = struct.unpack('>H', data[a:a + 2])[0]
                    glyph[c] = (g + deltas[k]) & 0xFFFF if g else 0
    return lambda text, size: sum(advance[min(glyph.get(ord(ch), 0), metrics - 1)] for ch in text) * size / units

font = subprocess.run(['fc-match', '-f', '%{file}', 'DejaVu Sans'], capture_output=True, text=True).stdout
if 'DejaVuSans' not in font:
    sys.exit('no DejaVu Sans to measure the texts with (fc-match: %r)' % font)
width = font_widths(font)
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
view = [float(v) for v in root.get('viewBox').split()]
legend_texts = set(sys.argv[2:])

def f(e, name): return float(e.get(name))

# Every element as what it covers: texts as their ink's box (from the
# baseline 0.8 of the size up and 0.25 down), paths as segments, circles,
# and the frames' rectangles as their four edges.
texts, segments, circles = [], [], []
clip_rects = {id(r) for c in root.iter(ns + 'clipPath') for r in c.iter(ns + 'rect')}
for e in root.iter():
    if e.tag == ns + 'text':
        x, y, s, w = f(e, 'x'), f(e, 'y'), f(e, 'font-size'), width(e.text or '', f(e, 'font-size'))
        x0 = {'start': x, 'middle': x - w / 2, 'end': x - w}[e.get('text-anchor')]
        box = (x0, y - 0.8 * s, x0 + w, y + 0.25 * s)
        vertical = e.get('transform') is not None
        if vertical:  # turned a quarter to the left about (x, y)
            box = (x + box[1] - y, y - (box[2] - x), x + box[3] - y, y - (box[0] - x))
        texts.append({'text': e.text or '', 'x': x, 'y': y, 'size': s, 'box': box, 'vertical': vertical})
    elif e.tag == ns + 'path':
        numbers = [float(v) for v in re.findall(r'-?[0-9.]+', e.get('d'))]
        points = list(zip(numbers[0::2], numbers[1::2]))
        half = f(e, 'stroke-width') / 2
        segments.append({'points': points, 'half': half, 'what': 'line through %s' % (points[:3],)})
    elif e.tag == ns + 'circle':
        circles.append({'c': (f(e, 'cx'), f(e, 'cy')), 'r': f(e, 'r') + float(e.get('stroke-width', 0)) / 2})
    elif e.tag == ns + 'rect' and id(e) not in clip_rects and e.get('fill') == 'none':
        x, y, w, h = f(e, 'x'), f(e, 'y'), f(e, 'width'), f(e, 'height')
        segments.append({'points': [(x, y), (x + w, y), (x + w, y + h), (x, y + h), (x, y)],
                         'half': float(e.get('stroke-width', 0)) / 2, 'what': 'frame at %g,%g' % (x, y)})

def crosses(box, a, b, half):
    # Liang-Barsky: does the segment ab enter the box grown by half?
    x0, y0, x1, y1 = box[0] - half, box[1] - half, box[2] + half, box[3] + half
    t0, t1, dx, dy = 0.0, 1.0, b[0] - a[0], b[1] - a[1]
    for p, q in ((-dx, a[0] - x0), (dx, x1 - a[0]), (-dy, a[1] - y0), (dy, y1 - a[1])):
        if p == 0:
            if q < 0: return False
        else:
            t = q / p
            if p < 0: t0 = max(t0, t)
            else: t1 = min(t1, t)
    return t0 <= t1

def meets_path(box, s):
    pts = s['points']
    return any(crosses(box, a, b, s['half']) for a, b in zip(pts, pts[1:] or pts))

def meets_circle(box, c):
    nx, ny = min(max(c['c'][0], box[0]), box[2]), min(max(c['c'][1], box[1]), box[3])
    return (nx - c['c'][0]) ** 2 + (ny - c['c'][1]) ** 2 < c['r'] ** 2

def overlap(a, b): return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]

def inside(box, outer): return outer[0] <= box[0] and outer[1] <= box[1] and box[2] <= outer[2] and box[3] <= outer[3]

# A legend entry: a text with its swatch (a short line or a marker) centred
# 8.5 points left of it, at its middle height.
label = [t for t in texts if t['text'].startswith('equilibrated from ')]
entries, swatch_paths, swatch_circles = [], set(), set()
for t in texts:
    if t['vertical'] or not (t['text'] in legend_texts or t in label): continue
    mid = t['y'] - 0.35 * t['size']
    def centred(points):
        xs, ys = [x for x, _ in points], [y for _, y in points]
        return (abs((min(xs) + max(xs)) / 2 - (t['x'] - 8.5)) < 0.5 and abs((min(ys) + max(ys)) / 2 - mid) < 0.5 and
                max(xs) - min(xs) < 12 and max(ys) - min(ys) < 8)
    paths = [i for i, s in enumerate(segments) if centred(s['points'])]
    rings = [i for i, c in enumerate(circles) if centred([c['c']])]
    if not paths and not rings:
        if t in label: continue
        sys.exit('%s: legend text %r with no swatch beside it' % (sys.argv[1], t['text']))
    entries.append(t)
    swatch_paths.update(paths)
    swatch_circles.update(rings)
if {t['text'] for t in entries} < legend_texts:
    sys.exit('%s: legend %s, not %s' % (sys.argv[1], sorted(t['text'] for t in entries), sorted(legend_texts)))
boxes = [t['box'] for t in entries]
boxes += [(min(x for x, _ in segments[i]['points']), min(y for _, y in segments[i]['points']),
           max(x for x, _ in segments[i]['points']), max(y for _, y in segments[i]['points'])) for i in swatch_paths]
boxes += [(circles[i]['c'][0] - circles[i]['r'], circles[i]['c'][1] - circles[i]['r'],
           circles[i]['c'][0] + circles[i]['r'], circles[i]['c'][1] + circles[i]['r']) for i in swatch_circles]
legend = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))

def clear(name, box, skip_texts, skip_paths=(), skip_circles=(), also=()):
    if not inside(box, (view[0], view[1], view[0] + view[2], view[1] + view[3])):
        return '%s %s leaves the figure' % (name, box)
    for i, s in enumerate(segments):
        if i not in skip_paths and meets_path(box, s): return '%s %s meets the %s' % (name, box, s['what'])
    for i, c in enumerate(circles):
        if i not in skip_circles and meets_circle(box, c): return '%s %s meets a marker at %s' % (name, box, c['c'])
    for t in texts:
        if t not in skip_texts and overlap(box, t['box']): return '%s %s meets the text %r' % (name, box, t['text'])
    for other, b in also:
        if overlap(box, b): return '%s %s meets %s' % (name, box, other)
    return None

faults = [clear('the legend', legend, entries, swatch_paths, swatch_circles)]
for t in label:
    if t not in entries:
        faults.append(clear('the text %r' % t['text'], t['box'], [t], also=[('the legend', legend)]))
faults = [x for x in faults if x]
if faults:
    sys.exit('%s: %s' % (sys.argv[1], '; '.join(faults)))
print('%s: the legend %s and %s clear' % (sys.argv[1], tuple(round(v, 1) for v in legend),
      'the text in it' if all(t in entries for t in label) else 'the text beside its line'))
PY
marked=('in equilibrium (KS and equipartition at 1 %)' 'not in equilibrium' '1 % critical distance')
plain=('KS distance' '1 % critical distance')
while read -r name kind args; do
  eval "set -- $args"
  "$VELRELAX" --png="$name.svg" "$@" >/dev/null 2>err
  expect_code $? 0 "velrelax --png=$name.svg $args"
  if [[ $kind == marked ]]; then legend=("${marked[@]}"); else legend=("${plain[@]}"); fi
  grep -q '>equilibrated from timestep ' "$name.svg" || fail "$name: no equilibration point"
  /usr/bin/python3 clear.py "$name.svg" "${legend[@]}" >clear.out || fail "$name: the legend or the text covers something"
done <<'CASES'
argon marked --scale=1000 --units=metal "$SOURCE_DIR/tests/fixtures/lammps/argon2d-metal.dump.gz"
first plain --scale=1000 "$SOURCE_DIR/tests/fixtures/lammps/lj2d-long.dump.gz"
metal2d marked "$SOURCE_DIR/samples/metal2d.dump"
readme marked --units=lj "$dump"
frames400 plain --scale=100 long.dump
two plain "$SOURCE_DIR/tests/fixtures/lammps/lj2d-long.dump.gz" "$SOURCE_DIR/tests/fixtures/lammps/lj2d-lattice.dump.gz"
CASES
echo "ok: the legend and the equilibration point's text clear of the data and of each other"
exit 0
