#!/usr/bin/python3
"""Writes a tree of many small recordings, for the sidecar builds of
`cache build`/`rebuild` and the scan of `merge` over a fleet of files.

Each recording holds two equidistant double channels (a start block of 1,000
samples each) and one time-stamped double channel of 50 samples, one second
after the previous recording; files go 500 to a folder.

    make_many_recordings.py OUTDIR [--files 20000]
"""

import argparse
import json
import os
import struct

T0 = 1_704_067_200_000_000_000  # 2024-01-01T00:00:00Z
PERIOD_NS = 1_000_000           # 1 kHz
SAMPLES = 1000
PER_FOLDER = 500
EVENTS = 50


def meta():
    defs = [{"index": i, "name": f"Eq{i}", "channeltype": "scalar", "datatype": "double",
             "sizeoflengthvalue": 4, "timeincrement": PERIOD_NS} for i in range(2)]
    defs.append({"index": 2, "name": "Events", "channeltype": "scalar", "datatype": "double",
                 "sizeoflengthvalue": 4})
    doc = {"vrk": {"format": "vrk5", "version": 5, "file": {"created_utc": "2024-01-01T00:00:00.000Z"},
                   "channels": defs}}
    return json.dumps(doc, separators=(",", ":")).encode("ascii")


def frame(index, content):
    return struct.pack("<HI", index, len(content)) + content


def recording(start_ns):
    text = meta()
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
