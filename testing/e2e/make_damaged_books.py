#!/usr/bin/env python3
"""Writes EPUBs that are incomplete the way real ones are, into OUT_DIR:
overlays.epub: EPUB 3, vertical Japanese text, a navigation document first
in the spine and not linear, an NCX, an embedded font, media overlays whose
SMIL and audio files are not in the archive, an image that is not in the
archive, and a second chapter listed but missing; its first chapter says
"tide" and 港.
empty.epub: a package whose spine lists nothing.
  make_damaged_books.py OUT_DIR [FONT_FILE]"""
import sys
from pathlib import Path

from epub_zip import write_epub

out = Path(sys.argv[1])
font = Path(sys.argv[2]) if len(sys.argv) > 2 else None
out.mkdir(parents=True, exist_ok=True)


def write(name, files):
    write_epub(out / name, files)


def package(title, manifest, spine, extra_meta=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id" xml:lang="ja">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:uuid:{abs(hash(title)) % 10**12:012d}-0000-4000-8000-000000000000</dc:identifier>
<dc:title>{title}</dc:title><dc:language>ja</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>{extra_meta}
</metadata>
<manifest>{manifest}</manifest>
<spine toc="ncx" page-progression-direction="rtl">{spine}</spine>
</package>"""


paragraphs = "".join(f"<p>港の灯りと tide の音 {i}。静かな夜の海辺で、船がゆっくりと帰ってくる。</p>" for i in range(4))
chapter = f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><title>港</title><link rel="stylesheet" href="style.css"/></head>
<body><h1 id="c1">港</h1><p><img src="images/gone.png" alt="夕暮れの港 harbour at dusk"/></p>{paragraphs}</body></html>"""
nav = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>目次</title></head><body><nav epub:type="toc"><ol>
<li><a href="chapter1.xhtml">港</a></li><li><a href="chapter2.xhtml">灯台</a></li></ol></nav></body></html>"""
ncx = """<?xml version="1.0" encoding="utf-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>港</text></docTitle>
<navMap><navPoint id="n1" playOrder="1"><navLabel><text>港</text></navLabel><content src="chapter1.xhtml"/></navPoint></navMap></ncx>"""
style = """@font-face { font-family: "Harbour Serif"; src: url("fonts/harbour.ttf"); }
@font-face { font-family: "Gone Face"; src: url("fonts/gone.otf"); }
html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }
body { font-family: "Harbour Serif", serif; }"""
manifest = """
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
<item id="css" href="style.css" media-type="text/css"/>
<item id="font" href="fonts/harbour.ttf" media-type="font/ttf"/>
<item id="gonefont" href="fonts/gone.otf" media-type="font/otf"/>
<item id="img" href="images/gone.png" media-type="image/png"/>
<item id="c1" href="chapter1.xhtml" media-type="application/xhtml+xml" media-overlay="s1"/>
<item id="c2" href="chapter2.xhtml" media-type="application/xhtml+xml" media-overlay="s2"/>
<item id="s1" href="overlays/chapter1.smil" media-type="application/smil+xml"/>
<item id="s2" href="overlays/chapter2.smil" media-type="application/smil+xml"/>
<item id="a1" href="audio/chapter1.mp3" media-type="audio/mpeg"/>"""
spine = '<itemref idref="nav" linear="no"/><itemref idref="c1"/><itemref idref="c2"/>'
files = {"OEBPS/content.opf": package("港の灯り", manifest, spine, '<meta property="media:duration">0:10:00</meta>'),
         "OEBPS/nav.xhtml": nav, "OEBPS/toc.ncx": ncx, "OEBPS/style.css": style, "OEBPS/chapter1.xhtml": chapter}
if font and font.exists():
    files["OEBPS/fonts/harbour.ttf"] = font.read_bytes()
write("overlays.epub", files)

write("empty.epub", {"OEBPS/content.opf": package("Empty Quay", '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>', ""),
                     "OEBPS/toc.ncx": ncx})
