#!/usr/bin/env python3
"""Writes the seed recipes of fuzz_threaded_passes into its corpus folder.

A recipe is a header (chunk, block, flags, bin count) and runs of
(kind, count - 1, a, seed); fuzz_threaded_passes.cpp says what each means.
"""
import os
import struct
import sys

GAS, SAME, ZEROS, EXTREMES, OUTLIER, RAW, MORE_GAS = range(7)


def recipe(chunk, block, bins, runs, baseline=False, most_shift=17):
    """At most 2^most_shift records (10 to 21)."""
    flags = (most_shift - 10) << 1 | (1 if baseline else 0)
    out = struct.pack('<HHBH', (chunk - 1) % 65536, block - 1, flags, bins - 1)
    for kind, count, a, seed in runs:
        out += struct.pack('<BHBI', kind, count - 1, a, seed)
    return out


def gas(records, shift=16, seed=7):
    """records of a gas with components spread 2^shift, in runs the recipe can hold."""
    runs = [(GAS, 1, shift, seed)]
    records -= 1
    whole = records // 128
    while whole:
        take = min(whole, 65536)
        runs.append((MORE_GAS, take, 7, seed + whole))
        whole -= take
    if records % 128:
        runs.append((GAS, records % 128, shift, seed + 1))
    return runs


seeds = {
    # 2,000,000 records of speeds about 1.6 with 8 records of components -2^31
    # from record 40 * 32768 + 3000: the second block of chunk 40.
    'hot_records_late_in_a_chunk': recipe(
        32768, 2048, 639,
        gas(40 * 32768 + 3000) + [(SAME, 8, 0, 0x80000000)] + gas(2000000 - 40 * 32768 - 3008, seed=8),
        most_shift=21),
    # The same on small chunks: a hot block at the end of many chunks.
    'hot_blocks_small_chunks': recipe(
        1024, 64, 639,
        sum((gas(1000, seed=s) + [(OUTLIER, 24, 31, s)] for s in range(40)), [])),
    # A cold start, then a chunk far hotter than the chain's sum so far.
    'cold_then_hot': recipe(512, 512, 319, gas(8192, 4) + gas(4096, 30, 3) + gas(8192, 4, 5)),
    'hot_then_cold': recipe(512, 128, 319, gas(8192, 30) + gas(20000, 2, 3)),
    'zeros_between': recipe(256, 32, 1023, gas(3000) + [(ZEROS, 5000, 0, 0)] + gas(3000, 20)),
    'extremes': recipe(300, 70, 639, gas(2000) + [(EXTREMES, 4000, 0, 9)] + gas(2000)),
    # Near misses, which hold, for the fuzzer to start from: a sum of about
    # 2^20 with four records of components 2^30 late in a chunk (16 of them,
    # or of 2^31, would take the totals' units beyond 2^64), and the same
    # after a prefix colder than the chunk.
    'near_hot_late': recipe(4096, 256, 639, gas(60000, 18) + [(SAME, 4, 0, 0x40000000)] + gas(8000, 16)),
    'near_cold_prefix': recipe(
        2048, 128, 639,
        gas(20000, 12) + gas(3000, 21) + [(SAME, 2, 0, 0x40000000)] + gas(6000, 14) + gas(3000, 19)),
    'baseline_hot_late': recipe(1024, 64, 639, gas(20000) + [(SAME, 8, 0, 0x80000000)] + gas(8000), True),
}
folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'threaded_passes')
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
