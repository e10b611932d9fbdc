#!/usr/bin/python3
"""Peer writer for the HDF5 export benchmark.

Runs vrktool's exporter on a recording (bench/hdf5_export_bench), reads the
tables it wrote back into memory, then writes the same tables with h5py:
same dataset paths, record types, chunk length, shuffle and deflate filters
and attributes. Both sides are timed without loading their input, best of
N runs, in wall time and in processor time (steadier on a busy machine),
and the ratios h5py / vrktool are printed (above 1: vrktool is faster).
With --command, the whole `vrktool export --format hdf5` run (reading the
recording included, best wall time of N) is set against the same h5py write
as well.

  bench/hdf5_peer.py --bench build/bench/hdf5_export_bench --recording big.vrk [--command build/vrktool]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import h5py
import numpy


def load_tables(path):
    """Every dataset of the file with its data and attributes, plus root attributes."""
    tables = []
    with h5py.File(path, "r") as f:
        root_attrs = {k: f.attrs[k] for k in f.attrs}

        def visit(name, obj):
            if isinstance(obj, h5py.Dataset):
                tables.append((name, obj.dtype, obj[()], {k: obj.attrs[k] for k in obj.attrs}))

        f.visititems(visit)
    return root_attrs, tables


def write_tables(path, root_attrs, tables, chunk, deflate, shuffle):
    with h5py.File(path, "w", libver=("v110", "latest")) as f:
        for key, value in root_attrs.items():
            f.attrs[key] = value
        for name, dtype, data, attrs in tables:
            ds = f.create_dataset(name, data=data, dtype=dtype, maxshape=(None,),
                                  chunks=(chunk,),
                                  shuffle=shuffle, compression="gzip" if deflate > 0 else None,
                                  compression_opts=deflate if deflate > 0 else None)
            for key, value in attrs.items():
                ds.attrs[key] = value


def best_of(repeats, action):
    best, best_cpu = float("inf"), float("inf")
    for _ in range(repeats):
        start, cpu_start = time.perf_counter(), time.process_time()
        action()
        best = min(best, time.perf_counter() - start)
        best_cpu = min(best_cpu, time.process_time() - cpu_start)
    return best, best_cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="path of the hdf5_export_bench binary")
    parser.add_argument("--recording", required=True)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--chunk", type=int, default=8192)
    parser.add_argument("--deflate", type=int, default=4)
    parser.add_argument("--no-shuffle", action="store_true")
    parser.add_argument("--library-filters", action="store_true",
                        help="vrktool passes every chunk through the library's filters")
    parser.add_argument("--command", help="path of vrktool: also time the whole export command")
    args = parser.parse_args()
    shuffle = not args.no_shuffle

    with tempfile.TemporaryDirectory() as tmp:
        ours = os.path.join(tmp, "vrktool.h5")
        run = subprocess.run([args.bench, args.recording, ours, str(args.repeats), str(args.chunk),
                              str(args.deflate), "1" if shuffle else "0",
                              "0" if args.library_filters else "1"],
                             capture_output=True, text=True, check=True)
        fields = run.stdout.split()
        ours_seconds, ours_cpu = float(fields[1]), float(fields[3])

        root_attrs, tables = load_tables(ours)
        peer = os.path.join(tmp, "h5py.h5")
        peer_seconds, peer_cpu = best_of(args.repeats, lambda: write_tables(
            peer, root_attrs, tables, args.chunk, args.deflate, shuffle))
        rows = sum(len(t[2]) for t in tables)
        print(f"tables {len(tables)}  rows {rows}  chunk {args.chunk}  deflate {args.deflate}  "
              f"shuffle {int(shuffle)}")
        print(f"vrktool export  {ours_seconds:.3f} s  cpu {ours_cpu:.3f} s  ({os.path.getsize(ours)} bytes)")
        print(f"h5py peer       {peer_seconds:.3f} s  cpu {peer_cpu:.3f} s  ({os.path.getsize(peer)} bytes)")
        print(f"ratio h5py/vrktool  wall {peer_seconds / ours_seconds:.2f}  cpu {peer_cpu / ours_cpu:.2f}")
        if args.command:
            command = [args.command, "export", args.recording, os.path.join(tmp, "command.h5"), "--format", "hdf5",
                       "--chunk-size", str(args.chunk), "--deflate-level", str(args.deflate), "--quiet"]
            if not shuffle:
                command.append("--no-shuffle")
            command_seconds, _ = best_of(args.repeats, lambda: subprocess.run(command, check=True))
            print(f"vrktool export command (reads the recording too)  {command_seconds:.3f} s  "
                  f"ratio h5py/command {peer_seconds / command_seconds:.2f}")


if __name__ == "__main__":
    sys.exit(main())
