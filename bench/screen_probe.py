"""What an X display shows, read from outside the programs on it: a grab of
a region of the root window (XGetImage through libX11, no other package),
and where in it text stands on a white page, which is how the benchmarks
tell from outside when a page's text has been drawn on the screen, for our
program and a peer alike.

    probe = ScreenProbe(':301', (0, 0, 1280, 800))
    shown_at = probe.wait_for_text(3000)
"""

import ctypes
import time

_ZPIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF
# A pixel's green below the first is dark (text: small print's glyphs are
# mostly the grey of their edges), above the second white (a page).
_DARK = 160
_WHITE = 224


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.POINTER(ctypes.c_char)),
                ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int)]


# The libX11 calls both screen probes make (bench/first_paint_probe.py too).
x11 = ctypes.CDLL('libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

# Byte value -> 1 when dark, when white.
_DARK_FLAG = bytes(1 if v < _DARK else 0 for v in range(256))
_WHITE_FLAG = bytes(1 if v > _WHITE else 0 for v in range(256))


class ScreenProbe:
    def __init__(self, display, region):
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit(f'cannot open display {display}')
        self.root = x11.XDefaultRootWindow(self.display)
        self.region = region
        # The most text pixels a wait saw, for telling why one timed out.
        self.most = 0

    def grab(self):
        """The region's pixels, 4 bytes each (blue, green, red, pad)."""
        x, y, w, h = self.region
        image = x11.XGetImage(self.display, self.root, x, y, w, h, _ALL_PLANES, _ZPIXMAP)
        if not image:
            raise SystemExit('XGetImage failed')
        try:
            if image.contents.bits_per_pixel != 32:
                raise SystemExit('the probe reads 32-bit displays only')
            return ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h)
        finally:
            x11.XDestroyImage(image)

    @staticmethod
    def text_flags(grab):
        """One bit per pixel, set where a dark pixel stands beside a white one
        (at most two pixels to its right): the edges of text on a page. A
        dark background (the bare root window) or a mid-grey toolbar sets
        none; a line of dark glyphs on a light toolbar sets a few hundred."""
        green = grab[1::4]
        dark = int.from_bytes(green.translate(_DARK_FLAG), 'big')
        white = int.from_bytes(green.translate(_WHITE_FLAG), 'big')
        # Bytes are 0 or 1, so a shift by 8 bits is a shift by one pixel.
        return dark & (white >> 8 | white >> 16)

    def wait_for_text(self, threshold, timeout=60.0, before=None, alive=None):
        """The wall-clock time (ms) of the first grab with at least
        `threshold` text pixels that were not text pixels in `before` (the
        text flags of a grab taken earlier, for a page drawn over another)."""
        end = time.time() + timeout
        while time.time() < end:
            at = time.time() * 1000.0
            flags = self.text_flags(self.grab())
            if before is not None:
                flags &= ~before
            count = flags.bit_count()
            self.most = max(self.most, count)
            if count >= threshold:
                return at
            if alive is not None and not alive():
                return None
            time.sleep(0.002)
        return None

    @staticmethod
    def visible(grab):
        """The grab's colours alone: the fourth byte of each pixel is not
        shown (a program may leave an alpha there, which changes as it
        paints the same colours again)."""
        shown = bytearray(grab)
        shown[3::4] = bytes(len(shown) // 4)
        return bytes(shown)

    def wait_for_still(self, region=None, quiet=2.0, timeout=10.0):
        """The wall-clock time (ms) of the first grab of the picture that
        stays: grabs `region` (default the whole probe region) until its
        colours have not changed for `quiet` seconds, and returns when the
        last change was first seen, or None when it never held still before
        `timeout`."""
        saved = self.region
        if region is not None:
            self.region = region
        try:
            end = time.time() + timeout
            last, since = self.visible(self.grab()), time.time() * 1000.0
            while time.time() < end:
                time.sleep(0.002)
                at = time.time() * 1000.0
                now = self.visible(self.grab())
                if now != last:
                    last, since = now, at
                elif at - since >= quiet * 1000.0:
                    return since
            return None
        finally:
            self.region = saved

    def close(self):
        x11.XCloseDisplay(self.display)
