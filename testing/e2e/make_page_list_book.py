"""Writes pages.epub into OUT: a cover page, then three chapters of twelve
long paragraphs, where the navigation document's page list names twelve
printed pages, four to a chapter (page N of chapter C stands before its
paragraph N - 4(C - 1), marked by an epub:type="pagebreak" span), and its
landmarks name the cover and the start of the text.
  make_page_list_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, solid_png, write_epub  # noqa: E402

SENTENCE = "The tide came over the quay and went back out again before the lamps were lit along the harbour wall. "


def xhtml(title, body):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en"><head><title>{title}</title></head>
<body>{body}</body></html>"""


def chapter(n):
    paragraphs = []
    for k in range(12):
        page = 4 * (n - 1) + k + 1
        mark = f'<span epub:type="pagebreak" id="page{page}" title="{page}"/>' if k < 4 else ""
        paragraphs.append(f"{mark}<p>{SENTENCE * 4}</p>")
    return xhtml(f"Chapter {n}", f"<h1>Chapter {n}</h1>" + "".join(paragraphs))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {f"OEBPS/c{n}.xhtml": chapter(n) for n in (1, 2, 3)}
    files["OEBPS/cover.xhtml"] = xhtml("Cover", '<p><img src="cover.png" alt="Cover"/></p>')
    files["OEBPS/cover.png"] = solid_png(300, 450, (40, 90, 160))
    toc = "".join(f'<li><a href="c{n}.xhtml">Chapter {n}</a></li>' for n in (1, 2, 3))
    pages = "".join(f'<li><a href="c{(p - 1) // 4 + 1}.xhtml#page{p}">{p}</a></li>' for p in range(1, 13))
    files["OEBPS/nav.xhtml"] = xhtml(
        "Contents",
        f'<nav epub:type="toc"><ol>{toc}</ol></nav>'
        '<nav epub:type="landmarks"><ol><li><a epub:type="cover" href="cover.xhtml">Cover</a></li>'
        '<li><a epub:type="bodymatter" href="c1.xhtml">Start</a></li></ol></nav>'
        f'<nav epub:type="page-list" hidden=""><ol>{pages}</ol></nav>',
    )
    files["OEBPS/content.opf"] = package(
        "Quay Pages",
        "urn:uuid:6c1f0e2a-8b47-4d95-a3e6-0f5b9d2c7e14",
        '<item id="cover-image" href="cover.png" media-type="image/png" properties="cover-image"/>'
        '<item id="cover" href="cover.xhtml" media-type="application/xhtml+xml"/>'
        + "".join(f'<item id="c{n}" href="c{n}.xhtml" media-type="application/xhtml+xml"/>' for n in (1, 2, 3)),
        '<itemref idref="cover"/>' + "".join(f'<itemref idref="c{n}"/>' for n in (1, 2, 3)),
    )
    write_epub(os.path.join(out, "pages.epub"), files)


if __name__ == "__main__":
    main()
