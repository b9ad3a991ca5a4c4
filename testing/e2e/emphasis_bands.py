#!/usr/bin/env python3
"""Compares the ink around each text line of two screenshots of the same
page, for the emphasis marks' window test: the lines are found in the
plain shot, and each line's band (the line and half the gap to each
neighbour) is counted in both, as pixels clearly darker than the page;
and, in the marked shot, the band's ink over each gap between the line's
words wider than WIDE_GAP pixels (less MARGIN at each side, for a mark
overhanging its letter), where marks put none.
  emphasis_bands.py PLAIN MARKED X Y W H
prints one JSON list of [plain, marked, over the wide gaps] counts, top to
bottom."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from page_ink import lines, region  # noqa: E402

WIDE_GAP = 12
MARGIN = 2


def inked(image, x, y, w, h, top, bottom):
    px = region(image, x, y + top, w, bottom - top)
    return sum(1 for p in px if p < 224)


def wide_gaps(image, line):
    """The runs of columns (left, right) within the line that hold no ink,
    wider than WIDE_GAP."""
    left, w = line["left"], line["right"] - line["left"] + 1
    h = line["bottom"] - line["top"] + 1
    px = region(image, left, line["top"], w, h)
    empty = [all(px[r * w + c] >= 224 for r in range(h)) for c in range(w)]
    runs, c = [], 0
    while c < w:
        start = c
        while c < w and empty[c]:
            c += 1
        if c - start > WIDE_GAP:
            runs.append((left + start, left + c - 1))
        c += 1
    return runs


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
        over_gaps = 0
        for a, b in wide_gaps(plain, line):
            over_gaps += inked(marked, a + MARGIN, y, b - a + 1 - 2 * MARGIN, h, top, bottom)
        out.append([inked(plain, x, y, w, h, top, bottom), inked(marked, x, y, w, h, top, bottom), over_gaps])
    print(json.dumps(out))


if __name__ == "__main__":
    main()
