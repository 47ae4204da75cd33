#!/usr/bin/env python3
"""Draws puxador's icon and writes it as a Windows .ico file:

    make-icon.py OUT.ico

A cheque above an arrow pointing down (the report coming in), on a blue
tile, at 16, 24, 32, 48 and 256 pixels, 32-bit with alpha. Drawn from
shapes with a fixed supersampling, so that every run writes the same bytes.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per axis, for smooth edges

TILE = (31, 78, 121)
CHEQUE = (250, 250, 244)
INK = (120, 130, 140)
ARROW = (112, 190, 71)


def inside_rounded(u, v, lo, hi, r):
    if u < lo or u > hi or v < lo or v > hi:
        return False
    cu = min(max(u, lo + r), hi - r)
    cv = min(max(v, lo + r), hi - r)
    return (u - cu) ** 2 + (v - cv) ** 2 <= r * r


def colour_at(u, v):
    """The colour at (u, v) of the unit square (v grows downwards), or None."""
    if 0.42 <= u <= 0.58 and 0.56 <= v <= 0.74:
        return ARROW
    if 0.72 <= v <= 0.93 and abs(u - 0.5) <= (0.93 - v) * 1.05:
        return ARROW
    if 0.12 <= u <= 0.88 and 0.16 <= v <= 0.58:
        if 0.20 <= u <= 0.60 and 0.27 <= v <= 0.33:
            return INK
        if 0.20 <= u <= 0.80 and 0.41 <= v <= 0.47:
            return INK
        return CHEQUE
    if inside_rounded(u, v, 0.02, 0.98, 0.18):
        return TILE
    return None


def image(size):
    """BGRA rows, bottom row first, as an .ico's bitmap holds them."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    c = colour_at(u, v)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += c[i]
            if covered:
                r, g, b = (round(t / covered) for t in total)
            else:
                r = g = b = 0
            alpha = round(255 * covered / (SAMPLES * SAMPLES))
            row += bytes((b, g, r, alpha))
        rows.append(bytes(row))
    return b"".join(reversed(rows))


def png(size):
    """The image as PNG (RGBA), the form Windows takes for the 256-pixel one."""
    bottom_up = image(size)
    stride = 4 * size
    raw = bytearray()
    for y in range(size):
        row = bottom_up[(size - 1 - y) * stride:(size - y) * stride]
        raw.append(0)  # no filter
        for x in range(0, stride, 4):
            b, g, r, a = row[x:x + 4]
            raw += bytes((r, g, b, a))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def entry_data(size):
    if size >= 256:
        return png(size)
    pixels = image(size)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # transparency comes from alpha
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon.py OUT.ico")
    images = [entry_data(size) for size in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(SIZES)))
    offset = 6 + 16 * len(SIZES)
    for size, data in zip(SIZES, images):
        side = size if size < 256 else 0  # 0 means 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
