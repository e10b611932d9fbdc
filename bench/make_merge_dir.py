#!/usr/bin/python3
"""Writes a directory of overlapping recordings for timing merge and convert.

Each recording holds a few equidistant double channels (start block, then
continued blocks of 65536 samples) and one time-stamped double channel. File
k starts half a file's duration after file k-1, on the same sample grid, so
every file shares half of its timestamps with its neighbour: the merge has to
order and de-duplicate, not just append.

    make_merge_dir.py OUTDIR [--files 8] [--mb-per-file 40] [--channels 4]

With --files 1 it writes a single recording (the input of a convert timing).
"""

import argparse
import json
import os
import struct

import numpy as np

PERIOD_NS = 1_000_000           # 1 kHz
T0 = 1_704_067_200_000_000_000  # 2024-01-01T00:00:00Z
BLOCK = 65536


def meta(channels):
    defs = []
    for i in range(channels):
        defs.append({"index": i, "name": f"Eq{i}", "channeltype": "scalar", "datatype": "double",
                     "sizeoflengthvalue": 4, "timeincrement": PERIOD_NS})
    defs.append({"index": channels, "name": "Stamped", "channeltype": "scalar", "datatype": "double",
                 "sizeoflengthvalue": 4})
    doc = {"vrk": {"format": "vrk5", "version": 5, "file": {"created_utc": "2024-01-01T00:00:00.000Z"},
                   "channels": defs}}
    return json.dumps(doc, separators=(",", ":")).encode("ascii")


def frame(index, content):
    return struct.pack("<HI", index, len(content)) + content


def write_file(path, start_ns, samples, channels, seed):
    rng = np.random.default_rng(seed)
    text = meta(channels)
    with open(path, "wb") as out:
        out.write(b"VRK5 %d\n" % len(text))
        out.write(text)
        for first in range(0, samples, BLOCK):
            n = min(BLOCK, samples - first)
            for ch in range(channels):
                values = rng.standard_normal(n).astype("<f8").tobytes()
                if first == 0:
                    head = struct.pack("<BqdI", 0x86, start_ns, 1e9 / PERIOD_NS, n)
                else:
                    head = struct.pack("<BI", 0x85, n)
                out.write(frame(ch, head + values))
            stamps = start_ns + (np.arange(first, first + n, dtype="<i8") * PERIOD_NS)
            records = np.empty(n, dtype=[("t", "<i8"), ("v", "<f8")])
            records["t"] = stamps
            records["v"] = rng.standard_normal(n)
            out.write(frame(channels, struct.pack("<BI", 0x88, n) + records.tobytes()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--mb-per-file", type=float, default=40)
    parser.add_argument("--channels", type=int, default=4)
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    bytes_per_sample = 8 * args.channels + 16
    samples = int(args.mb_per_file * 1e6 / bytes_per_sample)
    for k in range(args.files):
        start = T0 + k * (samples // 2) * PERIOD_NS
        write_file(os.path.join(args.outdir, f"rec{k:03}.vrk"), start, samples, args.channels, k)


if __name__ == "__main__":
    main()
