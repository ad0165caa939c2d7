#!/usr/bin/env python3
"""Where the marks of a page are: pbm_bounds.py FILE.pbm

Prints "LEFT TOP RIGHT WIDTH" of a raw PBM (P4) picture: its leftmost marked column, its top
marked row, its rightmost marked column (all from 0) and its width, in pixels. A page
without marks gives "WIDTH -1 -1 WIDTH". Exits 1 on a file that is not a raw PBM.
"""

import re
import sys

# The header: magic, width and height, comments allowed between them, one blank after.
HEADER = re.compile(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s")


def bounds(data):
    match = HEADER.match(data)
    if not match:
        raise ValueError("not a PBM")
    width, height = int(match.group(1)), int(match.group(2))
    row_bytes = (width + 7) // 8
    pixels = data[match.end():]
    if len(pixels) < row_bytes * height:
        raise ValueError("the picture is cut short")
    # The bits of the last byte of a row beyond the width are padding.
    padding_mask = (0xFF << (-width % 8)) & 0xFF
    left, top, right = width, -1, -1
    for y in range(height):
        row = bytearray(pixels[y * row_bytes:(y + 1) * row_bytes])
        if row:
            row[-1] &= padding_mask
        marked = row.strip(b"\0")
        if not marked:
            continue
        if top < 0:
            top = y
        first = len(row) - len(row.lstrip(b"\0"))
        last = len(row.rstrip(b"\0")) - 1
        # The leftmost set bit of the first marked byte, the rightmost of the last.
        left = min(left, first * 8 + 8 - row[first].bit_length())
        right = max(right, last * 8 + 8 - (row[last] & -row[last]).bit_length())
    return left, top, right, width


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pbm_bounds.py FILE.pbm")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        left, top, right, width = bounds(data)
    except ValueError as e:
        sys.exit(f"{sys.argv[1]}: {e}")
    print(left, top, right, width)


if __name__ == "__main__":
    main()
