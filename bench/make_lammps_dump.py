# A Maxwell gas (unit deviation) as a LAMMPS text dump of one frame, id type
# x y vx vy, the velocities in 17 significant digits: the bytes
# bench/velconv_run writes for its dump of the same size.
# Usage: make_lammps_dump.py PATH ATOMS
import sys
import numpy as np

path, n = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(12)
side = np.sqrt(n / 0.3)
with open(path, 'w') as f:
    f.write('ITEM: TIMESTEP\n20000\nITEM: NUMBER OF ATOMS\n%d\n' % n)
    f.write('ITEM: BOX BOUNDS pp pp pp\n0 %.17g\n0 %.17g\n-0.5 0.5\nITEM: ATOMS id type x y vx vy\n' % (side, side))
    for start in range(0, n, 1 << 18):
        m = min(1 << 18, n - start)
        ids = np.arange(start + 1, start + m + 1)
        xy = rng.uniform(0, side, (m, 2))
        v = rng.normal(0, 1, (m, 2))
        lines = ['%d 1 %.8g %.8g %r %r\n' % (i, x, y, a, b)
                 for i, (x, y), (a, b) in zip(ids, xy.tolist(), v.tolist())]
        f.write(''.join(lines))
