"""Writes into OUT two books that hold a box of fixed position, as some
books do for a banner or a cover picture:
  fixedbox.epub   a reflowing chapter of 40 paragraphs, its heading and then
                  a red band (#ff0000) 80 px high fixed at 200 px from the
                  window's top, from its left side to its right, by the
                  book's style sheet
  fixedpage.epub  fixed layout (pre-paginated, 600 x 800 pages): one page
                  with a blue box (#0000ff, 200 x 200) fixed at 100 px from
                  the page's top and left
  make_fixed_box_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, write_epub, write_one_page_book  # noqa: E402

BOX_CSS = """
p { font-size: 18px; line-height: 28px; }
.banner { position: fixed; top: 200px; left: 0; right: 0; height: 80px; background: #ff0000; }
"""

PAGE = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page</title>
<meta name="viewport" content="width=600, height=800"/>
<style>body { margin: 0; width: 600px; height: 800px; }
.box { position: fixed; top: 100px; left: 100px; width: 200px; height: 200px; background: #0000ff; }</style></head>
<body><p>A fixed page.</p><div class="box"></div></body></html>"""

NAV = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">Page</a></li></ol></nav></body></html>"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    text = "".join(f"<p>Paragraph {n} of a chapter that fills more than one page of the reader.</p>" for n in range(40))
    write_one_page_book(os.path.join(out, "fixedbox.epub"), "Fixed Box", "urn:uuid:6b0f3c2e-1d7a-4f55-9e31-2c8d4a7b9e10",
                        f'<h1>Fixed</h1><div class="banner"></div>{text}', BOX_CSS)
    write_epub(os.path.join(out, "fixedpage.epub"), {
        "OEBPS/page.xhtml": PAGE,
        "OEBPS/nav.xhtml": NAV,
        "OEBPS/content.opf": package(
            "Fixed Page", "urn:uuid:9a4e2b71-5c3d-4e8f-8b16-7d0c3f5a2e94",
            '<item id="page" href="page.xhtml" media-type="application/xhtml+xml" properties="rendition:layout-pre-paginated"/>',
            '<itemref idref="page"/>',
            meta='<meta property="rendition:layout">pre-paginated</meta>'),
    })


if __name__ == "__main__":
    main()
