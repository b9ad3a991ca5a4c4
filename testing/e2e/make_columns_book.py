#!/usr/bin/env python3
"""Writes columns.epub into OUT_DIR: a book laid out like a magazine. A
title page, then three chapters, each with a figure box (a drawing and its
caption, floated) beside its heading and its text set in three columns by
the book's own style sheet. Each chapter's last sentence names the chapter
("End of Classification."), so that a test can tell how far read-aloud got.
  make_columns_book.py OUT_DIR"""
import sys
from pathlib import Path

from epub_zip import write_epub

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
CHAPTERS = ["Classification", "Morphology", "Uses"]

STYLE = """
body { margin: 0; }
.figure-box { float: right; width: 30%; margin: 0 0 1em 1em; border: 1px solid #888; padding: 0.5em; }
.figure-box svg { width: 100%; height: auto; }
.caption { font-size: 0.8em; font-style: italic; }
h1 { font-size: 2em; margin: 0 0 0.5em; }
.columns { column-count: 3; column-gap: 1.5em; }
"""

DRAWING = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 120" width="100" height="120">'
           '<rect x="45" y="70" width="10" height="50" fill="#6b4"/><circle cx="50" cy="45" r="40" fill="#3a6"/></svg>')


def xhtml(title, body):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en">
<head><title>{title}</title><link rel="stylesheet" href="style.css"/></head><body>{body}</body></html>"""


def chapter(name):
    text = (f"<p>{name} tells how trees grow. Its words are short.</p>"
            f"<p>End of {name}.</p>")
    return xhtml(name, f'<section epub:type="chapter"><div class="figure-box">{DRAWING}'
                       f'<p class="caption">A tree drawn for {name.lower()}.</p></div>'
                       f'<h1>{name}</h1><div class="columns">{text}</div></section>')


files = {"OEBPS/style.css": STYLE,
         "OEBPS/title.xhtml": xhtml("Trees", '<section epub:type="titlepage"><h1>Trees</h1>'
                                             '<p>A small book in columns.</p></section>')}
for n, name in enumerate(CHAPTERS, 1):
    files[f"OEBPS/ch{n}.xhtml"] = chapter(name)
items = "".join(f'<li><a href="ch{n}.xhtml">{name}</a></li>' for n, name in enumerate(CHAPTERS, 1))
files["OEBPS/nav.xhtml"] = f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Contents</title></head><body><nav epub:type="toc"><ol>{items}</ol></nav></body></html>"""
manifest = ('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
            '<item id="css" href="style.css" media-type="text/css"/>'
            '<item id="title" href="title.xhtml" media-type="application/xhtml+xml"/>'
            + "".join(f'<item id="ch{n}" href="ch{n}.xhtml" media-type="application/xhtml+xml"/>'
                      for n in range(1, len(CHAPTERS) + 1)))
spine = '<itemref idref="title"/>' + "".join(f'<itemref idref="ch{n}"/>' for n in range(1, len(CHAPTERS) + 1))
files["OEBPS/content.opf"] = f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id" xml:lang="en">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:test:columns</dc:identifier><dc:title>Trees</dc:title>
<dc:creator>Quay Writer</dc:creator><dc:language>en</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata>
<manifest>{manifest}</manifest><spine>{spine}</spine></package>"""
write_epub(out / "columns.epub", files)
