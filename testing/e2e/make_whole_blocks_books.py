"""Writes into OUT two books of one page whose first block, a yellow box,
fills most of the first page's column. In figure.epub a figure follows it:
a magenta picture with a cyan caption below it, which together do not fit
under the box, though the picture alone would. In table.epub a table
follows it: a magenta header row and four cyan rows, which fit a column but
not the rest of the first one. Then a paragraph of text.
  make_whole_blocks_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import solid_png, write_one_page_book  # noqa: E402

CSS = """
body { margin: 0; }
.lead { height: 380px; background: #ffff00; margin: 0; }
figure { margin: 0; }
figure img { display: block; width: 300px; height: 150px; }
figcaption { background: #00ffff; height: 60px; margin: 0; }
table { border-collapse: collapse; width: 300px; margin: 0; }
th, td { padding: 0; height: 50px; }
th { background: #ff00ff; }
td { background: #00ffff; }
p { font-size: 18px; line-height: 28px; margin: 14px 0; }
"""

FIGURE = """<div class="lead"></div>
<figure><img src="picture.png" alt="A magenta picture"/><figcaption>The caption of the picture</figcaption></figure>
<p>Apgy plain text after the figure.</p>"""

TABLE = (
    '<div class="lead"></div>\n<table><thead><tr><th>Name</th><th>Value</th></tr></thead><tbody>'
    + "".join(f"<tr><td>row {n}</td><td>{n * 7}</td></tr>" for n in range(4))
    + "</tbody></table>\n<p>Apgy plain text after the table.</p>"
)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_one_page_book(
        os.path.join(out, "figure.epub"),
        "Figure and caption",
        "urn:uuid:5f1c2d4e-7a3b-4c8d-9e0f-1a2b3c4d5e6f",
        FIGURE,
        CSS,
        resources={"picture.png": ("image/png", solid_png(300, 150, (255, 0, 255)))},
    )
    write_one_page_book(os.path.join(out, "table.epub"), "Table", "urn:uuid:6a2d3e5f-8b4c-4d9e-8f1a-2b3c4d5e6f70", TABLE, CSS)


if __name__ == "__main__":
    main()
