"""Writes into OUT the books of the copied-picture window test: a page of
paragraphs, then an SVG whose <use> elements draw copies of copies ten at a
time over nine levels (a billion rectangles from a few hundred bytes), then
more paragraphs:
- copied-inline.epub: the SVG in the page itself;
- copied-picture.epub: the SVG a file of its own, shown by an <img>.
  make_copied_picture_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_epub  # noqa: E402
from make_direction_books import NAV, document, package, paragraphs  # noqa: E402


def copied_picture():
    defs = '<g id="l0"><rect width="1" height="1"/></g>'
    for level in range(1, 10):
        uses = "".join(f'<use href="#l{level - 1}" x="{i}"/>' for i in range(10))
        defs += f'<g id="l{level}">{uses}</g>'
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"><defs>{defs}</defs><use href="#l9"/></svg>'


def book(out, name, title, body, extra=None):
    files = {"OEBPS/c1.xhtml": document(paragraphs(12, "Before the picture") + body + paragraphs(12, "After the picture"))}
    files["OEBPS/nav.xhtml"] = NAV.format('<li><a href="c1.xhtml">c1</a></li>')
    opf = package(f"urn:uuid:copied-{name}", f"<dc:title>{title}</dc:title>", "<dc:creator>Quay Writer</dc:creator>", ["c1"])
    for file_name, data in (extra or {}).items():
        opf = opf.replace("</manifest>", f'<item id="p" href="{file_name}" media-type="image/svg+xml"/></manifest>')
        files[f"OEBPS/{file_name}"] = data
    files["OEBPS/content.opf"] = opf
    write_epub(os.path.join(out, f"copied-{name}.epub"), files)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    book(out, "inline", "Copied Inline", f"<div>{copied_picture()}</div>")
    book(out, "picture", "Copied Picture", '<p><img src="copies.svg" alt="copies"/></p>', {"copies.svg": copied_picture()})


if __name__ == "__main__":
    main()
