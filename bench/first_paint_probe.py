#!/usr/bin/env python3
"""Starts a program and waits for its window's first frame with content.

    bench/first_paint_probe.py X Y W H [--colours N] [--timeout S] -- PROGRAM ARGS...

Starts PROGRAM, then reads the rectangle (X, Y, W, H) of the root window of
$DISPLAY every few milliseconds until it holds at least N distinct colours
(default 24): an empty place, a window's plain background or a blank web
view has one or two, a painted book cover with its title in anti-aliased
text has many. Prints the milliseconds from the start to that frame and the
program's process id, and leaves the program running (the caller measures
it and ends it); exits 1 if no such frame came before the timeout.

Nothing here knows which program drew the frame, so the same probe measures
any program whose window starts at the top left of an empty display (no
window manager places it elsewhere under Xvfb).
"""

import argparse
import ctypes
import os
import subprocess
import sys
import time

from screen_probe import x11 as xlib


def monotonic_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int),
        ('height', ctypes.c_int), ('border_width', ctypes.c_int), ('depth', ctypes.c_int),
        ('visual', ctypes.c_void_p), ('root', ctypes.c_ulong), ('class_', ctypes.c_int),
        ('bit_gravity', ctypes.c_int), ('win_gravity', ctypes.c_int),
        ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
        ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int),
        ('colormap', ctypes.c_ulong), ('map_installed', ctypes.c_int),
        ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
        ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
        ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p),
    ]


IS_VIEWABLE = 2
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def open_display():
    """A function that reads a rectangle of $DISPLAY as it is shown, giving
    (bytes, width, height, bytes per line, bytes per pixel), or None when
    no window holds it; None when the display cannot be opened."""
    xlib.XFree.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(os.environ.get('DISPLAY', '').encode())
    if not display:
        return None
    root = xlib.XDefaultRootWindow(display)
    xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                ctypes.POINTER(ctypes.c_uint)]
    xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(XWindowAttributes)]
    # A window that goes away between the listing and the read is an error
    # that would end the process; it is skipped instead.
    ignore_errors = ERROR_HANDLER(lambda d, e: 0)
    xlib.XSetErrorHandler(ignore_errors)
    all_planes = (1 << 64) - 1
    z_pixmap = 2

    # A window with a visual of its own (GTK's windows with an alpha channel)
    # is not in a read of the root window: the topmost viewable window that
    # holds the rectangle is read itself.
    def grab(x, y, w, h):
        parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not xlib.XQueryTree(display, root, ctypes.byref(root_out), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return None
        windows = [children[i] for i in range(count.value)]
        if children:
            xlib.XFree(children)
        for window in reversed(windows):
            a = XWindowAttributes()
            if not xlib.XGetWindowAttributes(display, window, ctypes.byref(a)):
                continue
            if a.map_state != IS_VIEWABLE:
                continue
            if a.x <= x and a.y <= y and x + w <= a.x + a.width and y + h <= a.y + a.height:
                image = xlib.XGetImage(display, window, x - a.x, y - a.y, w, h, all_planes,
                                       z_pixmap)
                if not image:
                    return None
                im = image.contents
                raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
                shape = (raw, im.width, im.height, im.bytes_per_line, im.bits_per_pixel // 8)
                xlib.XDestroyImage(image)
                return shape
        return None
    grab.keep = ignore_errors
    return grab


def colours_in(image, enough):
    """The distinct colours of every other pixel of every other row of a
    grab, counted up to `enough`."""
    raw, width, height, stride, step = image
    colours = set()
    for row in range(0, height, 2):
        line = raw[row * stride:row * stride + width * step]
        colours.update(line[i:i + 3] for i in range(0, len(line), step * 2))
        if len(colours) >= enough:
            break
    return len(colours)


def watch(command, timeout, waiting_for, poll):
    """Starts `command` and calls poll(begin) every few milliseconds until it
    gives the moment (in ms from `begin`) to print; prints it with the
    program's process id. Exits 1 when the program ends first or nothing
    came before the timeout (in seconds)."""
    begin = monotonic_ms()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sys.stderr)
    deadline = begin + timeout * 1000
    while monotonic_ms() < deadline:
        moment = poll(begin)
        if moment is not None:
            print(f'{moment:.0f} {child.pid}')
            return 0
        if child.poll() is not None:
            print(f'the program ended ({child.returncode}) before {waiting_for}', file=sys.stderr)
            return 1
        time.sleep(0.004)
    print(f'{waiting_for} did not come in time', file=sys.stderr)
    print(f'- {child.pid}')
    return 1


def probe_arguments(parser):
    """The options before "--", the program and its arguments after it, and
    the display's grab; exits when there is no program or display."""
    argv = sys.argv[1:]
    split = argv.index('--') if '--' in argv else len(argv)
    args = parser.parse_args(argv[:split])
    command = argv[split + 1:]
    if not command:
        parser.error('no program to start')
    grab = open_display()
    if grab is None:
        print('cannot open the display', file=sys.stderr)
        sys.exit(2)
    return args, command, grab


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('rect', nargs=4, type=int)
    parser.add_argument('--colours', type=int, default=24)
    parser.add_argument('--timeout', type=float, default=30.0)
    args, command, grab = probe_arguments(parser)

    def painted(begin):
        image = grab(*args.rect)
        if image and colours_in(image, args.colours) >= args.colours:
            return monotonic_ms() - begin
        return None
    return watch(command, args.timeout, 'its first frame', painted)


if __name__ == '__main__':
    sys.exit(main())
