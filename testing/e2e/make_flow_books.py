"""Writes the books of the flow window test into OUT, three chapters each of
numbered paragraphs ("D1P07": book, chapter, paragraph), the first chapter
a few screens long:
- flow-doc.epub asks to be read as a scroll, each chapter alone
  (rendition:flow scrolled-doc), its second chapter in pages
  (rendition:flow-paginated on its itemref); the word "lighthouse" stands
  once, in the first chapter's last paragraph;
- flow-continuous.epub asks to be read as one scroll
  (rendition:flow scrolled-continuous); each chapter begins with a blue
  bar and ends with a green one, so that a seam between two chapters is
  seen on the screen; the word "harbour" stands once, in its first
  chapter's last paragraph.
  make_flow_books.py OUT
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, write_epub  # noqa: E402

random.seed(76)
WORDS = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(600)]


# The bars of the continuous book's chapters, as the window test looks for them.
START_BAR = '<div style="height:14px;background-color:#0040ff"></div>'
END_BAR = '<div style="height:14px;background-color:#00b000"></div>'


def chapter(book, number, paragraphs, last_words="", bars=False):
    body = "".join(
        f"<p>{book}{number}P{n:02d} {' '.join(random.choice(WORDS) for _ in range(60))}"
        f"{' ' + last_words if n == paragraphs - 1 else ''}.</p>\n"
        for n in range(paragraphs)
    )
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en"><head><title>Chapter {number}</title></head>
<body>{START_BAR if bars else ''}<h1>Chapter {number}</h1>
{body}{END_BAR if bars else ''}</body></html>"""


def book(out, name, title, uid, letter, flow, overrides):
    files = {}
    manifest = spine = nav = ""
    for number in (1, 2, 3):
        words = {("D", 1): "the lighthouse keeper", ("C", 1): "the harbour light"}.get((letter, number), "")
        files[f"OEBPS/c{number}.xhtml"] = chapter(letter, number, 24 if number == 1 else 12, words, bars=flow == "scrolled-continuous")
        manifest += f'<item id="c{number}" href="c{number}.xhtml" media-type="application/xhtml+xml"/>'
        own = f' properties="{overrides[number]}"' if number in overrides else ""
        spine += f'<itemref idref="c{number}"{own}/>'
        nav += f'<li><a href="c{number}.xhtml">Chapter {number}</a></li>'
    files["OEBPS/nav.xhtml"] = f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol>{nav}</ol></nav></body></html>"""
    files["OEBPS/content.opf"] = package(title, uid, manifest, spine, meta=f'<meta property="rendition:flow">{flow}</meta>')
    write_epub(os.path.join(out, name), files)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    book(out, "flow-doc.epub", "Flow Doc", "urn:uuid:1f0c6a52-7d4e-4c1b-9a3e-2b5d7c9e0a61", "D", "scrolled-doc", {2: "rendition:flow-paginated"})
    book(out, "flow-continuous.epub", "Flow Continuous", "urn:uuid:5e2b8d14-3a6f-4f7c-8b1d-9c0e4a6f2d73", "C", "scrolled-continuous", {})


if __name__ == "__main__":
    main()
