"""Writes tables.epub into OUT: one chapter of short paragraphs with two
tables wider than a page's column at the reader's window sizes: one of
sixteen columns of figures in magenta cells, which no breaking of words
narrows, and one of long names of program code in cyan cells (code is not
hyphenated), which fits once they break. Both begin on the first page.
And names.epub: a table of long names of code in yellow cells beside long
sentences, as a tool's manual lists its options, on the first page. And
tall.epub: a paragraph, then a table of sixteen columns and eighty rows of
figures in green cells, wider and taller than a page, begun near the top of
the first page. And end.epub: a chapter of sixteen short paragraphs ending
with the table of figures in magenta cells in the second column of its
first page, and a second chapter of one paragraph.
  make_wide_table_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, write_epub, write_one_page_book  # noqa: E402

CSS = """
body { margin: 0; }
p { font-size: 18px; line-height: 28px; margin: 0 0 14px; text-align: left; }
td { padding: 2px 6px; }
.figures td { background: #ff00ff; }
.addresses td { background: #00ffff; }
.names td:first-child { background: #ffff00; }
.tall td { background: #00ff00; }
"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    figures = "".join("<tr>" + "".join(f"<td>{r * 1000 + c * 7}.25</td>" for c in range(16)) + "</tr>" for r in range(3))
    addresses = "".join(
        f"<tr><td>{n}</td><td><code>loader_option_without_any_point_to_break_it_at_number_{n}</code></td></tr>" for n in range(3)
    )
    body = f"""<p>Apgy plain text before the tables.</p>
<table class="figures">{figures}</table>
<p>Apgy plain text between the tables.</p>
<table class="addresses">{addresses}</table>
<p>Apgy plain text after the tables.</p>
<p>Apgy more plain text after the tables.</p>"""
    write_one_page_book(os.path.join(out, "tables.epub"), "Tables", "urn:uuid:6f0c2a8e-3b71-4d59-a0e4-92c85d17b3fa", body, CSS)
    sentence = "What the option does, what its value may be, and what happens when it is left out. "
    names = "".join(
        f"<tr><td><code>loader_option_without_any_point_to_break_it_at_{n}</code></td><td>{sentence * 4}</td></tr>" for n in range(2)
    )
    tall = "".join("<tr>" + "".join(f"<td>{r * 1000 + c * 7}.25</td>" for c in range(16)) + "</tr>" for r in range(80))
    body = f"""<p>Apgy plain text before the table.</p>
<table class="tall">{tall}</table>
<p>Apgy plain text after the table.</p>"""
    write_one_page_book(os.path.join(out, "tall.epub"), "Tall", "urn:uuid:5d2e8a41-7c3b-4f09-b6d2-3e9a1c7f5b28", body, CSS)
    body = f"""<p>Apgy plain text before the table.</p>
<table class="names">{names}</table>
<p>Apgy plain text after the table.</p>"""
    write_one_page_book(os.path.join(out, "names.epub"), "Names", "urn:uuid:0b5f7c1e-92d4-4a3b-8e61-5a7f2c9d4e10", body, CSS)
    lines = "".join(f"<p>Apgy plain text of the first chapter, line {n}.</p>" for n in range(16))
    chapters = {"one": f'{lines}<table class="figures">{figures}</table>', "two": "<p>Apgy the second chapter.</p>"}
    page = '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>{0}</title><link rel="stylesheet" href="style.css"/></head><body>{1}</body></html>'
    nav = page.format("Contents", '<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol><li><a href="one.xhtml">One</a></li><li><a href="two.xhtml">Two</a></li></ol></nav>')
    manifest = "".join(f'<item id="{n}" href="{n}.xhtml" media-type="application/xhtml+xml"/>' for n in chapters) + '<item id="css" href="style.css" media-type="text/css"/>'
    files = {f"OEBPS/{n}.xhtml": page.format(n, body) for n, body in chapters.items()}
    files.update({"OEBPS/content.opf": package("End", "urn:uuid:8c3d1e52-6a7f-4b90-9d21-4e5f6a7b8c90", manifest, '<itemref idref="one"/><itemref idref="two"/>'), "OEBPS/nav.xhtml": nav, "OEBPS/style.css": CSS})
    write_epub(os.path.join(out, "end.epub"), files)


if __name__ == "__main__":
    main()
