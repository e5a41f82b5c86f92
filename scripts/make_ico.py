#!/usr/bin/env python3
"""Writes a Windows icon (.ico) from an SVG drawing: rsvg-convert draws it at each size, and the
pictures go into the icon as 32-bit bitmaps with alpha (256 pixels as PNG, which Windows reads
from Vista on). With --grey the pictures are pale grey forms, for disabled tool-bar buttons.

usage: make_ico.py [--grey] --rsvg RSVG_CONVERT --sizes 16,24,32 SVG ICO
"""
import argparse
import struct
import subprocess
import sys
import zlib


def read_png(data):
    """The width, height and RGBA rows of an 8-bit RGBA, non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("only 8-bit RGBA PNGs without interlace are read")
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prior = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = row[x - bpp] if x >= bpp else 0
            up = prior[x]
            upleft = prior[x - bpp] if x >= bpp else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else upleft)
                row[x] = (row[x] + pred) & 0xFF
        rows.append(row)
        prior = row
    return width, height, rows


def grey(rows):
    out = []
    for row in rows:
        pale = bytearray(row)
        for x in range(0, len(row), 4):
            r, g, b, a = row[x:x + 4]
            level = 120 + (r * 30 + g * 59 + b * 11) // 100 * 100 // 255
            pale[x:x + 4] = bytes((level, level, level, a * 6 // 10))
        out.append(pale)
    return out


def write_png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                              0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(width, height, rows):
    """A 32-bit icon bitmap: the header (twice the height, for the mask), BGRA rows from the
    bottom, then the AND mask (set where the picture is wholly transparent)."""
    head = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(0, len(row), 4):
            r, g, b, a = row[x:x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = (width + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(width):
            if row[x * 4 + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return head + bytes(pixels) + bytes(mask)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rsvg", default="rsvg-convert")
    parser.add_argument("--sizes", default="16,20,24,32,40,48,64,256")
    parser.add_argument("--grey", action="store_true")
    parser.add_argument("svg")
    parser.add_argument("ico")
    args = parser.parse_args()
    images = []
    for size in [int(s) for s in args.sizes.split(",")]:
        png = subprocess.run([args.rsvg, "-w", str(size), "-h", str(size), args.svg],
                             check=True, stdout=subprocess.PIPE).stdout
        width, height, rows = read_png(png)
        if args.grey:
            rows = grey(rows)
        body = write_png(width, height, rows) if size >= 256 else bitmap(width, height, rows)
        images.append((width, height, body))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, height, body in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    for _, _, body in images:
        out += body
    with open(args.ico, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        sys.exit("make_ico.py: %s" % error)
