#!/usr/bin/env python3
"""Writes the example recordings in examples/ byte by byte.

Three short recordings of one test drive, in both meta syntaxes and one
gzip container, so that every command has something real to show:
  examples/drive/2024-05-17_0900_vrk4.vrk   VRK4, XML meta block
  examples/drive/2024-05-17_0901_vrk5.vrk   VRK5, JSON meta block, info block
  examples/drive/late/2024-05-17_0902.vrkz  VRK5 in a gzip stream
Run it from anywhere; it overwrites the files it owns.
"""
import gzip
import json
import math
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "drive")
NS = 1_000_000_000
T0 = 1715936580 * NS  # 2024-05-17T09:03:00Z

START, CONTINUED, ABS = 6, 5, 8
MULTI = 0x80

VALUE_FORMATS = {"double": "<d", "float": "<f", "int32": "<i", "int64": "<q", "uint8": "<B",
                 "uint16": "<H", "bool": "<B"}


def block(index, content, length_width=2):
    fmt = "<HH" if length_width == 2 else "<HI"
    return struct.pack(fmt, index, len(content)) + content


def start_block(ch, start_ns, rate, values):
    body = struct.pack("<B", START | MULTI) + struct.pack("<qd", start_ns, rate) + struct.pack("<I", len(values))
    body += b"".join(struct.pack(VALUE_FORMATS[ch["datatype"]], v) for v in values)
    return block(ch["index"], body, ch.get("sizeoflengthvalue", 2))


def continued_block(ch, values):
    body = struct.pack("<BI", CONTINUED | MULTI, len(values))
    body += b"".join(struct.pack(VALUE_FORMATS[ch["datatype"]], v) for v in values)
    return block(ch["index"], body, ch.get("sizeoflengthvalue", 2))


def abs_block(ch, samples):
    body = struct.pack("<BI", ABS | MULTI, len(samples))
    for ts, value in samples:
        body += struct.pack("<q", ts)
        if ch["datatype"] == "string":
            data = value.encode("utf-8") + b"\x00"
            body += struct.pack("<I", len(data)) + data
        else:
            body += struct.pack(VALUE_FORMATS[ch["datatype"]], value)
    return block(ch["index"], body, ch.get("sizeoflengthvalue", 2))


def info_block(block_type, payload):
    return struct.pack("<HI", 0xFFFF, len(payload) + 1) + bytes([block_type]) + payload


def xml_attr(value):
    return str(value).replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")


def xml_meta(meta, channels, infos):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>']
    root = '<kelvaron creator="%s" created_utc="%s"' % (xml_attr(meta["creator"]), meta["created_utc"])
    for key in ("tag", "reason", "comment"):
        if meta.get(key):
            root += ' %s="%s"' % (key, xml_attr(meta[key]))
    root += ' namespacesep="."'
    for key in ("longitude", "latitude", "altitude"):
        if meta.get(key):
            root += ' %s="%s"' % (key, repr(meta[key]))
    lines.append(root + ">")
    lines.append('  <channels count="%d">' % len(channels))
    for ch in channels:
        attrs = ['index="%d"' % ch["index"], 'name="%s"' % xml_attr(ch["name"]),
                 'channeltype="scalar"', 'datatype="%s"' % ch["datatype"],
                 'sizeoflengthvalue="%d"' % ch.get("sizeoflengthvalue", 2)]
        if ch.get("timeincrement"):
            attrs.append('timeincrement="%d"' % ch["timeincrement"])
        if ch.get("physicalunit"):
            attrs.append('physicalunit="%s"' % xml_attr(ch["physicalunit"]))
        lines.append("    <channel " + " ".join(attrs) + "/>")
    lines.append("  </channels>")
    if infos:
        lines.append("  <infos>")
        for item in infos:
            lines.append('    <info name="%s" value="%s" datatype="%s"/>' % (
                xml_attr(item["name"]), xml_attr(item["value"]), item["datatype"]))
        lines.append("  </infos>")
    lines.append("</kelvaron>")
    return ("\n".join(lines) + "\n").encode("utf-8")


