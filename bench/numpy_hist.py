#!/usr/bin/python3
"""The two passes as a user would write them with numpy: energies, their sum,
the speeds and the bin counts, over the whole file at once."""
import sys

import numpy as np


def main():
    path = sys.argv[1]
    bins = int(sys.argv[2]) if len(sys.argv) > 2 else 639
    raw = np.fromfile(path, dtype="<i4")
    raw = raw[: raw.size // 2 * 2].reshape(-1, 2)
    v = raw.astype(np.float64) / 65536.0
    squares = v[:, 0] * v[:, 0] + v[:, 1] * v[:, 1]
    energy = squares * 0.5
    energy_sum = energy.sum()
    vrms = np.sqrt(energy_sum / raw.shape[0])
    speed_range = 5.0 * vrms
    speed = np.sqrt(squares)
    k = np.rint(speed * bins / speed_range).astype(np.int64)
    counts = np.bincount(k[k < 1025], minlength=1025)
    print("Vrms=%.15E" % vrms)
    print("counted %d" % counts.sum())


if __name__ == "__main__":
    main()
