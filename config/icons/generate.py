#!/usr/bin/env python3
"""Draws the application icon and writes every size the bundle needs.

The artwork is geometry, not a drawing file, so the icon can be rebuilt
byte for byte: `python3 config/icons/generate.py` rewrites the files here.
32x32.rgba is the raw default window icon that the executable compiles in;
icon.svg is the same geometry for the icon theme's scalable size.
"""

import os
import struct
import zlib

BACKGROUND = (49, 46, 129)
LETTER = (211, 223, 255)
SAMPLES = 4  # per axis, for smooth edges


def inside_rounded_square(x, y):
    r = 0.1875
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_letter(x, y):
    # A "P": a stem, two bars and the outer half of a ring joining them.
    if 0.32 <= x <= 0.45 and 0.22 <= y <= 0.78:
        return True
    if 0.32 <= x <= 0.52 and (0.22 <= y <= 0.34 or 0.49 <= y <= 0.61):
        return True
    if x >= 0.52:
        d2 = (x - 0.52) ** 2 + (y - 0.415) ** 2
        return 0.075 ** 2 <= d2 <= 0.195 ** 2
    return False


def render(size):
    out = bytearray()
    n = SAMPLES * SAMPLES
    for py in range(size):
        for px in range(size):
            square = letter = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y):
                        square += 1
                        if inside_letter(x, y):
                            letter += 1
            if square == 0:
                out += bytes(4)
                continue
            t = letter / square
            rgb = [round(b + (l - b) * t) for b, l in zip(BACKGROUND, LETTER)]
            out += bytes(rgb + [round(255 * square / n)])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    # Icon directory with PNG-compressed entries; 0 in a size byte means 256.
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        data += blob
    return head + entries + data


def svg():
    # The shapes of inside_rounded_square and inside_letter on a 256 grid;
    # the letter is one path, so its parts meet without seams.
    def n(v):
        return f"{v * 256:g}"

    def rgb(c):
        return "#%02x%02x%02x" % c

    def box(x0, y0, x1, y1):
        return f"M{n(x0)} {n(y0)}H{n(x1)}V{n(y1)}H{n(x0)}Z"

    ring_x, ring_y, outer, inner = 0.52, 0.415, 0.195, 0.075
    bowl = (f"M{n(ring_x)} {n(ring_y - outer)}A{n(outer)} {n(outer)} 0 0 1 {n(ring_x)} {n(ring_y + outer)}"
            f"V{n(ring_y + inner)}A{n(inner)} {n(inner)} 0 0 0 {n(ring_x)} {n(ring_y - inner)}Z")
    letter = box(0.32, 0.22, 0.45, 0.78) + box(0.32, 0.22, 0.52, 0.34) + box(0.32, 0.49, 0.52, 0.61) + bowl
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n'
        f'  <rect width="256" height="256" rx="{n(0.1875)}" fill="{rgb(BACKGROUND)}"/>\n'
        f'  <path fill="{rgb(LETTER)}" d="{letter}"/>\n'
        '</svg>\n'
    ).encode()


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(blob) + 8) + blob for kind, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pngs = {size: png(size, render(size)) for size in (32, 128, 256)}
    files = {
        "32x32.rgba": render(32),
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
        "icon.icns": icns([(b"ic11", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]),
        "icon.svg": svg(),
    }
    for name, blob in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
