#!/usr/bin/env python3
"""Assembles kit parts into a kit file the way a first download does.

An independent model of the kit file layout for the tests: the 128-byte
".hsamples" header of version 2, the kit's name, then each part followed by the
parts table written after it, and at the end the merged index, the name table
and the final parts table. Only the standard library is used.

    assemble_parts.py --name NAME --id HEX32 --out FILE PART...
"""
import argparse
import hashlib
import struct
import sys

HEADER_SIZE = 128
TRAILER_SIZE = 24


def counted(text):
    return struct.pack("<H", len(text)) + text


def parse_part(data):
    if len(data) < TRAILER_SIZE or data[-8:] != b"HKITPART":
        raise ValueError("not a part")
    p, length = struct.unpack_from("<QQ", data, len(data) - TRAILER_SIZE)
    if p + length != len(data) - TRAILER_SIZE:
        raise ValueError("damaged part")
    index = data[p:p + length]
    (count,) = struct.unpack_from("<I", index, 0)
    at = 4
    entries, blocks = [], []
    for _ in range(count):
        kind = index[at]
        at += 1
        if kind == 0:
            start = at
            (name_length,) = struct.unpack_from("<H", index, at)
            name = index[at + 2:at + 2 + name_length]
            at += 2 + name_length + 4 + 8 + 4 + 4
            (block_count,) = struct.unpack_from("<I", index, at)
            at += 4
            offset_at = at - start
            (data_offset,) = struct.unpack_from("<Q", index, at)
            at += 8 + 4 * block_count + 8 + 4 * block_count + 24
            entries.append((name, bytearray(index[start:at]), offset_at, data_offset))
        elif kind == 1:
            (name_length,) = struct.unpack_from("<H", index, at)
            name = index[at + 2:at + 2 + name_length]
            at += 2 + name_length
            offset, size = struct.unpack_from("<QQ", index, at)
            at += 16
            blocks.append((name, offset, size))
        else:
            raise ValueError("damaged part")
    return entries, blocks


def parts_table(records):
    out = struct.pack("<I", len(records))
    for part_id, offset, length, in_kit in records:
        out += counted(part_id) + struct.pack("<QQB", offset, length, 1 if in_kit else 0)
    return out


def assemble(name, file_id, parts):
    data_offset = HEADER_SIZE + len(name)
    body = bytearray(name)
    position = data_offset
    records = []
    merged_entries, merged_blocks = {}, {}
    for part in parts:
        part_id = hashlib.sha256(part).hexdigest().encode()
        records.append((part_id, position, len(part), False))
        entries, blocks = parse_part(part)
        for entry_name, raw, offset_at, data_offset_in_part in entries:
            struct.pack_into("<Q", raw, offset_at, data_offset_in_part + position - data_offset)
            merged_entries[entry_name] = bytes(raw)
        for block_name, offset, size in blocks:
            merged_blocks[block_name] = (offset + position, size)
        body += part
        position += len(part)
        table = parts_table(records)
        body += table
        position += len(table)

    index = struct.pack("<I", len(merged_entries))
    for key in sorted(merged_entries):
        index += merged_entries[key]
    names = struct.pack("<I", len(merged_blocks))
    for key in sorted(merged_blocks):
        names += counted(key) + struct.pack("<QQ", *merged_blocks[key])
    final = parts_table([(i, o, l, True) for i, o, l, _ in records])

    index_offset = position
    names_offset = index_offset + len(index)
    table_offset = names_offset + len(names)
    header = b"HSMP" + struct.pack("<II", 2, 0) + file_id
    header += struct.pack("<QI", HEADER_SIZE, len(name))
    header += struct.pack("<QQQQ", index_offset, len(index), data_offset, index_offset - data_offset)
    header += struct.pack("<QQQQ", names_offset, len(names), table_offset, len(final))
    header += bytes(HEADER_SIZE - len(header))
    return header + bytes(body) + index + names + final


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True)
    parser.add_argument("--id", required=True, help="the file id as 32 hexadecimal digits")
    parser.add_argument("--out", required=True)
    parser.add_argument("parts", nargs="+")
    args = parser.parse_args(argv)
    file_id = bytes.fromhex(args.id)
    if len(file_id) != 16:
        parser.error("--id needs 32 hexadecimal digits")
    parts = []
    for path in args.parts:
        with open(path, "rb") as f:
            parts.append(f.read())
    with open(args.out, "wb") as f:
        f.write(assemble(args.name.encode("utf-8"), file_id, parts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
