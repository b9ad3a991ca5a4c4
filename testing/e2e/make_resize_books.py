#!/usr/bin/env python3
"""Writes the books of the reader's resize window test into OUT_DIR:
  reflow.epub    "Harbour Reflow": one long chapter of plain paragraphs,
                 many pages at any window size
  headings.epub  "Harbour Headings": a chapter of short sections, each led
                 by a large heading two lines long in a narrow column, with a
                 paragraph after it whose length differs from section to
                 section, so that at most page sizes some heading falls
                 near the end of a column
  frame.pdf      "Harbour Frame": two portrait pages (612 x 792 points), each
                 a thick black frame around a few lines of text
  frame.cbz      three portrait images (600 x 900), each a thick black frame
                 on white
A frame's outer edge is the page's edge: the test finds where and how large
a page is drawn from the frame's dark pixels.
  make_resize_books.py OUT_DIR"""
import io
import random
import struct
import sys
import zipfile
import zlib
from pathlib import Path

from epub_zip import write_epub

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
random.seed(78)
WORDS = ["".join(random.choice("abcdefghiklmnoprstuw") for _ in range(random.randint(2, 8))) for _ in range(400)]


def words(count):
    return " ".join(random.choice(WORDS) for _ in range(count))


def epub(name, title, uid, body, style=""):
    page = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" '
            f'xml:lang="en" lang="en"><head><title>{title}</title><style>{style}</style></head>'
            f'<body>{body}</body></html>')
    toc = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" '
           'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>'
           f'<nav epub:type="toc"><ol><li><a href="text.xhtml">{title}</a></li></ol></nav></body></html>')
    opf = ('<?xml version="1.0" encoding="utf-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
           'unique-identifier="id" xml:lang="en"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           f'<dc:identifier id="id">{uid}</dc:identifier><dc:title>{title}</dc:title>'
           '<dc:creator>Quay Writer</dc:creator><dc:language>en</dc:language>'
           '<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata><manifest>'
           '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
           '<item id="text" href="text.xhtml" media-type="application/xhtml+xml"/></manifest>'
           '<spine><itemref idref="text"/></spine></package>')
    write_epub(out / name, {"OEBPS/content.opf": opf, "OEBPS/nav.xhtml": toc, "OEBPS/text.xhtml": page})


epub("reflow.epub", "Harbour Reflow", "urn:test:reflow",
     "<h1>Reflow</h1>" + "".join(f"<p>{words(90)}.</p>" for _ in range(60)))
# Each heading is about twice as long as a column at the sizes tested is
# wide, in capitals and large type, so that each of its lines is much taller
# than a line of text; each paragraph after it some lines longer than the
# one before.
sections = "".join(f"<h2>Skill Builder {n}: Reading A Time Zone Map</h2><p>{words(12 + 9 * (n % 7))}.</p>"
                   for n in range(1, 41))
epub("headings.epub", "Harbour Headings", "urn:test:headings", "<h1>Headings</h1>" + sections,
     "h2 { font-size: 2em; }")


def png(width, height, border):
    rows = b""
    for y in range(height):
        edge = y < border or y >= height - border
        row = bytes(0 if edge or x < border or x >= width - border else 255 for x in range(width))
        rows += b"\x00" + row
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


with zipfile.ZipFile(out / "frame.cbz", "w") as cbz:
    for n in (1, 2, 3):
        cbz.writestr(f"page-{n:02}.png", png(600, 900, 24))


def pdf(path, title, pages):
    """A PDF of `pages` pages, each a 16-point black frame at the page's edge
    and a few lines of text inside it."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
               f"<< /Title ({title}) >>".encode()]
    kids = []
    for n in range(1, pages + 1):
        lines = "".join(f"BT /F1 14 Tf 72 {700 - 22 * i} Td (Page {n}, line {i + 1}: {words(8)}) Tj ET\n"
                        for i in range(12))
        stream = f"0 g 0 0 612 792 re 16 16 580 760 re f*\n{lines}".encode()
        objects.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        content = len(objects)
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {content} 0 R "
                       "/Resources << /Font << /F1 3 0 R >> >> >>".encode())
        kids.append(f"{len(objects)} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} >>".encode()
    data = io.BytesIO()
    data.write(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(data.tell())
        data.write(b"%d 0 obj\n" % i + body + b"\nendobj\n")
    xref = data.tell()
    data.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
    for offset in offsets:
        data.write(b"%010d 00000 n \n" % offset)
    data.write(b"trailer\n<< /Size %d /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref))
    path.write_bytes(data.getvalue())


pdf(out / "frame.pdf", "Harbour Frame", 2)
