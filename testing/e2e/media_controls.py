#!/usr/bin/env python3
"""Finds the web engine's <audio controls> bars in a screenshot region and,
in each, the scrubber's knob: the bright column, taller than a third of the
bar, that the engine draws only once it knows the media's duration (until
then a spinner stands in its place).
  media_controls.py IMAGE X Y W H
prints one JSON object a bar, top to bottom: top, bottom, left, right and
knob, the knob's place along the bar from 0 (start) to 1 (end), or null
when there is no knob. The image is read through ImageMagick's convert."""
import json
import subprocess
import sys

BAR_GREY = (0x70, 0xA0)  # the bar's grey, in each channel
BRIGHT = 215
MIN_WIDTH = 120  # grey pixels in a row of a bar


def pixels(image, x, y, w, h):
    data = subprocess.run(["convert", image, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return [[tuple(data[(r * w + c) * 3 : (r * w + c) * 3 + 3]) for c in range(w)] for r in range(h)]


def is_bar(p):
    return all(BAR_GREY[0] <= v <= BAR_GREY[1] for v in p) and max(p) - min(p) < 12


def bars(rows):
    # Rows with at least MIN_WIDTH pixels of the bar's grey, grouped.
    found, start = [], None
    for r, row in enumerate(rows + [[]]):
        grey = sum(is_bar(p) for p in row) >= MIN_WIDTH if row else False
        if grey and start is None:
            start = r
        elif not grey and start is not None:
            if r - start >= 10:
                found.append((start, r - 1))
            start = None
    return found


def main():
    image, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    rows = pixels(image, x, y, w, h)
    out = []
    for top, bottom in bars(rows):
        middle = rows[(top + bottom) // 2]
        cols = [c for c, p in enumerate(middle) if is_bar(p)]
        left, right = cols[0], cols[-1]
        # The knob runs along the track between the play button and the time.
        span = range(left + (right - left) // 6, right - (right - left) // 5)
        tall = [c for c in span if sum(min(rows[r][c]) >= BRIGHT for r in range(top, bottom + 1)) * 3 > bottom - top + 1]
        knob = None
        if tall:
            centre = sum(tall) / len(tall)
            knob = round((centre - span.start) / (span.stop - 1 - span.start), 2)
        out.append({"top": y + top, "bottom": y + bottom, "left": x + left, "right": x + right, "knob": knob})
    print(json.dumps(out))


if __name__ == "__main__":
    main()
