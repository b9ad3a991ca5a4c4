"""Writes into OUT the books of the direction and broken-part window tests:
- content-rtl.epub: an English-tagged package that leaves its page
  progression out, whose three-page document declares dir="rtl" on html;
- title-rtl.epub: a book whose title "Hello, World!" and author carry
  dir="rtl" (as a Hebrew book's Latin-letter title does), one short page;
- broken-part.epub: three chapters of forty paragraphs each; the second is
  not well-formed XML (a <p> left open before </body>).
  make_direction_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_epub  # noqa: E402

NAV = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol>{}</ol></nav></body></html>"""


def package(uid, title, author, items, spine_attrs=""):
    manifest = "\n".join(f'<item id="{i}" href="{i}.xhtml" media-type="application/xhtml+xml"/>' for i in items)
    spine = "".join(f'<itemref idref="{i}"/>' for i in items)
    return f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">{uid}</dc:identifier>
{title}{author}<dc:language>en</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
</metadata>
<manifest>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
{manifest}
</manifest>
<spine{spine_attrs}>{spine}</spine>
</package>"""


def document(body, root_attrs=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"{root_attrs}><head><title>Chapter</title></head>
<body>
{body}
</body></html>"""


def paragraphs(n, what):
    return "\n".join(f"<p>Paragraph {i} of {what}, which fills more than one page of the reader.</p>" for i in range(n))


def book(out, name, uid, title, author, documents, spine_attrs=""):
    files = {f"OEBPS/{i}.xhtml": text for i, text in documents.items()}
    files["OEBPS/nav.xhtml"] = NAV.format("".join(f'<li><a href="{i}.xhtml">{i}</a></li>' for i in documents))
    files["OEBPS/content.opf"] = package(uid, title, author, list(documents), spine_attrs)
    write_epub(os.path.join(out, name), files)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    book(out, "content-rtl.epub", "urn:uuid:6b0e5a52-1c1f-4d8e-9a43-2f7a3c1d0e01",
         "<dc:title>Content Direction</dc:title>", "<dc:creator>Quay Writer</dc:creator>",
         {"page": document(paragraphs(60, "a document written right to left"), ' dir="rtl"')})
    book(out, "title-rtl.epub", "urn:uuid:6b0e5a52-1c1f-4d8e-9a43-2f7a3c1d0e02",
         '<dc:title dir="rtl">Hello, World!</dc:title>', '<dc:creator dir="rtl">Quay Writer</dc:creator>',
         {"page": document("<p>One short page.</p>")})
    broken = document(paragraphs(40, "the broken chapter") + "\n<p>This paragraph is never closed.")
    book(out, "broken-part.epub", "urn:uuid:6b0e5a52-1c1f-4d8e-9a43-2f7a3c1d0e03",
         "<dc:title>Broken Part</dc:title>", "<dc:creator>Quay Writer</dc:creator>",
         {"one": document(paragraphs(40, "the first chapter")), "two": broken,
          "three": document(paragraphs(40, "the third chapter"))})


if __name__ == "__main__":
    main()
