#!/usr/bin/env python3
"""Writes the seed inputs of the archive and media fuzzers: python3 make_seeds.py tests/fuzz/corpus"""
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


def chunk(name, body):
    return name + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')


def float_wave(channels, frames, extensible=False, extra_chunks=b''):
    data = b''.join(struct.pack('<f', ((i * 31) % 17) / 17.0 - 0.5) for i in range(channels * frames))
    if extensible:
        fmt = struct.pack('<HHIIHHHHI', 0xFFFE, channels, 48000, 48000 * 4 * channels, 4 * channels, 32, 22, 32, 3)
        fmt += struct.pack('<HHH', 3, 0, 0x10) + bytes([0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
    else:
        fmt = struct.pack('<HHIIHH', 3, channels, 48000, 48000 * 4 * channels, 4 * channels, 32)
    body = b'WAVE' + chunk(b'fmt ', fmt) + extra_chunks + chunk(b'data', data)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def main(root):
    archives = os.path.join(root, 'project_archive')
    media = os.path.join(root, 'project_media')
    os.makedirs(archives, exist_ok=True)
    os.makedirs(media, exist_ok=True)
    manifest = b'{"format":"vorel","version":3,"product":"vorel","state":"project.xml","undo":false}'
    seeds = {
        'project.vorel': archive([('manifest.json', manifest), ('project.xml', b'<VOREL_PROJECT/>'),
                                  ('media/0-raw.wav', wave(16)), ('media/0.wav', wave(8))]),
        'plain.vorel': archive([('project.xml', b'<x/>'), ('sources/0.wav', b'abc')], zip64=False),
        'nested.vorel': archive([('a/b/c/d.bin', bytes(range(256)))]),
        # Names that a path library reads as home-relative: these crashed the application once.
        'home-name.vorel': archive([('~' + 'vorel' * 40, b'x' * 16)]),
        'home-folder.vorel': archive([('media/~/0.wav', wave(4))]),
        'tilde-only.vorel': archive([('~', b'')]),
    }
    for name, data in seeds.items():
        with open(os.path.join(archives, name), 'wb') as f:
            f.write(data)

    smpl = chunk(b'smpl', struct.pack('<9I', 0, 0, 20833, 60, 0, 0, 0, 1, 0) + struct.pack('<6I', 0, 0, 0, 7, 0, 0))
    cue = chunk(b'cue ', struct.pack('<I', 1) + struct.pack('<II4sIII', 1, 0, b'data', 0, 0, 3))
    media_seeds = {
        'mono.wav': float_wave(1, 8),
        'stereo.wav': float_wave(2, 16),
        'extensible.wav': float_wave(4, 4, extensible=True),
        'chunks.wav': float_wave(1, 4, extra_chunks=chunk(b'LIST', b'INFOINAM' + struct.pack('<I', 3) + b'ab\0\0') + smpl + cue),
        'odd-chunk.wav': float_wave(2, 2, extra_chunks=chunk(b'junk', b'abc')),
    }
    for name, data in media_seeds.items():
        with open(os.path.join(media, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
