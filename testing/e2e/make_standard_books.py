"""Writes into OUT the books of the reader's checks of how pages are shown
(reader_standard_window_e2e_test.sh):
  jxl.epub   "Quay Picture": a page of text over a JPEG XL picture, 320x200
             of one colour (JXL_COLOUR), lossless, the only copy of it (no
             fallback in the manifest)
  make_standard_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, write_epub  # noqa: E402

# A lossless JPEG XL codestream of 320x200 pixels of JXL_COLOUR.
JXL = bytes.fromhex(
    "ff0a38067e8280e2420802010068000000c0021c004b188b1500d41b638cbb31ee0522000018940900244004000003036a4c57d07fea14eece05b3a23700e0ce05"
)
JXL_COLOUR = "14968c"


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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    jxl_book(os.path.join(out, "jxl.epub"))


if __name__ == "__main__":
    main()
