#!/usr/bin/env python3
"""Writes a Pro Tools MIDI note-label preset (".ptpreset") from note labels.

An independent model of the file for the tests: a fixed frame around four nested
blocks, the innermost holding "HG", the label count and one record per label
(note byte, big-endian byte length, UTF-8 text). Only the standard library is used.

    ptpreset_labels.py --out FILE -- NOTE=LABEL...
"""
import argparse
import struct

HEADER = bytes([0x03]) + b"0010111100101011" + bytes(2)
TAIL_A = bytes([0x5A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1E, 0x48, 0x49, 0x5A,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x10]) + bytes(19) + bytes([0x20])
TRAILER = bytes.fromhex(
    "5A0200280000000200010000000100000002"
    "45FFFFFFFF000000000001000000010400"
    "01001E000000000000000000")


def label_block(labels):
    records = b""
    for note, text in sorted(labels, key=lambda pair: pair[0]):
        data = text.encode("utf-8")
        records += bytes([min(max(note, 0), 127)]) + struct.pack(">I", len(data)) + data
    return b"HG" + struct.pack(">I", len(labels)) + records + TAIL_A


def preset(labels):
    a = label_block(labels)
    b = bytes([0x5A, 0x00, 0x02]) + struct.pack(">I", len(a)) + a
    c = bytes([0x02, 0x45, 0x0A, 0x00]) + struct.pack("<I", len(b)) + b
    d = bytes([0x5A, 0x01, 0x00]) + struct.pack("<I", len(c)) + c
    return (HEADER + bytes([0x5A, 0x01, 0x00]) + struct.pack("<I", 4) +
            struct.pack("<I", len(d) + 30) + d + TRAILER)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("labels", nargs="*")
    args = parser.parse_args()
    labels = []
    for item in args.labels:
        note, _, text = item.partition("=")
        labels.append((int(note), text))
    assert len(TRAILER) == 47 and len(TAIL_A) == 37 and len(HEADER) == 19
    with open(args.out, "wb") as out:
        out.write(preset(labels))


if __name__ == "__main__":
    main()
