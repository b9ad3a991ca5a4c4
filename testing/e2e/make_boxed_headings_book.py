#!/usr/bin/env python3
"""Writes boxed.epub into OUT_DIR, "Harbour Boxed Headings": a chapter laid
out as a school textbook's, in the markup pandoc gives it (each heading
leading a <section>): sections under headings on a band of colour with
borders (magenta for the second level, cyan for the third), each with a
bordered box of colour led by a yellow heading, then a third-level heading
two lines long that begins its own section, right after the box, and a
dashed box of text. Lines are tight and each heading one colour, so that a
screenshot shows where a heading's band is cut.
  make_boxed_headings_book.py OUT_DIR"""
import random
import sys
from pathlib import Path

from epub_zip import package, write_epub

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
random.seed(7)
WORDS = ("the map shows time zones across the world and each zone is one hour apart from its neighbour so travellers "
         "must adjust their watches when they cross a line of longitude").split()
TITLES = ["Geography of the Americas", "Consultants and Their Reports", "SKILLBUILDER: Reading a Time Zone Map",
          "Climate Regions and Vegetation", "Population Density in Cities",
          "SKILLBUILDER: Interpreting a Population Pyramid", "Economic Activities Around the World"]
STYLE = """body { line-height: 1.15; font-family: serif; }
h1 { font-size: 1.8em; border-bottom: 4px solid #c60; line-height: 1.0; }
h2 { background: #ff00ff; color: #000; border-top: 6px solid #800080; border-bottom: 2px solid #800080;
     padding: 0.3em 0.4em; line-height: 1.05; text-transform: uppercase; font-size: 1.35em; margin: 1.2em 0 0.4em; }
h3 { background: #00ffff; border-left: 8px solid #008080; padding: 0.2em 0.5em; line-height: 1.0; font-size: 1.15em;
     margin: 0.8em 0 0.3em; }
.feature { border: 3px solid #00a000; background: #e0ffe0; padding: 0.6em 0.8em; margin: 1em 0; }
.feature h3 { margin: -0.6em -0.8em 0.5em; background: #ffff00; border-left: none; border-bottom: 3px solid #00a000; }
div.skill { border: 2px dashed #888; background: #f4f4f4; padding: 0.4em; }
p { margin: 0.3em 0; text-align: justify; }"""


def para(count):
    return " ".join(random.choice(WORDS) for _ in range(count)).capitalize() + "."


# The same sections, in the same words, as earlier chapters of the book this
# one was cut from had; the chapter written is its third unit.
units = []
n = 0
for unit in range(1, 5):
    body = [f'<section class="level1"><h1>Unit {unit}: Regions of the World</h1>']
    for title in TITLES:
        n += 1
        body.append(f'<section class="level2"><h2>{title} {n}</h2>')
        body += [f"<p>{para(random.randint(25, 70))}</p>" for _ in range(random.randint(1, 3))]
        body.append(f'<section class="level3 feature"><h3>SKILLBUILDER: Reading a Time Zone Map {n}</h3>'
                    f"<p>{para(random.randint(15, 40))}</p></section>")
        body.append(f'<section class="level3"><h3>Main Idea {n}: Consultants describe the geography of this region</h3>'
                    f"<p>{para(random.randint(30, 80))}</p>")
        body.append(f'<div class="skill"><p><strong>SKILLBUILDER {n}:</strong> {para(random.randint(10, 30))}</p></div>')
        body.append("</section></section>")
    body.append("</section>")
    units.append("\n".join(body))

page = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">'
        f'<head><title>Unit 3</title><style>{STYLE}</style></head><body>{units[2]}</body></html>')
nav = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" '
       'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>'
       '<nav epub:type="toc"><ol><li><a href="text.xhtml">Unit 3</a></li></ol></nav></body></html>')
write_epub(out / "boxed.epub", {
    "OEBPS/content.opf": package("Harbour Boxed Headings", "urn:test:boxed-headings",
                                 '<item id="text" href="text.xhtml" media-type="application/xhtml+xml"/>',
                                 '<itemref idref="text"/>'),
    "OEBPS/nav.xhtml": nav,
    "OEBPS/text.xhtml": page,
})
