"""Writes into OUT the books of the reader's checks of how pages are shown
(reader_standard_window_e2e_test.sh):
  jxl.epub   "Quay Picture": a page of text over a JPEG XL picture, 320x200
             of one colour (JXL_COLOUR), lossless, the only copy of it (no
             fallback in the manifest)
  spread-left.epub "Quay Spread": fixed layout in synthetic spreads
             (rendition:spread auto) of 600x800 pages of one colour each
             (PAGE_COLOURS), whose second item reflows
             (rendition:layout-reflowable) and asks for the left side
             (page-spread-left): a chapter of forty paragraphs, longer than
             a column, then a page asking for the right side
  vertical.epub "Quay Vertical": a page of two short vertical lines
             (vertical-rl, in the head's styles; the package names no page
             progression), the first with Latin letters set full-width
             (text-transform: -epub-fullwidth)
  make_standard_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, solid_png, write_epub  # noqa: E402

# A lossless JPEG XL codestream of 320x200 pixels of JXL_COLOUR.
JXL = bytes.fromhex(
    "ff0a38067e8280e2420802010068000000c0021c004b188b1500d41b638cbb31ee0522000018940900244004000003036a4c57d07fea14eece05b3a23700e0ce05"
)
JXL_COLOUR = "14968c"
PAGE_COLOURS = [(200, 60, 40), (40, 110, 200), (60, 160, 60)]


def xhtml(title, body, head=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en"><head><title>{title}</title>{head}</head>
<body>{body}</body></html>"""


def nav(entries):
    items = "".join(f'<li><a href="{href}">{label}</a></li>' for href, label in entries)
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol>{items}</ol></nav></body></html>"""


def jxl_book(path):
    files = {
        "OEBPS/picture.jxl": JXL,
        "OEBPS/page.xhtml": xhtml(
            "Picture",
            '<p>The picture below is a JPEG XL file.</p><p><img src="picture.jxl" alt="THE PICTURE IS MISSING"/></p>',
        ),
        "OEBPS/nav.xhtml": nav([("page.xhtml", "Picture")]),
    }
    files["OEBPS/content.opf"] = package(
        "Quay Picture",
        "urn:uuid:5b0e7c1a-93d4-4f62-8a1e-2c6d9b4f7a30",
        '<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="picture" href="picture.jxl" media-type="image/jxl"/>',
        '<itemref idref="page"/>',
    )
    write_epub(path, files)


def spread_left_book(path):
    files = {"OEBPS/nav.xhtml": nav([("p1.xhtml", "First"), ("chapter.xhtml", "Chapter")])}
    manifest = ""
    for n, rgb in enumerate(PAGE_COLOURS, 1):
        files[f"OEBPS/p{n}.png"] = solid_png(600, 800, rgb)
        files[f"OEBPS/p{n}.xhtml"] = xhtml(
            f"Page {n}",
            f'<img src="p{n}.png" alt="Page {n}" style="display: block; width: 600px; height: 800px"/>',
            '<meta name="viewport" content="width=600, height=800"/><style>html, body { margin: 0; padding: 0; }</style>',
        )
        manifest += (f'<item id="p{n}" href="p{n}.xhtml" media-type="application/xhtml+xml"/>'
                     f'<item id="i{n}" href="p{n}.png" media-type="image/png"/>')
    paragraphs = "".join(f"<p>Paragraph {i} of the chapter that reflows on the left side of its spread.</p>" for i in range(40))
    files["OEBPS/chapter.xhtml"] = xhtml("Chapter", f"<h1>Chapter</h1>{paragraphs}")
    manifest += '<item id="chapter" href="chapter.xhtml" media-type="application/xhtml+xml"/>'
    spine = ('<itemref idref="p1"/>'
             '<itemref idref="chapter" properties="rendition:layout-reflowable page-spread-left"/>'
             '<itemref idref="p2" properties="page-spread-right"/><itemref idref="p3"/>')
    meta = '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">auto</meta>'
    files["OEBPS/content.opf"] = package("Quay Spread", "urn:uuid:c27d9e41-6b3a-4f05-8d1c-7a2e5b9f0c36", manifest, spine, meta=meta)
    write_epub(path, files)


def vertical_book(path):
    files = {
        "OEBPS/page.xhtml": xhtml(
            "Vertical",
            '<p>縦書きの文章 <span class="wide">ABC123</span> です。</p><p>二行目です。</p>',
            "<style>html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
            " .wide { text-transform: -epub-fullwidth; -epub-text-transform: -epub-fullwidth; }</style>",
        ).replace('xml:lang="en" lang="en"', 'xml:lang="ja" lang="ja"'),
        "OEBPS/nav.xhtml": nav([("page.xhtml", "Vertical")]),
    }
    files["OEBPS/content.opf"] = package(
        "Quay Vertical",
        "urn:uuid:e6a2d4c8-1f3b-4a57-9c0e-8b4d2f6a1e93",
        '<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="page"/>',
    )
    write_epub(path, files)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    jxl_book(os.path.join(out, "jxl.epub"))
    spread_left_book(os.path.join(out, "spread-left.epub"))
    vertical_book(os.path.join(out, "vertical.epub"))


if __name__ == "__main__":
    main()
