#!/usr/bin/env python3
"""Writes a PLATFORM_C or PLATFORM_Z printer stream without its 00 00 separators.

Usage: without_fillers.py STREAM LISTING OUT

LISTING is what velquin-decode printed for STREAM: one element a line, its byte offset
first. Every element the decoder read as a "00 00" separator is left out of OUT, the rest is
copied as it stands. Two streams of the same job that differ only where the keep-alive
filler (00 00 every 10 seconds while the job computes) fell are then equal.
"""
import re
import sys


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    stream_path, listing_path, out_path = sys.argv[1:]
    with open(stream_path, "rb") as f:
        data = f.read()
    cuts = []
    with open(listing_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"\s*(\d+)\s+00 00\s*$", line)
            if m:
                cuts.append(int(m.group(1)))
    out = bytearray()
    pos = 0
    for cut in sorted(cuts):
        if cut < pos or data[cut:cut + 2] != b"\0\0":
            print(f"offset {cut} is not a separator", file=sys.stderr)
            return 1
        out += data[pos:cut]
        pos = cut + 2
    out += data[pos:]
    with open(out_path, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
