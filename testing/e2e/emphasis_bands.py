#!/usr/bin/env python3
"""Compares the ink around each text line of two screenshots of the same
page, for the emphasis marks' window test: the lines are found in the
plain shot, and each line's band (the line and half the gap to each
neighbour) is counted in both, as pixels clearly darker than the page.
  emphasis_bands.py PLAIN MARKED X Y W H
prints one JSON list of [plain, marked] counts, top to bottom."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from page_ink import lines, region  # noqa: E402


def inked(image, x, y, w, h, top, bottom):
    px = region(image, x, y + top, w, bottom - top)
    return sum(1 for p in px if p < 224)


def main():
    plain, marked = sys.argv[1:3]
    x, y, w, h = map(int, sys.argv[3:7])
    found = lines(plain, x, y, w, h)
    out = []
    for i, line in enumerate(found):
        above = found[i - 1]["bottom"] if i else y
        below = found[i + 1]["top"] if i + 1 < len(found) else y + h
        top = (above + line["top"]) // 2 - y
        bottom = (line["bottom"] + below) // 2 - y
        out.append([inked(plain, x, y, w, h, top, bottom), inked(marked, x, y, w, h, top, bottom)])
    print(json.dumps(out))


if __name__ == "__main__":
    main()
