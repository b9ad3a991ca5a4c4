#!/usr/bin/env python3
"""Clicks a button as soon as it is shown and times what a region of the
screen does after it, read from outside the program (bench/screen_probe.py).

    continue_reading_probe.py BUTTON PAGE [--quiet S] [--timeout S] [--frames DIR]
                              [--launched MS] [--settled-log FILE --settled-mark MARK]
                              [--key-after S]

BUTTON and PAGE are rectangles X,Y,W,H of the root window of $DISPLAY. The
probe waits until the button shows its label (text pixels), presses and
releases the first mouse button in its middle (XTest), and from then reads
PAGE every few milliseconds, keeping the time of every grab that differs
from the one before, until it has stayed the same for --quiet seconds
(default 5) or --timeout (default 40) has passed. Prints one JSON line: the
wall-clock time of the click (ms since the epoch, for the program's timing
marks), and, in ms after it, the first change, the first grab with a page
of text and the last change, with every change and its text pixels. With
--frames, every grab that differs is kept in DIR as a PPM picture named
after its ms; with --launched (the wall-clock ms at which the program was
started) also the ms from then to the button shown. With --settled-log,
the quiet seconds count only from the time the program's log FILE shows
the timing mark MARK (the book laid out at its place, whole): a page still
being laid out can go on unchanged for seconds and then be drawn again.
With --key-after, the Right arrow key is pressed (XTest) S seconds after
the first page of text is seen, as a reader who reads on at once, and the
ms from the key to the next change of PAGE (the page turned) is printed as
key_answer_ms.
"""

import argparse
import ctypes
import json
import os
import sys
import time

from screen_probe import ScreenProbe, x11

xtst = ctypes.CDLL('libXtst.so.6')
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
# The Right arrow's keysym.
_XK_RIGHT = 0xff53
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# Text pixels of a page of a book's text (a few lines of a label are far fewer).
_PAGE_TEXT = 10_000


def rect(value):
    parts = [int(v) for v in value.split(',')]
    if len(parts) != 4:
        raise argparse.ArgumentTypeError('a rectangle is X,Y,W,H')
    return tuple(parts)


def keep_frame(folder, ms, grab, region):
    """The grab (blue, green, red, pad per pixel) as a PPM picture."""
    os.makedirs(folder, exist_ok=True)
    _, _, w, h = region
    rgb = bytearray(w * h * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = grab[2::4][:w * h], grab[1::4][:w * h], grab[0::4][:w * h]
    with open(os.path.join(folder, f'{ms:06d}.ppm'), 'wb') as out:
        out.write(b'P6 %d %d 255\n' % (w, h) + bytes(rgb))


def settled_mark(path, mark, offset):
    """The wall-clock ms at which the log at `path` shows the timing mark
    `mark` (None while it does not), read on from byte `offset`, and how
    far it has been read: lines are read whole."""
    try:
        with open(path, 'rb') as log:
            log.seek(offset)
            text = log.read()
    except OSError:
        return None, offset
    whole = text[:text.rfind(b'\n') + 1]
    for line in whole.decode('utf-8', 'replace').splitlines():
        parts = line.split('[timing] ', 1)
        fields = parts[1].split() if len(parts) == 2 else []
        if len(fields) >= 2 and fields[0] == mark and fields[1].isdigit():
            return float(fields[1]), offset + len(whole)
    return None, offset + len(whole)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('button', type=rect)
    parser.add_argument('page', type=rect)
    parser.add_argument('--quiet', type=float, default=5.0)
    parser.add_argument('--timeout', type=float, default=40.0)
    parser.add_argument('--display', default=None)
    parser.add_argument('--frames', default=None)
    parser.add_argument('--launched', type=float, default=None)
    parser.add_argument('--click-after', type=float, default=0.0)
    parser.add_argument('--settled-log', default=None)
    parser.add_argument('--settled-mark', default='surface:landed')
    parser.add_argument('--key-after', type=float, default=None)
    args = parser.parse_args()
    display = args.display or os.environ.get('DISPLAY', ':0')

    button = ScreenProbe(display, args.button)
    shown = button.wait_for_text(150, timeout=120.0)
    if shown is None:
        print(json.dumps({'error': 'the button was never shown', 'most': button.most}))
        return 1
    if args.click_after > 0:
        time.sleep(args.click_after)
    x, y, w, h = args.button
    dpy = button.display
    xtst.XTestFakeMotionEvent(dpy, -1, x + w // 2, y + h // 2, 0)
    xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
    xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
    x11.XSync(dpy, 0)
    clicked = time.time() * 1000.0

    page = ScreenProbe(display, args.page)
    last = page.grab()
    # Without a log to read, the page counts as settled at once.
    settled_at = None if args.settled_log else clicked
    log_read = 0
    changes = []
    first_text = None
    key_at = key_answer = None
    end = clicked + args.timeout * 1000.0
    while True:
        now = time.time() * 1000.0
        if (args.key_after is not None and first_text is not None and key_at is None
                and now >= clicked + first_text + args.key_after * 1000.0):
            code = x11.XKeysymToKeycode(dpy, _XK_RIGHT)
            xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
            xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
            x11.XSync(dpy, 0)
            key_at = time.time() * 1000.0
        grab = page.grab()
        if grab != last:
            last = grab
            if key_at is not None and key_answer is None:
                key_answer = round(time.time() * 1000.0 - key_at)
            text = page.text_flags(grab).bit_count()
            changes.append((round(now - clicked), text))
            if args.frames:
                keep_frame(args.frames, changes[-1][0], grab, args.page)
            if first_text is None and text >= _PAGE_TEXT:
                first_text = round(now - clicked)
        if settled_at is None:
            settled_at, log_read = settled_mark(args.settled_log, args.settled_mark, log_read)
        quiet_since = max(changes[-1][0] + clicked if changes else clicked, settled_at or now)
        if now - quiet_since > args.quiet * 1000.0 or now > end:
            break
        time.sleep(0.003)
    print(json.dumps({
        'clicked_at': round(clicked),
        'button_shown_before_click_ms': round(clicked - shown),
        'button_shown_after_launch_ms': round(shown - args.launched) if args.launched else None,
        'first_change_ms': changes[0][0] if changes else None,
        'first_page_text_ms': first_text,
        'settled_ms': round(settled_at - clicked) if settled_at else None,
        'last_change_ms': changes[-1][0] if changes else None,
        'key_answer_ms': key_answer,
        'timed_out': now > end,
        'changes': changes[:60],
    }))
    return 0


if __name__ == '__main__':
    sys.exit(main())
