#!/usr/bin/env python3
"""Waits until the screen of DISPLAY stops changing, for the window tests.
  screen_settles.py TIMEOUT [BEFORE]
    takes screenshots of the root window 0.25 s apart until four in a row
    show the same screen (no more than 64 pixels differ, as a text caret's
    blink does: the screen stood still for 0.75 s, longer than the pages
    wait before they answer typing), and exits 0 then, 1 when the screen
    still changed after TIMEOUT seconds. With BEFORE (a raw screenshot saved by
    `screen_settles.py save FILE`) it waits instead, up to TIMEOUT, until
    the screen differs from it: the change an input makes has begun.
  screen_settles.py save FILE
    saves a raw screenshot of the root window in FILE."""
import subprocess
import sys
import time

CARET_PIXELS = 64
INTERVAL = 0.25
STILL = 3


def grab():
    return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout


def width():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, check=True).stdout.split()
    return int(out[0])


def differing_pixels(a, b, row, limit):
    """The pixels that differ between two screenshots, counted up to LIMIT."""
    if len(a) != len(b):
        return limit
    if a == b:
        return 0
    count = 0
    for start in range(0, len(a), row):
        ra, rb = a[start:start + row], b[start:start + row]
        if ra == rb:
            continue
        for x in range(0, row, 3):
            if ra[x:x + 3] != rb[x:x + 3]:
                count += 1
                if count >= limit:
                    return count
    return count


def main():
    if sys.argv[1] == "save":
        with open(sys.argv[2], "wb") as f:
            f.write(grab())
        return 0
    deadline = time.monotonic() + float(sys.argv[1])
    row = width() * 3
    last = grab()
    if len(sys.argv) > 2:
        with open(sys.argv[2], "rb") as f:
            before = f.read()
        while differing_pixels(before, last, row, CARET_PIXELS + 1) <= CARET_PIXELS:
            if time.monotonic() > deadline:
                return 1
            time.sleep(INTERVAL)
            last = grab()
        return 0
    still = 0
    while True:
        time.sleep(INTERVAL)
        now = grab()
        if differing_pixels(last, now, row, CARET_PIXELS + 1) <= CARET_PIXELS:
            still += 1
            if still >= STILL:
                return 0
        else:
            still = 0
            last = now
        if time.monotonic() > deadline:
            return 1


if __name__ == "__main__":
    sys.exit(main())
