#!/usr/bin/python3
"""A LAMMPS dump into a velocity file as a user would do it with numpy:
numpy.loadtxt of the atom lines (the dump's single frame, after its nine
header lines), the vx and vy columns scaled to 16.16 fixed point, rounded to
nearest with ties to even, and written as little-endian 32-bit integers.
Usage: velconv_numpy.py DUMP OUT.vel [VX_COLUMN VY_COLUMN] (from 0)."""
import sys

import numpy as np


def main():
    dump, out = sys.argv[1], sys.argv[2]
    columns = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (4, 5)
    v = np.loadtxt(dump, skiprows=9, usecols=columns, dtype=np.float64)
    raw = np.rint(v * 65536.0)
    if np.abs(raw).max() > 2**31 - 1:
        sys.exit("a component does not fit")
    raw.astype("<i4").tofile(out)


if __name__ == "__main__":
    main()
