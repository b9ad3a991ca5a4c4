#!/usr/bin/env python3
"""Draws the program's named images and its default window icon.

Every picture is written here as SVG text; the PNG ones are rasterised with
rsvg-convert (Debian package librsvg2-bin) and then re-encoded by this script
(indexed colour where a picture has few colours, the best row filter and the
strongest Deflate level otherwise), so the committed files stay small and do
not depend on the encoder settings of the rasteriser.

Letters are drawn as strokes of the small monoline alphabet below, never as
text, so the output does not depend on the fonts installed on the machine.

Outputs (all relative to the repository root):
  assets/src/assets/...                 the named images of the asset set
  app/shell/default_window_icon.inc     the 32x32 RGBA window icon bytes
  packaging/icons/hicolor/...           the installed program icon: PNGs from
                                        16 to 512 px and a scalable SVG

Run:  python3 tools/artwork/make_artwork.py
"""

from __future__ import annotations

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
NAMED = ROOT / "assets" / "src" / "assets"
WINDOW_ICON_INC = ROOT / "app" / "shell" / "default_window_icon.inc"
HICOLOR = ROOT / "packaging" / "icons" / "hicolor"
APP_ID = "com.morvai.brindlequay"
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

# --------------------------------------------------------------------------
# Files


def write_atomically(path: Path, data: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def svg_document(width: float, height: float, body: str, view_box: str | None = None) -> str:
    vb = view_box or f"0 0 {fmt(width)} {fmt(height)}"
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{fmt(width)}" height="{fmt(height)}" '
        f'viewBox="{vb}">{body}</svg>\n'
    )


def fmt(v: float) -> str:
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


# --------------------------------------------------------------------------
# PNG: rasterise through rsvg-convert, decode, re-encode small


def rasterise(svg: str, width: int, height: int) -> tuple[int, int, list[bytes]]:
    """Renders SVG text to non-premultiplied 8-bit RGBA rows."""
    try:
        png = subprocess.run(
            ["rsvg-convert", "--format=png", f"--width={width}", f"--height={height}"],
            input=svg.encode(),
            capture_output=True,
            check=True,
        ).stdout
    except FileNotFoundError:
        sys.exit("rsvg-convert is missing: install the Debian package librsvg2-bin")
    except subprocess.CalledProcessError as e:
        sys.exit(f"rsvg-convert failed: {e.stderr.decode(errors='replace').strip()}")
    w, h, rows = decode_png(png)
    if (w, h) != (width, height):
        sys.exit(f"rsvg-convert drew {w}x{h} instead of {width}x{height}")
    return w, h, rows


