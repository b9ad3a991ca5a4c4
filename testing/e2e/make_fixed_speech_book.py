#!/usr/bin/env python3
"""Writes fixed-speech.epub into OUT: a fixed-layout book (pre-paginated
600x800 pages, right to left, in spreads when the view is wide) without
narration, for read-aloud with the speech voice. Its pages:
  1 a picture and no text, alone on the right half of its spread;
  2 and 3 a spread, 2 on the right and 3 on the left, each a paragraph of
    short English sentences;
  4 a paragraph, on the right half of the next spread.
The pages are white under black text, so that the read-aloud highlight
shows on them in its own colour.
  make_fixed_speech_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, solid_png, write_epub  # noqa: E402

TEXT = {
    2: "The ferry left the quay at dawn. Gulls followed it out past the wall. The captain rang the bell twice.",
    3: "On the far shore the market was opening. A baker set out his bread. The fish came in on carts. Children ran along the stones.",
    4: "The ferry came home at dusk. The lamps were lit along the harbour.",
}
CSS = """html, body { margin: 0; padding: 0; width: 600px; height: 800px; overflow: hidden; background: #fff; }
p { margin: 0; padding: 120px 60px; font: 40px/1.5 sans-serif; color: #000; }
img { display: block; width: 600px; height: 800px; }
"""


def page(n, body):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en"><head><title>Page {n}</title>
<meta name="viewport" content="width=600, height=800"/><link rel="stylesheet" href="fixed.css"/></head>
<body>{body}</body></html>"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {"OEBPS/fixed.css": CSS, "OEBPS/harbour.png": solid_png(60, 80, (70, 110, 160))}
    files["OEBPS/page1.xhtml"] = page(1, '<img src="harbour.png" alt=""/>')
    for n, text in TEXT.items():
        files[f"OEBPS/page{n}.xhtml"] = page(n, f"<p>{text}</p>")
    files["OEBPS/nav.xhtml"] = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page1.xhtml">The Ferry</a></li></ol></nav></body></html>"""
    files["OEBPS/content.opf"] = package(
        "Ferry Pages",
        "urn:uuid:6e2b9c41-7a3d-4f58-b1c0-93d8e4a5f217",
        '<item id="css" href="fixed.css" media-type="text/css"/><item id="png" href="harbour.png" media-type="image/png"/>'
        + "".join(f'<item id="p{n}" href="page{n}.xhtml" media-type="application/xhtml+xml"/>' for n in range(1, 5)),
        "".join(f'<itemref idref="p{n}"/>' for n in range(1, 5)),
        '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">landscape</meta>',
        ' page-progression-direction="rtl"',
    )
    write_epub(os.path.join(out, "fixed-speech.epub"), files)


if __name__ == "__main__":
    main()
