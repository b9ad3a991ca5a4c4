"""Writes figure.epub into OUT: one page whose first block, a yellow box,
fills most of the first page's column, followed by a figure of a magenta
picture with a cyan caption below it, which together do not fit under the
box: the picture alone would. Then a paragraph of text.
  make_figure_caption_book.py OUT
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
p { font-size: 18px; line-height: 28px; margin: 14px 0; }
"""

BODY = """<div class="lead"></div>
<figure><img src="picture.png" alt="A magenta picture"/><figcaption>The caption of the picture</figcaption></figure>
<p>Apgy plain text after the figure.</p>"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_one_page_book(
        os.path.join(out, "figure.epub"),
        "Figure and caption",
        "urn:uuid:5f1c2d4e-7a3b-4c8d-9e0f-1a2b3c4d5e6f",
        BODY,
        CSS,
        resources={"picture.png": ("image/png", solid_png(300, 150, (255, 0, 255)))},
    )


if __name__ == "__main__":
    main()
