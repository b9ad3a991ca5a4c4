#!/usr/bin/env python3
"""Writes EPUBs for the reader's fallback, navigation and viewport tests into
OUT_DIR. Every book's text has the word "tide".
  fallback.epub  its first spine item is JSON whose fallback chain (JSON,
                 then plain XML) ends in an XHTML page: "Fallback tide page"
                 over a picture in a foreign format (made-up bytes declared
                 image/vnd.adobe.photoshop) whose fallback is a red PNG; its
                 second spine item is JSON of five lines whose chain loops;
                 its third an XHTML page, "Last tide page"
  contents.epub  a table of contents whose links hold only images: the
                 first with an alt ("Harbour Chapter"), the second with none
                 and a title on its link ("Quay Chapter"); its first page
                 holds two note references drawn as coloured blocks: a blue
                 one to the page's title, a green one to a footnote
  viewport.epub  fixed layout, one page whose viewport meta repeats its
                 width and height (400x600, then 1200x300); the page is a
                 400x600 block, orange
  make_navigation_books.py OUT_DIR"""
import struct
import sys
import zlib
from pathlib import Path

from epub_zip import package, write_epub

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
XHTML_HEAD = '<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en">'


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def nav(items):
    return f"""{XHTML_HEAD}<head><title>Contents</title></head><body><nav epub:type="toc"><ol>{items}</ol></nav></body></html>"""


def page(title, body, head=""):
    return f"{XHTML_HEAD}<head><title>{title}</title>{head}</head><body>{body}</body></html>"


write_epub(
    out / "fallback.epub",
    {
        "OEBPS/content.opf": package(
            "Fallback Tides",
            "urn:uuid:6f1d4a52-76a0-4c1e-9a51-000000000401",
            '<item id="data" href="data.json" media-type="application/json" fallback="plain"/>'
            '<item id="plain" href="data.xml" media-type="application/xml" fallback="page"/>'
            '<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>'
            '<item id="loopA" href="loop.json" media-type="application/json" fallback="loopB"/>'
            '<item id="loopB" href="loop.xml" media-type="application/xml" fallback="loopA"/>'
            '<item id="last" href="last.xhtml" media-type="application/xhtml+xml"/>'
            '<item id="psd" href="pic.psd" media-type="image/vnd.adobe.photoshop" fallback="png"/>'
            '<item id="png" href="pic.png" media-type="image/png"/>',
            '<itemref idref="data"/><itemref idref="loopA"/><itemref idref="last"/>',
        ),
        "OEBPS/nav.xhtml": nav('<li><a href="page.xhtml">Fallback</a></li><li><a href="last.xhtml">Last</a></li>'),
        "OEBPS/data.json": '{"raw": "JSON shown as text", "words": ["json", "json", "json"]}',
        "OEBPS/data.xml": "<data><raw>XML shown as text</raw></data>",
        "OEBPS/page.xhtml": page("Fallback", '<h1>Fallback tide page</h1><p><img src="pic.psd" alt="picture" style="width:200px;height:200px"/></p>'),
        # Five lines: shown as raw text it would fill five lines, not the
        # notice's one.
        "OEBPS/loop.json": '{\n  "loop": true,\n  "of": "fallbacks",\n  "lines": 5\n}',
        "OEBPS/loop.xml": "<loop/>",
        "OEBPS/last.xhtml": page("Last", "<h1>Last tide page</h1><p>The tide went out.</p>"),
        "OEBPS/pic.psd": b"8BPS\0\1" + b"\0" * 64,
        "OEBPS/pic.png": png(40, 40, (230, 20, 20)),
    },
)

NOTE_BLOCK = 'style="display:block;width:300px;height:120px;background:{};color:{};margin:12px 0"'
write_epub(
    out / "contents.epub",
    {
        "OEBPS/content.opf": package(
            "Contents of Images",
            "urn:uuid:6f1d4a52-76a0-4c1e-9a51-000000000402",
            '<item id="one" href="one.xhtml" media-type="application/xhtml+xml"/>'
            '<item id="two" href="two.xhtml" media-type="application/xhtml+xml"/>'
            '<item id="i1" href="one.png" media-type="image/png"/><item id="i2" href="two.png" media-type="image/png"/>',
            '<itemref idref="one"/><itemref idref="two"/>',
        ),
        "OEBPS/nav.xhtml": nav(
            '<li><a href="one.xhtml"><img src="one.png" alt="Harbour Chapter"/></a></li>'
            '<li><a href="two.xhtml" title="Quay Chapter"><img src="two.png"/></a></li>'
        ),
        "OEBPS/one.xhtml": page(
            "Harbour",
            f'<p>The tide <a epub:type="noteref" href="#top" {NOTE_BLOCK.format("#1030e0", "#1030e0")}>to the title</a></p>'
            f'<p>A note <a epub:type="noteref" href="#fn1" {NOTE_BLOCK.format("#10b040", "#10b040")}>to the note</a></p>'
            '<aside epub:type="footnote" id="fn1"><p>The footnote about the tide.</p></aside>',
            head="",
        ).replace("<title>Harbour</title>", '<title id="top">Harbour</title>'),
        "OEBPS/two.xhtml": page("Quay", "<p>The quay at low tide.</p>"),
        "OEBPS/one.png": png(30, 10, (0, 0, 0)),
        "OEBPS/two.png": png(30, 10, (0, 0, 0)),
    },
)

write_epub(
    out / "viewport.epub",
    {
        "OEBPS/content.opf": package(
            "Viewport Twice",
            "urn:uuid:6f1d4a52-76a0-4c1e-9a51-000000000403",
            '<item id="p1" href="p1.xhtml" media-type="application/xhtml+xml"/>',
            '<itemref idref="p1"/>',
            meta='<meta property="rendition:layout">pre-paginated</meta>',
        ).replace('unique-identifier="id"', 'unique-identifier="id" prefix="rendition: http://www.idpf.org/vocab/rendition/#"'),
        "OEBPS/nav.xhtml": nav('<li><a href="p1.xhtml">Page</a></li>'),
        "OEBPS/p1.xhtml": page(
            "Page",
            '<div style="position:absolute;left:0;top:0;width:400px;height:600px;background:#f08010">tide</div>',
            head='<meta name="viewport" content="width=400, height=600, width=1200, height=300"/><style>html,body{margin:0;padding:0}</style>',
        ),
    },
)
