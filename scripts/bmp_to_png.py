#!/usr/bin/env python3
"""Turns a 32-bit or 24-bit uncompressed BMP (such as rpq-window-screenshot writes) into a PNG.

usage: bmp_to_png.py IN.bmp OUT.png
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ico import write_png  # noqa: E402


def main():
    source, target = sys.argv[1:3]
    with open(source, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        sys.exit("bmp_to_png.py: %s is no BMP" % source)
    (offset,) = struct.unpack("<I", data[10:14])
    width, height, _, bits, compression = struct.unpack("<iiHHI", data[18:34])
    if bits not in (24, 32) or compression != 0:
        sys.exit("bmp_to_png.py: only uncompressed 24- and 32-bit BMPs are read")
    step = bits // 8
    stride = (width * step + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        start = offset + y * stride
        row = bytearray()
        for x in range(width):
            b, g, r = data[start + x * step:start + x * step + 3]
            row += bytes((r, g, b, 255))
        rows.append(row)
    if height > 0:
        rows.reverse()
    with open(target, "wb") as f:
        f.write(write_png(width, abs(height), rows))


if __name__ == "__main__":
    main()
