#!/usr/bin/env python3
"""Draws nibbox.png, the widget box icon of TNibbox: the hex box as the test window shows it,
a sunken white field with zero-padded uppercase hex digits and the text cursor after them.
Pixel by pixel, so that it stays sharp at Designer's small sizes. Run it after changing the
drawing and commit the PNG:  python3 design/designer/icons/draw_nibbox_icon.py"""

import pathlib
import struct
import zlib

SIZE = 32
# The digits in a 5 x 7 cell, one string a row.
GLYPHS = {
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
}
CLEAR = (0, 0, 0, 0)
FIELD = (255, 255, 255, 255)
DIGIT = (0, 0, 0, 255)
CURSOR = (0, 0, 0, 255)
SHADOW_OUTER, SHADOW_INNER = (128, 128, 128, 255), (64, 64, 64, 255)
LIGHT_OUTER, LIGHT_INNER = (240, 240, 240, 255), (212, 212, 212, 255)


def draw():
    pixels = [[CLEAR] * SIZE for _ in range(SIZE)]
    left, top, right, bottom = 0, 7, SIZE - 1, 24
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            pixels[y][x] = FIELD
    # The sunken edge: dark above and left, light below and right, two pixels deep.
    for x in range(left, right + 1):
        pixels[top][x], pixels[bottom][x] = SHADOW_OUTER, LIGHT_OUTER
        if left < x < right:
            pixels[top + 1][x], pixels[bottom - 1][x] = SHADOW_INNER, LIGHT_INNER
    for y in range(top, bottom + 1):
        pixels[y][left], pixels[y][right] = SHADOW_OUTER, LIGHT_OUTER
        if top < y < bottom:
            pixels[y][left + 1], pixels[y][right - 1] = SHADOW_INNER, LIGHT_INNER
    pixels[bottom][left] = SHADOW_OUTER
    x0, y0 = 4, 12
    for n, digit in enumerate("00A5"):
        for row, bits in enumerate(GLYPHS[digit]):
            for column, bit in enumerate(bits):
                if bit == "1":
                    pixels[y0 + row][x0 + n * 6 + column] = DIGIT
    for y in range(y0 - 1, y0 + 8):
        pixels[y][x0 + 4 * 6] = CURSOR
    return pixels


def png(pixels):
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    (pathlib.Path(__file__).parent / "nibbox.png").write_bytes(png(draw()))