def json_meta(meta, channels, infos):
    doc = {"vrk": {"format": "vrk5", "version": 5,
                   "file": {k: meta[k] for k in ("created_utc", "creator", "tag", "reason", "comment")
                            if meta.get(k)},
                   "channels": [], }}
    doc["vrk"]["file"]["namespacesep"] = "."
    for ch in channels:
        entry = {"index": ch["index"], "name": ch["name"], "channeltype": "scalar",
                 "datatype": ch["datatype"], "sizeoflengthvalue": ch.get("sizeoflengthvalue", 2)}
        if ch.get("timeincrement"):
            entry["timeincrement"] = ch["timeincrement"]
        if ch.get("physicalunit"):
            entry["physicalunit"] = ch["physicalunit"]
        doc["vrk"]["channels"].append(entry)
    if infos:
        doc["vrk"]["info"] = infos
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def recording(version, meta_bytes, blocks):
    return b"%s %d\n" % (version, len(meta_bytes)) + meta_bytes + b"".join(blocks)


def drive(offset_s, seconds, gear_start):
    """Blocks of one stretch of the drive starting offset_s seconds after T0."""
    speed = {"index": 1, "name": "Vehicle.Speed", "datatype": "double", "timeincrement": 10_000_000,
             "physicalunit": "km/h"}
    rpm = {"index": 2, "name": "Engine.Rpm", "datatype": "float", "timeincrement": 100_000_000,
           "physicalunit": "1/min", "sizeoflengthvalue": 4}
    gear = {"index": 3, "name": "Vehicle.Gear", "datatype": "int32"}
    note = {"index": 4, "name": "Driver.Note", "datatype": "string"}
    channels = [speed, rpm, gear, note]
    start = T0 + offset_s * NS
    blocks = []
    per_second = 100
    for s in range(seconds):
        values = [50 + 20 * math.sin((offset_s + s + i / per_second) / 7) for i in range(per_second)]
        if s == 0:
            blocks.append(start_block(speed, start, 100.0, values))
        else:
            blocks.append(continued_block(speed, values))
    rpm_values = [1500.0 + 40 * (i % 25) for i in range(seconds * 10)]
    blocks.append(start_block(rpm, start, 10.0, rpm_values))
    gears = [(start + k * 5 * NS, gear_start + (k % 3)) for k in range(max(1, seconds // 5))]
    blocks.append(abs_block(gear, gears))
    blocks.append(abs_block(note, [(start + 2 * NS, "tunnel entry"), (start + 9 * NS, "Überholung")]))
    return channels, blocks


def main():
    os.makedirs(os.path.join(ROOT, "late"), exist_ok=True)
    meta = {"creator": "make_examples.py", "tag": "drive-0517", "reason": "example",
            "comment": "city loop", "latitude": 48.137, "longitude": 11.575, "altitude": 519.0}

    channels, blocks = drive(0, 60, 1)
    meta4 = dict(meta, created_utc="2024-05-17T09:03:00.000Z")
    infos = [{"name": "vehicle", "value": "test car 7", "datatype": "string"}]
    with open(os.path.join(ROOT, "2024-05-17_0900_vrk4.vrk"), "wb") as f:
        f.write(recording(b"VRK4", xml_meta(meta4, channels, infos), blocks))

    channels, blocks = drive(60, 60, 2)
    blocks.insert(1, info_block(4, "lap 2 started".encode("utf-8")))
    meta5 = dict(meta, created_utc="2024-05-17T09:04:00.000Z")
    with open(os.path.join(ROOT, "2024-05-17_0901_vrk5.vrk"), "wb") as f:
        f.write(recording(b"VRK5", json_meta(meta5, channels, infos), blocks))

    channels, blocks = drive(120, 30, 3)
    meta6 = dict(meta, created_utc="2024-05-17T09:05:00.000Z", comment="return leg")
    raw = recording(b"VRK5", json_meta(meta6, channels, []), blocks)
    with open(os.path.join(ROOT, "late", "2024-05-17_0902.vrkz"), "wb") as f:
        f.write(gzip.compress(raw, mtime=0))


if __name__ == "__main__":
    main()
