#!/usr/bin/env python3
"""Writes columns.epub into OUT_DIR: a book laid out like a magazine. A
title page, then three chapters, each with a figure box (a drawing and its
caption, floated) beside its heading and its text set in three columns by
the book's own style sheet. Each chapter's last sentence names the chapter
("End of Classification."), so that a test can tell how far read-aloud got.
With "scripted", the book is made as a book that draws its figures with
scripts is: the title page, which is also the table of contents, and every
chapter carry scripts and a canvas, whose fallback text the reader never
shows; in a chapter the canvas opens the columns after a line break, and
a line of text follows it before the paragraphs.
  make_columns_book.py OUT_DIR [scripted]"""
import sys
from pathlib import Path

from epub_zip import write_epub

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
SCRIPTED = sys.argv[2:] == ["scripted"]
CHAPTERS = ["Classification", "Morphology", "Uses"]

STYLE = """
body { margin: 0; }
.figure-box { float: right; width: 30%; margin: 0 0 1em 1em; border: 1px solid #888; padding: 0.5em; }
.figure-box svg { width: 100%; height: auto; }
.caption { font-size: 0.8em; font-style: italic; }
h1 { font-size: 2em; margin: 0 0 0.5em; }
.columns { column-count: 3; column-gap: 1.5em; }
"""
# The canvas is wider than a column; its red border and the blue rules
# between the columns let a screenshot tell whether it stays in its column.
SCRIPTED_STYLE = """
canvas.drawing { width: 16em; height: 8em; border: 2px solid #f00; margin: 0; }
.columns { column-rule: 2px solid #00f; }
"""

DRAWING = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 120" width="100" height="120">'
           '<rect x="45" y="70" width="10" height="50" fill="#6b4"/><circle cx="50" cy="45" r="40" fill="#3a6"/></svg>')


SCRIPTS = ('<script type="text/javascript" src="draw.js"></script>'
           '<script type="text/javascript">window.addEventListener("load", draw);</script>')
# Draws a tree on every canvas; the reader does not run it.
DRAW_JS = """function draw() {
  for (const canvas of document.querySelectorAll("canvas")) {
    const c = canvas.getContext("2d");
    c.fillStyle = "#3a6";
    c.fillRect(0, 0, canvas.width, canvas.height);
  }
}"""
CANVAS = '<canvas class="drawing">Your reader does not draw pictures.</canvas>'


def xhtml(title, body):
    head = SCRIPTS if SCRIPTED else ""
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en">
<head><title>{title}</title><link rel="stylesheet" href="style.css"/>{head}</head><body>{body}</body></html>"""


def figure_box(name):
    return f'<div class="figure-box">{DRAWING}<p class="caption">A tree drawn for {name.lower()}.</p></div>'


def chapter(name):
    text = (f"<p>{name} tells how trees grow. Its words are short.</p>"
            f"<p>End of {name}.</p>")
    if SCRIPTED:
        # Set out as such books are written: the canvas is not the first node
        # of the columns.
        return xhtml(name, f'<section epub:type="chapter">{figure_box(name)}<h1>{name}</h1>\n<div class="columns">\n'
                           f'  {CANVAS}\n  Trees of {name.lower()} stand in a row.\n  {text}</div></section>')
    return xhtml(name, f'<section epub:type="chapter">{figure_box(name)}'
                       f'<h1>{name}</h1><div class="columns">{text}</div></section>')


items = "".join(f'<li><a href="ch{n}.xhtml">{name}</a></li>' for n, name in enumerate(CHAPTERS, 1))
files = {"OEBPS/style.css": STYLE + SCRIPTED_STYLE if SCRIPTED else STYLE}
if SCRIPTED:
    files["OEBPS/draw.js"] = DRAW_JS
    files["OEBPS/title.xhtml"] = xhtml("Trees", f'\n{CANVAS}\n<h1>Trees</h1>\n<nav epub:type="toc"><ol>{items}</ol></nav>')
    manifest = ('<item id="title" href="title.xhtml" media-type="application/xhtml+xml" properties="nav scripted"/>'
                '<item id="js" href="draw.js" media-type="text/javascript"/>')
else:
    files["OEBPS/title.xhtml"] = xhtml("Trees", '<section epub:type="titlepage"><h1>Trees</h1>'
                                                '<p>A small book in columns.</p></section>')
    files["OEBPS/nav.xhtml"] = f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Contents</title></head><body><nav epub:type="toc"><ol>{items}</ol></nav></body></html>"""
    manifest = ('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
                '<item id="title" href="title.xhtml" media-type="application/xhtml+xml"/>')
for n, name in enumerate(CHAPTERS, 1):
    files[f"OEBPS/ch{n}.xhtml"] = chapter(name)
chapter_properties = ' properties="scripted"' if SCRIPTED else ""
manifest += ('<item id="css" href="style.css" media-type="text/css"/>'
             + "".join(f'<item id="ch{n}" href="ch{n}.xhtml" media-type="application/xhtml+xml"{chapter_properties}/>'
                       for n in range(1, len(CHAPTERS) + 1)))
spine = '<itemref idref="title"/>' + "".join(f'<itemref idref="ch{n}"/>' for n in range(1, len(CHAPTERS) + 1))
files["OEBPS/content.opf"] = f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id" xml:lang="en">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:test:columns</dc:identifier><dc:title>Trees</dc:title>
<dc:creator>Quay Writer</dc:creator><dc:language>en</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata>
<manifest>{manifest}</manifest><spine>{spine}</spine></package>"""
write_epub(out / ("scripted_columns.epub" if SCRIPTED else "columns.epub"), files)
