#!/usr/bin/env python3
"""Writes the seed archives of the archive fuzzer in the writer's byte profile."""
import os
import struct
import sys
import zlib


def archive(members, zip64=True):
    out = bytearray()
    central = bytearray()
    for name, data in members:
        name = name.encode()
        offset = len(out)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        if zip64:
            extra = struct.pack('<HHQQ', 1, 16, len(data), len(data))
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra = b''
            sizes = (len(data), len(data))
        out += struct.pack('<IHHHHHIIIHH', 0x04034B50, 45, 0x800, 0, 0, 0x21, crc, sizes[0], sizes[1],
                           len(name), len(extra)) + name + extra + data
        cextra = struct.pack('<HHQQQ', 1, 24, len(data), len(data), offset)
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 45, 45, 0x800, 0, 0, 0x21, crc,
                               0xFFFFFFFF, 0xFFFFFFFF, len(name), len(cextra), 0, 0, 0, 0,
                               0xFFFFFFFF) + name + cextra
    start = len(out)
    out += central
    end64 = len(out)
    out += struct.pack('<IQHHIIQQQQ', 0x06064B50, 44, 45, 45, 0, 0, len(members), len(members),
                       end64 - start, start)
    out += struct.pack('<IIQI', 0x07064B50, 0, end64, 1)
    out += struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(out)


def wave(frames):
    data = b''.join(struct.pack('<f', (i % 7) / 7.0) for i in range(frames))
    return (b'RIFF' + struct.pack('<I', len(data) + 36) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 3, 1, 48000, 192000, 4, 32) + b'data' + struct.pack('<I', len(data)) + data)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    manifest = b'{"format":"vorel","version":3,"product":"vorel","state":"project.xml","undo":false}'
    seeds = {
        'project.vorel': archive([('manifest.json', manifest), ('project.xml', b'<VOREL_PROJECT/>'),
                                  ('media/0-raw.wav', wave(16)), ('media/0.wav', wave(8))]),
        'plain.vorel': archive([('project.xml', b'<x/>'), ('sources/0.wav', b'abc')], zip64=False),
        'nested.vorel': archive([('a/b/c/d.bin', bytes(range(256)))]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
