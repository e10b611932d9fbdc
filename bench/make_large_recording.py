#!/usr/bin/python3
"""Writes a large, realistic recording for the benchmarks.

Most of the bytes are equidistant double channels in big multi-value blocks
(start block, then continued blocks), interleaved round-robin as a logger
would write them; a few timestamped channels (doubles and short strings)
carry multi-value absolute-timestamp blocks. With --vrkz a gzip copy is
written beside it (real gzip, level 1).

usage: make_large_recording.py OUT.vrk [--mb 500] [--vrkz] [--samples-per-block 16384]
"""
import argparse
import json
import struct
import subprocess

import numpy as np

T0 = 1_700_000_000_000_000_000
EQ_CHANNELS = 40
TS_CHANNELS = 4
STR_CHANNELS = 2
SAMPLES_PER_BLOCK = 16384
TS_PER_BLOCK = 1000
RATE = 1000.0
PERIOD = 1_000_000


def meta():
    channels = []
    for i in range(EQ_CHANNELS):
        channels.append({"index": i + 1, "name": f"Rig.Eq{i:02d}", "channeltype": "scalar", "datatype": "double",
                         "sizeoflengthvalue": 4, "timeincrement": PERIOD, "physicalunit": "V"})
    for i in range(TS_CHANNELS):
        channels.append({"index": 100 + i, "name": f"Rig.Ts{i}", "channeltype": "scalar", "datatype": "double",
                         "sizeoflengthvalue": 4})
    for i in range(STR_CHANNELS):
        channels.append({"index": 200 + i, "name": f"Rig.Msg{i}", "channeltype": "scalar", "datatype": "string",
                         "sizeoflengthvalue": 4})
    doc = {"vrk": {"format": "vrk5", "version": 5,
                   "file": {"created_utc": "2024-05-17T09:03:41.123Z", "creator": "bench"},
                   "channels": channels}}
    return json.dumps(doc, separators=(",", ":")).encode()


def frame(index, content):
    return struct.pack("<HI", index, len(content)) + content


def equidistant_block(index, first, start_ns, values):
    if first:
        head = struct.pack("<BqdI", 6 | 0x80, start_ns, RATE, len(values))
    else:
        head = struct.pack("<BI", 5 | 0x80, len(values))
    return frame(index, head + values.astype("<f8").tobytes())


def timestamped_block(index, start_ns, values):
    n = len(values)
    rec = np.empty(n, dtype=[("t", "<i8"), ("v", "<f8")])
    rec["t"] = start_ns + np.arange(n, dtype=np.int64) * 7_000_000
    rec["v"] = values
    return frame(index, struct.pack("<BI", 8 | 0x80, n) + rec.tobytes())


def string_block(index, start_ns, count):
    parts = [struct.pack("<BI", 8 | 0x80, count)]
    for k in range(count):
        text = f"event {k} ok".encode()
        parts.append(struct.pack("<qI", start_ns + k * 50_000_000, len(text) + 1) + text + b"\0")
    return frame(index, b"".join(parts))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--mb", type=int, default=500)
    parser.add_argument("--vrkz", action="store_true")
    parser.add_argument("--samples-per-block", type=int, default=SAMPLES_PER_BLOCK,
                        help="values per equidistant block (8 bytes each)")
    args = parser.parse_args()
    per_block = args.samples_per_block
    target = args.mb * 1024 * 1024
    rng = np.random.default_rng(1)
    m = meta()
    with open(args.out, "wb") as f:
        f.write(b"VRK5 %d\n" % len(m))
        f.write(m)
        written = 0
        round_no = 0
        while written < target:
            for i in range(EQ_CHANNELS):
                values = np.sin(np.arange(per_block) * 0.001 * (i + 1)) + rng.normal(0, 0.01, per_block)
                block = equidistant_block(i + 1, round_no == 0, T0, values)
                f.write(block)
                written += len(block)
            start = T0 + round_no * per_block * PERIOD
            for i in range(TS_CHANNELS):
                block = timestamped_block(100 + i, start, rng.normal(0, 1, TS_PER_BLOCK))
                f.write(block)
                written += len(block)
            for i in range(STR_CHANNELS):
                block = string_block(200 + i, start, 20)
                f.write(block)
                written += len(block)
            round_no += 1
    if args.vrkz:
        out = args.out[:-4] + ".vrkz" if args.out.endswith(".vrk") else args.out + ".vrkz"
        with open(out, "wb") as z:
            subprocess.run(["gzip", "-1", "-c", args.out], stdout=z, check=True)


if __name__ == "__main__":
    main()
