#!/usr/bin/python3
"""A LAMMPS dump into a velocity file as a user would do it with pandas:
pandas.read_csv (its C reader) of the vx and vy columns of the dump's single
frame, after its nine header lines, scaled to 16.16 fixed point, rounded to
nearest with ties to even, and written as little-endian 32-bit integers.
pandas' default number reader is not always nearest to the text, as
velconv's is; 16.16 rounding hides a small miss, and bench/velconv_run
compares the bytes. Usage: velconv_pandas.py DUMP OUT.vel
[VX_COLUMN VY_COLUMN] (from 0)."""
import sys

import numpy as np
import pandas as pd


def main():
    dump, out = sys.argv[1], sys.argv[2]
    columns = [int(sys.argv[3]), int(sys.argv[4])] if len(sys.argv) > 4 else [4, 5]
    frame = pd.read_csv(dump, sep=' ', skiprows=9, header=None, usecols=columns, dtype=np.float64, engine='c')
    raw = np.rint(frame.to_numpy() * 65536.0)
    if np.abs(raw).max() > 2**31 - 1:
        sys.exit("a component does not fit")
    raw.astype("<i4").tofile(out)


if __name__ == "__main__":
    main()
