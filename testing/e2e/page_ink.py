#!/usr/bin/env python3
"""Measures the ink of a screenshot region, for the reader's window tests.
  page_ink.py lines IMAGE X Y W H
    the text lines in the region (rows with dark pixels, grouped across
    gaps of up to GAP rows, so that the dot of an "i" stays with its line),
    one JSON object each: top, bottom, left, right (the ink's extent) and, for a
    serif test, the dark pixels of the line's bottom row ("foot") and of the
    row at 60% of its height ("stem")
  page_ink.py halves IMAGE X Y W H
    the pixels that differ from the region's corner colour in its left and
    right halves, as {"left": N, "right": N}
  page_ink.py colour IMAGE X Y W H RRGGBB
    the extent of the pixels near that colour (within 60 in each channel),
    as {"count": N, "left": X, "right": X, "top": Y, "bottom": Y} (the
    extent null when there are none)
  page_ink.py tint IMAGE X Y W H RRGGBB
    the extent of the pixels tinted toward that colour, as drawn through it
    when it is laid translucent over the page: where the colour's channels
    differ by 40 or more, the pixel's differ the same way by at least a
    fifth as much (white, grey and black differ by nothing); as for colour
  page_ink.py bands IMAGE X Y W H RRGGBB
    the runs of rows that hold that colour (within 8 in each channel, in
    at least 8 pixels of the row), as [{"top": Y, "bottom": Y}, ...]: the
    extent down the page of each band of that colour
  page_ink.py box IMAGE X Y W H
    the extent of the region's dark pixels, as {"left", "top", "right",
    "bottom"} (the outermost dark pixels, inclusive), or null without any
The image is read through ImageMagick's convert."""
import json
import subprocess
import sys

DARK = 110
GAP = 4


def region(image, x, y, w, h, gray=True):
    fmt = "gray:-" if gray else "rgb:-"
    data = subprocess.run(
        ["convert", image, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", *(["-colorspace", "gray"] if gray else []), fmt],
        capture_output=True,
        check=True,
    ).stdout
    return data


def lines(image, x, y, w, h):
    px = region(image, x, y, w, h)
    dark = [[px[r * w + c] < DARK for c in range(w)] for r in range(h)]
    inked = [any(row) for row in dark]
    out = []
    r = 0
    while r < h:
        if not inked[r]:
            r += 1
            continue
        top = r
        bottom = r
        while r < h and any(inked[r : r + GAP + 1]):
            if inked[r]:
                bottom = r
            r += 1
        cols = [c for c in range(w) if any(dark[rr][c] for rr in range(top, bottom + 1))]
        stem_row = top + int(0.6 * (bottom - top))
        out.append(
            {
                "top": y + top,
                "bottom": y + bottom,
                "left": x + cols[0],
                "right": x + cols[-1],
                "foot": sum(dark[bottom]),
                "stem": sum(dark[stem_row]),
            }
        )
    return out


def halves(image, x, y, w, h):
    px = region(image, x, y, w, h, gray=False)
    corner = px[0:3]
    counts = {"left": 0, "right": 0}
    for r in range(h):
        for c in range(w):
            i = 3 * (r * w + c)
            if max(abs(px[i + k] - corner[k]) for k in range(3)) > 24:
                counts["left" if c < w // 2 else "right"] += 1
    return counts


def colour(image, x, y, w, h, rgb):
    px = region(image, x, y, w, h, gray=False)
    want = [int(rgb[k : k + 2], 16) for k in (0, 2, 4)]
    cols, rows = [], []
    for r in range(h):
        for c in range(w):
            i = 3 * (r * w + c)
            if all(abs(px[i + k] - want[k]) <= 60 for k in range(3)):
                cols.append(c)
                rows.append(r)
    return extent(x, y, cols, rows)


def tint(image, x, y, w, h, rgb):
    px = region(image, x, y, w, h, gray=False)
    want = [int(rgb[k : k + 2], 16) for k in (0, 2, 4)]
    pairs = [(a, b) for a in range(3) for b in range(3) if want[a] - want[b] >= 40]
    cols, rows = [], []
    for r in range(h):
        for c in range(w):
            i = 3 * (r * w + c)
            if pairs and all(px[i + a] - px[i + b] >= (want[a] - want[b]) / 5 for a, b in pairs):
                cols.append(c)
                rows.append(r)
    return extent(x, y, cols, rows)


def extent(x, y, cols, rows):
    if not cols:
        return {"count": 0, "left": None, "right": None, "top": None, "bottom": None}
    return {"count": len(cols), "left": x + min(cols), "right": x + max(cols), "top": y + min(rows), "bottom": y + max(rows)}


def bands(image, x, y, w, h, rgb):
    px = region(image, x, y, w, h, gray=False)
    want = [int(rgb[k : k + 2], 16) for k in (0, 2, 4)]
    held = []
    for r in range(h):
        row = px[3 * r * w : 3 * (r + 1) * w]
        count = sum(1 for c in range(w) if all(abs(row[3 * c + k] - want[k]) <= 8 for k in range(3)))
        held.append(count >= 8)
    out, r = [], 0
    while r < h:
        if held[r]:
            top = r
            while r < h and held[r]:
                r += 1
            out.append({"top": y + top, "bottom": y + r - 1})
        r += 1
    return out


def box(image, x, y, w, h):
    px = region(image, x, y, w, h)
    rows = [r for r in range(h) if min(px[r * w : (r + 1) * w]) < DARK]
    cols = [c for c in range(w) if min(px[c::w]) < DARK]
    if not rows:
        return None
    return {"left": x + cols[0], "top": y + rows[0], "right": x + cols[-1], "bottom": y + rows[-1]}


if __name__ == "__main__":
    what, image, *args = sys.argv[1:]
    x, y, w, h = map(int, args[:4])
    if what in ("colour", "tint", "bands"):
        print(json.dumps({"colour": colour, "tint": tint, "bands": bands}[what](image, x, y, w, h, args[4])))
    else:
        print(json.dumps({"lines": lines, "halves": halves, "box": box}[what](image, x, y, w, h)))
