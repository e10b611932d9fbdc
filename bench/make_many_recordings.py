#!/usr/bin/python3
"""Writes a tree of many small recordings, for the sidecar builds of
`cache build`/`rebuild` and the scan of `merge` over a fleet of files.

Each recording holds two equidistant double channels (a start block of 1,000
samples each) and one time-stamped double channel of 50 samples (the channel
layout of make_merge_dir.py), one second after the previous recording; files
go 500 to a folder.

    make_many_recordings.py OUTDIR [--files 20000]
"""

import argparse
import os
import struct

from make_merge_dir import PERIOD_NS, T0, frame, meta

SAMPLES = 1000
PER_FOLDER = 500
EVENTS = 50


def recording(start_ns):
    text = meta(2)
    out = [b"VRK5 %d\n" % len(text), text]
    values = struct.pack("<%dd" % SAMPLES, *[float(i) for i in range(SAMPLES)])
    for index in range(2):
        # Start block of an equidistant channel: start time, rate, count, values.
        out.append(frame(index, struct.pack("<BqdI", 0x86, start_ns, 1e9 / PERIOD_NS, SAMPLES) + values))
    stamps = b"".join(struct.pack("<qd", start_ns + k * 20_000_000, float(k)) for k in range(EVENTS))
    out.append(frame(2, struct.pack("<BI", 0x88, EVENTS) + stamps))
    return b"".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--files", type=int, default=20000)
    args = parser.parse_args()
    for k in range(args.files):
        folder = os.path.join(args.out, f"day{k // PER_FOLDER:03d}")
        if k % PER_FOLDER == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"rec{k:05d}.vrk"), "wb") as f:
            f.write(recording(T0 + k * 1_000_000_000))


if __name__ == "__main__":
    main()