def decode_png(data: bytes) -> tuple[int, int, list[bytes]]:
    """Decodes the 8-bit, non-interlaced RGB or RGBA PNGs that rsvg-convert writes."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, bytearray(), None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        chunk = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("PNG without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour not in (2, 6):
        raise ValueError(f"unsupported PNG layout depth={depth} colour={colour} interlace={interlace}")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(bytes(idat))
    stride = width * channels
    rows: list[bytes] = []
    prev = bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind = raw[base]
        line = bytearray(raw[base + 1 : base + 1 + stride])
        unfilter(kind, line, prev, channels)
        prev = line
        if channels == 3:
            rgba = bytearray(width * 4)
            rgba[0::4], rgba[1::4], rgba[2::4] = line[0::3], line[1::3], line[2::3]
            rgba[3::4] = b"\xff" * width
            rows.append(bytes(rgba))
        else:
            rows.append(bytes(line))
    return width, height, rows


def unfilter(kind: int, line: bytearray, prev: bytearray, bpp: int) -> None:
    n = len(line)
    if kind == 0:
        return
    if kind == 1:
        for i in range(bpp, n):
            line[i] = (line[i] + line[i - bpp]) & 0xFF
    elif kind == 2:
        for i in range(n):
            line[i] = (line[i] + prev[i]) & 0xFF
    elif kind == 3:
        for i in range(n):
            left = line[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
    elif kind == 4:
        for i in range(n):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + paeth(a, b, c)) & 0xFF
    else:
        raise ValueError(f"bad PNG filter {kind}")


def paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def encode_png(width: int, height: int, rows: list[bytes]) -> bytes:
    """The smallest of an indexed and a true-colour encoding of the rows."""
    candidates = []
    palette_png = encode_indexed(width, height, rows)
    if palette_png is not None:
        candidates.append(palette_png)
    candidates.append(encode_truecolour(width, height, rows))
    return min(candidates, key=len)


def png_file(width: int, height: int, colour: int, body: bytes, extra: list[tuple[bytes, bytes]]) -> bytes:
    def chunk(kind: bytes, payload: bytes) -> bytes:
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
    for kind, payload in extra:
        out += chunk(kind, payload)
    return out + chunk(b"IDAT", zlib.compress(body, 9)) + chunk(b"IEND", b"")


def encode_indexed(width: int, height: int, rows: list[bytes]) -> bytes | None:
    colours: dict[bytes, int] = {}
    indexed = []
    for row in rows:
        line = bytearray(width)
        for x in range(width):
            px = row[4 * x : 4 * x + 4]
            idx = colours.get(px)
            if idx is None:
                if len(colours) == 256:
                    return None
                idx = colours[px] = len(colours)
            line[x] = idx
        indexed.append(bytes(line))
    # Opaque entries last, so the transparency table can stop early.
    order = sorted(colours, key=lambda c: (c[3] == 255, c))
    remap = bytes(order.index(c) for c in colours).ljust(256, b"\0")
    plte = b"".join(c[:3] for c in order)
    alphas = bytes(c[3] for c in order)
    while alphas and alphas[-1] == 255:
        alphas = alphas[:-1]
    body = b"".join(b"\x00" + line.translate(remap) for line in indexed)
    extra = [(b"PLTE", plte)] + ([(b"tRNS", alphas)] if alphas else [])
    return png_file(width, height, 3, body, extra)


def encode_truecolour(width: int, height: int, rows: list[bytes]) -> bytes:
    opaque = all(row[3::4] == b"\xff" * width for row in rows)
    if opaque:
        rows = [bytes(bytearray(r[i] for i in range(len(r)) if i % 4 != 3)) for r in rows]
    bpp = 3 if opaque else 4
    body = bytearray()
    prev = bytes(width * bpp)
    for row in rows:
        kind, line = best_filter(row, prev, bpp)
        body.append(kind)
        body += line
        prev = row
    return png_file(width, height, 2 if opaque else 6, bytes(body), [])


def best_filter(row: bytes, prev: bytes, bpp: int) -> tuple[int, bytes]:
    """The usual minimum-sum-of-absolute-differences choice of row filter."""
    n = len(row)
    options = [(0, row)]
    sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(n))
    up = bytes((row[i] - prev[i]) & 0xFF for i in range(n))
    options += [(1, sub), (2, up)]
    if any(prev):
        avg = bytes((row[i] - (((row[i - bpp] if i >= bpp else 0) + prev[i]) >> 1)) & 0xFF for i in range(n))
        pae = bytes(
            (row[i] - paeth(row[i - bpp] if i >= bpp else 0, prev[i], prev[i - bpp] if i >= bpp else 0)) & 0xFF
            for i in range(n)
        )
        options += [(3, avg), (4, pae)]
    return min(options, key=lambda o: sum(b if b < 128 else 256 - b for b in o[1]))


def write_png(path: Path, svg: str, width: int, height: int) -> list[bytes]:
    w, h, rows = rasterise(svg, width, height)
    write_atomically(path, encode_png(w, h, rows))
    return rows


# --------------------------------------------------------------------------
# The monoline alphabet: cap height 14, origin at the top left of each glyph,
# (advance width, path). Strokes get round caps and joins when drawn.

GLYPHS: dict[str, tuple[float, str]] = {
    "A": (10, "M0 14L5 0L10 14M1.9 9H8.1"),
    "B": (9, "M0 14V0H4.8A3.5 3.5 0 0 1 4.8 7H0M4.8 7H5.3A3.5 3.5 0 0 1 5.3 14H0"),
    "C": (11, "M10.2 2.3A6 7 0 1 0 10.2 11.7"),
    "D": (10, "M0 0V14H3.5A6.5 7 0 0 0 3.5 0Z"),
    "E": (8.5, "M8.5 0H0V14H8.5M0 7H7"),
    "F": (8.5, "M8.5 0H0V14M0 7H7"),
    "G": (12, "M10.2 2.3A6 7 0 1 0 12 7.5H7"),
    "H": (10, "M0 0V14M10 0V14M0 7H10"),
    "I": (0, "M0 0V14"),
    "K": (9.5, "M0 0V14M9 0L0 8.5M3.6 5.4L9.5 14"),
    "L": (8, "M0 0V14H8"),
    "M": (12, "M0 14V0L6 10L12 0V14"),
    "N": (10, "M0 14V0L10 14V0"),
    "O": (12, "M6 0A6 7 0 1 0 6 14A6 7 0 1 0 6 0Z"),
    "P": (9, "M0 14V0H5A3.75 3.75 0 0 1 5 7.5H0"),
    "R": (9.5, "M0 14V0H5A3.75 3.75 0 0 1 5 7.5H0M4.6 7.5L9.5 14"),
    "S": (
        10,
        "M9.4 2.3C8.5 0.8 6.9 0 5 0C2.3 0 0.4 1.5 0.4 3.6C0.4 8.3 9.7 5.9 9.7 10.3"
        "C9.7 12.5 7.7 14 5 14C2.8 14 1 13.1 0 11.5",
    ),
    "V": (10, "M0 0L5 14L10 0"),
    "W": (14, "M0 0L3.5 14L7 3L10.5 14L14 0"),
    "X": (10, "M0 0L10 14M10 0L0 14"),
    "Y": (10, "M0 0L5 7L10 0M5 7V14"),
    "Z": (10, "M0 0H10L0 14H10"),
    "1": (4.5, "M0 3L4.5 0V14"),
    "3": (
        10,
        "M0.5 1.6C1.5 0.6 3 0 4.8 0C7.5 0 9.3 1.5 9.3 3.6C9.3 5.7 7.5 7 5 7H3.8M5 7"
        "C8 7 9.8 8.4 9.8 10.5C9.8 12.7 7.7 14 4.9 14C3 14 1.4 13.4 0.2 12.3",
    ),
    "i": (0, "M0 5V14M0 1.2V1.3"),
}


def lettering(text: str, cx: float, cy: float, max_width: float, max_height: float, stroke: float) -> str:
    """Centred strokes of `text`; `stroke` is the line width in output units."""
    gap = 3.6  # between glyph outlines, in glyph units
    widths = [GLYPHS[c][0] for c in text]
    total = sum(widths) + gap * (len(text) - 1)
    scale = min(max_height / 14, max_width / max(total, 1))
    x = 0.0
    parts = []
    for c, w in zip(text, widths):
        parts.append(f'<path transform="translate({fmt(x)} 0)" d="{GLYPHS[c][1]}"/>')
        x += w + gap
    ox = cx - total * scale / 2
    oy = cy - 7 * scale
    return (
        f'<g transform="translate({fmt(ox)} {fmt(oy)}) scale({scale:.4f})" fill="none" stroke="#fff" '
        f'stroke-width="{stroke / scale:.3f}" stroke-linecap="round" stroke-linejoin="round">'
        + "".join(parts)
        + "</g>"
    )


# --------------------------------------------------------------------------
# Service marks: a rounded tile in a calm colour with the service's initials.
# The colours come from one neutral palette in list order; they are not the
# services' own colours, and nothing here imitates a company's logo.

PALETTE = [
    "#3f6f8f", "#6b5b95", "#2f7d6d", "#a0522d", "#4a6fa5", "#7a6a3a", "#8e4f6e",
    "#3b7a57", "#5d5f9e", "#9a5b3c", "#2e6f7e", "#6e6e4a", "#7b4f8e", "#496c4a",
]

STORAGE = [  # name, initials
    ("googledrive", "GD"),
    ("icloud", "iC"),
    ("onedrive", "OD"),
    ("s3", "S3"),
    ("webdav", "DAV"),
]

SERVICES_SVG = [
    ("bailian", "BL"),
    ("claude", "C"),
    ("deepinfra", "DI"),
    ("deepseek", "DS"),
    ("elevenlabs", "11"),
    ("gemini", "G"),
    ("hunyuan", "HY"),
    ("huoshan", "HS"),
    ("kimi", "K"),
    ("mimo", "MI"),
    ("minimax", "MM"),
    ("mistral", "M"),
    ("siliconflow", "SF"),
    ("zhipu", "ZP"),
]

SERVICES_PNG = [
    ("openai", "OA"),
    ("openrouter", "OR"),
    ("xai", "X"),
]


def tile(initials: str, colour: str) -> str:
    body = (
        f'<rect x="2" y="2" width="60" height="60" rx="14" fill="{colour}"/>'
        + lettering(initials, 32, 32, 40, 22, 4.2)
    )
    return svg_document(64, 64, body)


# --------------------------------------------------------------------------
# The program icon: an open book resting on a quay above calm water.


def program_icon() -> str:
    body = (
        '<defs><clipPath id="t"><rect x="24" y="24" width="464" height="464" rx="104"/></clipPath></defs>'
        '<g clip-path="url(#t)">'
        '<rect x="24" y="24" width="464" height="464" fill="#1d5c63"/>'
        '<path d="M24 372C92 352 140 392 208 372S324 352 392 372S460 392 488 380V488H24Z" fill="#2a7880"/>'
        '<path d="M24 424C92 404 140 444 208 424S324 404 392 424S460 444 488 432V488H24Z" fill="#3a8f94"/>'
        '<rect x="24" y="330" width="464" height="30" fill="#c9b48f"/>'
        "</g>"
        # Pages
        '<path d="M256 318C214 296 160 292 100 304V138C160 126 214 130 256 154Z" fill="#f7f0e1"/>'
        '<path d="M256 318C298 296 352 292 412 304V138C352 126 298 130 256 154Z" fill="#efe5cf"/>'
        '<path d="M256 318C214 296 160 292 100 304V138C160 126 214 130 256 154C298 130 352 126 412 138V304'
        'C352 292 298 296 256 318ZM256 154V318" fill="none" stroke="#0f3a40" stroke-width="12" '
        'stroke-linejoin="round" stroke-linecap="round"/>'
        # Lines of text
        '<g stroke="#8fb1ae" stroke-width="9" stroke-linecap="round">'
        '<path d="M132 178C168 172 200 174 226 184M132 214C168 208 200 210 226 220M132 250C168 244 200 246 226 256"/>'
        '<path d="M286 184C312 174 344 172 380 178M286 220C312 210 344 208 380 214M286 256C312 246 344 244 380 250"/>'
        "</g>"
    )
    return svg_document(512, 512, body)


def coffee() -> str:
    body = (
        '<circle cx="256" cy="256" r="232" fill="#f4e6d4"/>'
        '<ellipse cx="248" cy="382" rx="150" ry="30" fill="#d8bf9f"/>'
        '<path d="M132 214H364V300C364 352 322 376 248 376S132 352 132 300Z" fill="#8a5a36"/>'
        '<path d="M364 234C420 230 428 300 362 308" fill="none" stroke="#8a5a36" stroke-width="22" '
        'stroke-linecap="round"/>'
        '<ellipse cx="248" cy="214" rx="116" ry="20" fill="#5e3a20"/>'
        '<g fill="none" stroke="#b8926c" stroke-width="14" stroke-linecap="round">'
        '<path d="M204 170C188 148 220 132 204 108"/>'
        '<path d="M248 170C232 148 264 132 248 108"/>'
        '<path d="M292 170C276 148 308 132 292 108"/>'
        "</g>"
    )
    return svg_document(512, 512, body)


# --------------------------------------------------------------------------
# Line icons: annotation styles (24x24) and window controls (16x16).

INK = 'stroke="currentColor" fill="none" stroke-linecap="round" stroke-linejoin="round"'


def annotation_icons() -> dict[str, str]:
    letter = "M7 16L12 4L17 16M9 12H15"
    return {
        "annotation.highlight.svg": svg_document(
            24,
            24,
            '<path d="M3 20L6 8H21L18 20Z" fill="#f2c94c" fill-opacity="0.85"/>'
            f'<path d="M7 14H17" {INK} stroke-width="2"/>',
        ),
        "annotation.underline.svg": svg_document(
            24, 24, f'<path d="{letter}" {INK} stroke-width="2"/><path d="M4 20H20" {INK} stroke-width="2"/>'
        ),
        "annotation.wavy-underline.svg": svg_document(
            24,
            24,
            f'<path d="{letter}" {INK} stroke-width="2"/>'
            f'<path d="M4 20Q6 17.5 8 20T12 20T16 20T20 20" {INK} stroke-width="1.6"/>',
        ),
    }


def window_controls() -> dict[str, str]:
    def icon(d: str) -> str:
        return svg_document(16, 16, f'<path d="{d}" {INK} stroke-width="1"/>')

    return {
        "windows-chrome-close.svg": icon("M4 4L12 12M12 4L4 12"),
        "windows-chrome-exit-fullscreen.svg": icon("M6 2.5V6H2.5M10 2.5V6H13.5M2.5 10H6V13.5M13.5 10H10V13.5"),
        "windows-chrome-maximize.svg": icon("M4.5 3.5H11.5A1 1 0 0 1 12.5 4.5V11.5A1 1 0 0 1 11.5 12.5H4.5"
                                            "A1 1 0 0 1 3.5 11.5V4.5A1 1 0 0 1 4.5 3.5Z"),
        "windows-chrome-minimize.svg": icon("M3.5 8H12.5"),
        "windows-chrome-restore.svg": icon(
            "M4.5 5.5H9.5A1 1 0 0 1 10.5 6.5V11.5A1 1 0 0 1 9.5 12.5H4.5A1 1 0 0 1 3.5 11.5V6.5"
            "A1 1 0 0 1 4.5 5.5ZM5.5 5.5V4.5A1 1 0 0 1 6.5 3.5H11.5A1 1 0 0 1 12.5 4.5V9.5"
            "A1 1 0 0 1 11.5 10.5H10.5"
        ),
    }


# --------------------------------------------------------------------------
# Generated-cover motion. An atlas holds 32 frames of 128x192 in a grid of
# 4 columns by 8 rows, row by row; each frame sits in a 130x194 cell whose
# 1-pixel border continues the picture, so that a sampler reading a frame
# never picks up its neighbour. The 32 frames are one slow loop of flat wave
# layers drifting sideways, with a faint disc rising and sinking. The poster
# of each theme is frame 0 of atlas 0 on its own.

FRAME_W, FRAME_H = 128, 192
COLS, ROWS = 4, 8
FRAMES = COLS * ROWS
CELL_W, CELL_H = FRAME_W + 2, FRAME_H + 2

THEMES = {
    # theme: [(background, deepest layer colour, disc colour)] per atlas
    "dark": [
        ("#121829", "#34476e", "#25304a"),
        ("#10201c", "#2f5a4c", "#1d3a32"),
        ("#1c1424", "#4f3a66", "#2f2340"),
        ("#1d1812", "#5c4630", "#342a1e"),
    ],
    "light": [
        ("#eef3f8", "#b7cbe0", "#dde8f2"),
        ("#f0f4ed", "#bfd1b6", "#e1eadb"),
        ("#f8efee", "#e0c4c1", "#f1e1df"),
        ("#f7f2e7", "#dcc9a6", "#efe5d2"),
    ],
}

LAYERS = 5


def mix(a: str, b: str, t: float) -> str:
    ca = [int(a[i : i + 2], 16) for i in (1, 3, 5)]
    cb = [int(b[i : i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join(f"{round(x + (y - x) * t):02x}" for x, y in zip(ca, cb))


def motion_frame(frame: int, background: str, deep: str, disc: str, seed: int) -> str:
    """One frame in its own coordinates: (0,0)-(128,192), drawn 1 unit past every edge."""
    phase = frame / FRAMES
    parts = [f'<rect x="-1" y="-1" width="{CELL_W}" height="{CELL_H}" fill="{background}"/>']
    disc_y = 58 + 10 * math.sin(2 * math.pi * phase)
    parts.append(f'<circle cx="{fmt(84 - 8 * seed)}" cy="{fmt(disc_y)}" r="30" fill="{disc}"/>')
    for k in range(LAYERS):
        t = (k + 1) / LAYERS
        colour = mix(background, deep, t)
        base = 84 + k * 22
        amp = 7 - k * 0.8
        wavelength = 150 - k * 14
        # Each layer moves a whole number of wavelengths per loop, so frame 32 is frame 0 again.
        shift = (k % 2 * 2 - 1) * (1 + k % 3) * phase + seed * 0.17 * (k + 1)
        points = []
        for x in range(-2, FRAME_W + 4, 4):
            y = base + amp * math.sin(2 * math.pi * (x / wavelength + shift))
            points.append(f"{x} {y:.2f}")
        parts.append(f'<path d="M{" L".join(points)} V{CELL_H} H-2Z" fill="{colour}"/>')
    return "".join(parts)


def motion_atlas(background: str, deep: str, disc: str, seed: int) -> str:
    cells = []
    for f in range(FRAMES):
        col, row = f % COLS, f // COLS
        cells.append(
            f'<g transform="translate({col * CELL_W + 1} {row * CELL_H + 1})" clip-path="url(#c)">'
            + motion_frame(f, background, deep, disc, seed)
            + "</g>"
        )
    defs = f'<defs><clipPath id="c"><rect x="-1" y="-1" width="{CELL_W}" height="{CELL_H}"/></clipPath></defs>'
    return svg_document(COLS * CELL_W, ROWS * CELL_H, defs + "".join(cells))


def motion_poster(background: str, deep: str, disc: str) -> str:
    return svg_document(FRAME_W, FRAME_H, motion_frame(0, background, deep, disc, 0))


# --------------------------------------------------------------------------
# The window icon bytes for the shell


def window_icon_inc(rows: list[bytes]) -> bytes:
    data = b"".join(rows)
    assert len(data) == 32 * 32 * 4
    lines = [
        "// 32x32 RGBA (8-bit, non-premultiplied, row-major) window icon, made by tools/artwork/make_artwork.py.",
    ]
    for i in range(0, len(data), 16):
        lines.append(", ".join(f"0x{b:02x}" for b in data[i : i + 16]) + ",")
    return ("\n".join(lines) + "\n").encode()


# --------------------------------------------------------------------------


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", help="draw only the outputs whose path contains this text")
    args = parser.parse_args()

    def wanted(path: Path) -> bool:
        return not args.only or args.only in str(path)

    svgs: dict[str, str] = {}
    svgs.update(annotation_icons())
    svgs.update(window_controls())
    colours = iter(PALETTE * 2)
    pngs: list[tuple[str, str, int, int]] = []
    for name, initials in STORAGE:
        pngs.append((f"{name}.png", tile(initials, next(colours)), 128, 128))
    for name, initials in SERVICES_SVG:
        svgs[f"provider.{name}.svg"] = tile(initials, next(colours))
    for name, initials in SERVICES_PNG:
        pngs.append((f"provider.{name}.png", tile(initials, next(colours)), 1024, 1024))
    pngs.append(("coffee.png", coffee(), 512, 512))
    for theme, atlases in THEMES.items():
        for i, (background, deep, disc) in enumerate(atlases):
            pngs.append(
                (
                    f"random-cover-motion/atlas-{theme}-{i}.png",
                    motion_atlas(background, deep, disc, i),
                    COLS * CELL_W,
                    ROWS * CELL_H,
                )
            )
        pngs.append((f"random-cover-motion/poster-{theme}.png", motion_poster(*atlases[0]), FRAME_W, FRAME_H))

    for name, svg in sorted(svgs.items()):
        path = NAMED / name
        if wanted(path):
            write_atomically(path, svg.encode())
            print(f"{path.relative_to(ROOT)}  {len(svg.encode())} bytes")
    for name, svg, w, h in pngs:
        path = NAMED / name
        if wanted(path):
            write_png(path, svg, w, h)
            print(f"{path.relative_to(ROOT)}  {w}x{h}  {path.stat().st_size} bytes")

    icon = program_icon()
    path = NAMED / "icon.png"
    if wanted(path):
        write_png(path, icon, 512, 512)
        print(f"{path.relative_to(ROOT)}  512x512  {path.stat().st_size} bytes")
    for size in HICOLOR_SIZES:
        path = HICOLOR / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
        if wanted(path):
            write_png(path, icon, size, size)
            print(f"{path.relative_to(ROOT)}  {size}x{size}  {path.stat().st_size} bytes")
    path = HICOLOR / "scalable" / "apps" / f"{APP_ID}.svg"
    if wanted(path):
        write_atomically(path, icon.encode())
        print(f"{path.relative_to(ROOT)}  {len(icon.encode())} bytes")
    if wanted(WINDOW_ICON_INC):
        _, _, rows = rasterise(icon, 32, 32)
        write_atomically(WINDOW_ICON_INC, window_icon_inc(rows))
        print(f"{WINDOW_ICON_INC.relative_to(ROOT)}  32x32 RGBA")


if __name__ == "__main__":
    main()
