#!/usr/bin/env python3
"""Writes the books the test catalogues serve into a folder: an EPUB and an
FB2 made by pandoc from a public-domain text, a one-page PDF and a cover PNG.

  make_books.py FOLDER
"""
import os
import struct
import subprocess
import sys
import zlib

TEXT = """---
title: Alpha Book
author: Ann Author
---

# The Tyger

Tyger Tyger, burning bright,
In the forests of the night;
What immortal hand or eye,
Could frame thy fearful symmetry?
"""


def png(width, height):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    rows = b"".join(b"\0" + bytes([200, 60 + y, 40]) * width for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pdf():
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        None,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    stream = b"BT /F1 18 Tf 20 100 Td (Gamma Book) Tj ET"
    objects[3] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(folder, "book.md")
    with open(source, "w") as f:
        f.write(TEXT)
    for ext in ("epub", "fb2"):
        subprocess.run(["pandoc", source, "-s", "-o", os.path.join(folder, "book." + ext)],
                       check=True)
    with open(os.path.join(folder, "book.pdf"), "wb") as f:
        f.write(pdf())
    with open(os.path.join(folder, "cover.png"), "wb") as f:
        f.write(png(60, 90))


if __name__ == "__main__":
    main()
