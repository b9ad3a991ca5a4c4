#!/usr/bin/env python3
"""Writes emphasis.epub and plain.epub into OUT: twin books of one short
document whose paragraphs, one line each and set far apart, carry emphasis
marks in several styles (Latin, Chinese and Japanese text, the standard and
the -epub- prefixed properties); plain.epub has the same text and no marks.
The Latin circles' line sets its words far apart, so that what the marks
draw over the spaces (nothing) can be seen.
  make_emphasis_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, write_epub  # noqa: E402

# The paragraphs' emphasis declarations, top to bottom, with their text.
PARAGRAPHS = [
    ("text-emphasis: filled dot", "en", "Harbour lights over the quay"),
    ("-epub-text-emphasis: filled circle", "en", "Ropes coiled on the pier"),
    ("text-emphasis: open circle; text-emphasis-position: over right", "zh", "码头上的灯光照亮了海港"),
    ("-epub-text-emphasis-style: filled triangle", "zh", "船只在清晨离开港口"),
    ("text-emphasis: filled double-circle", "ja", "港の灯りが静かに揺れる"),
    ("text-emphasis: filled sesame", "en", "Gulls above the breakwater"),
    ("-epub-text-emphasis: open sesame", "ja", "波止場に夜明けが来る"),
]


def document(marks):
    styles = "\n".join(
        f".p{i} {{ {css if marks else 'color: inherit'} }}" for i, (css, _, _) in enumerate(PARAGRAPHS)
    )
    styles += "\n.p1 { word-spacing: 2em }"
    body = "\n".join(f'<p class="p{i}" lang="{lang}">{text}</p>' for i, (_, lang, text) in enumerate(PARAGRAPHS))
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Marks</title>
<style>
p {{ margin: 0 0 2.5em 0; line-height: 2.4; white-space: nowrap; }}
{styles}
</style></head>
<body>
{body}
</body></html>"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, marks in (("emphasis", True), ("plain", False)):
        files = {
            "OEBPS/page.xhtml": document(marks),
            "OEBPS/nav.xhtml": """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">Marks</a></li></ol></nav></body></html>""",
            "OEBPS/content.opf": package(
                f"Marks {name}",
                f"urn:uuid:6b1f2e4a-0c3d-4e5f-9a8b-7c6d5e4f3a2{'b' if marks else 'c'}",
                '<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>',
                '<itemref idref="page"/>',
            ),
        }
        write_epub(os.path.join(out, f"{name}.epub"), files)


if __name__ == "__main__":
    main()
