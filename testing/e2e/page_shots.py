#!/usr/bin/env python3
"""Compares the text lines of a page region across screenshots, for the
reader's window tests (the lines as page_ink.py finds them).
  page_shots.py steady X Y W H IMAGE...
    the screenshots in the order taken: from the first one that shows at
    least three lines in the region, does every later one show the same
    lines in the same places with the same ink, on margins of the same
    colour (the pixel at the middle of the region's left edge, beside a
    page standing upright in it)? Prints one JSON object:
    "first" (the index of that shot, or null), "changed" (the indexes of
    the later shots that differ) and "lines" (the lines of the first).
  page_shots.py extent X Y W H IMAGE
    the region's lines as one box and their count: {"lines", "left",
    "right", "top", "bottom", "ink", "first"} (ink: the dark pixels; first:
    the height of the first line; "lines" 0 and nothing else when none)
  page_shots.py edges X Y W H IMAGE
    how sharp the region's ink is: the share of its non-background pixels
    that are grey rather than dark, {"grey": fraction}; a bitmap scaled up
    has soft edges and so more grey
The images are read through ImageMagick's convert."""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_ink import DARK, lines, region  # noqa: E402

# How far the ink of a line may vary between two shots of the same drawing
# (the text layer's selection handles and a cursor can add a few pixels).
INK_SLACK = 0.02


def ink(image, x, y, w, h):
    return sum(1 for p in region(image, x, y, w, h) if p < DARK)


def shot_lines(image, x, y, w, h):
    return [(l["top"], l["bottom"], l["left"], l["right"]) for l in lines(image, x, y, w, h)]


def margin(image, x, y, w, h):
    return region(image, x + 1, y + h // 2, 1, 1, gray=False)


def steady(box, images):
    first = None
    changed = []
    # Most shots repeat the one before: each distinct file is measured once.
    measured = {}
    for i, image in enumerate(images):
        with open(image, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        if digest not in measured:
            measured[digest] = (shot_lines(image, *box), ink(image, *box), margin(image, *box))
        found, dark, around = measured[digest]
        if first is None:
            if len(found) >= 3:
                first, want, want_ink, want_margin = i, found, dark, around
            continue
        if found != want or abs(dark - want_ink) > INK_SLACK * want_ink or around != want_margin:
            changed.append(i)
    return {"first": first, "changed": changed, "lines": want if first is not None else []}


def extent(box, image):
    found = lines(image, *box)
    if not found:
        return {"lines": 0}
    return {
        "lines": len(found),
        "left": min(l["left"] for l in found),
        "right": max(l["right"] for l in found),
        "top": min(l["top"] for l in found),
        "bottom": max(l["bottom"] for l in found),
        "ink": ink(image, *box),
        "first": found[0]["bottom"] - found[0]["top"] + 1,
    }


def edges(box, image):
    px = region(image, *box)
    dark = sum(1 for p in px if p < DARK)
    grey = sum(1 for p in px if DARK <= p < 200)
    return {"grey": grey / max(1, dark + grey)}


if __name__ == "__main__":
    what, *args = sys.argv[1:]
    box = tuple(map(int, args[:4]))
    images = args[4:]
    if what == "steady":
        print(json.dumps(steady(box, images)))
    elif what == "extent":
        print(json.dumps(extent(box, images[0])))
    else:
        print(json.dumps(edges(box, images[0])))
