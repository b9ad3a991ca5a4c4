"""Writes columns.epub into OUT: one chapter holding two blocks that set
columns of their own, as a book may, after 18 lines of plain text (most of
a page at the window's default size): a short one of eight lines in two
columns with a cyan rule between them, which fits a page but begins near
its foot; then a long one, of 90 one-line paragraphs ("Apgy" in each, so
that every whole line has the same ink from its capitals' tops to its
descenders' feet), in two balanced columns with a yellow rule, far taller
than a page.
  make_book_columns_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_one_page_book  # noqa: E402

CSS = """
body { margin: 0; }
p { font-size: 18px; line-height: 28px; margin: 0; text-align: left; }
.mcol { column-count: 2; column-gap: 1em; column-fill: balance; }
.short { column-rule: 3px solid #00ffff; margin-bottom: 28px; }
.long { column-rule: 3px solid #ffff00; }
"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    filler = "".join(f"<p>Apgy plain {n}</p>" for n in range(1, 19))
    short = "".join(f"<p>Apgy short {n}</p>" for n in range(1, 9))
    long = "".join(f"<p>Apgy line {n:02d}</p>" for n in range(1, 91))
    body = f"""{filler}
<div class="mcol short">{short}</div>
<div class="mcol long">{long}</div>"""
    write_one_page_book(os.path.join(out, "columns.epub"), "Columns", "urn:uuid:3e9b6d21-8f4a-4c7e-9a25-6b1d0c4e7f38", body, CSS)


if __name__ == "__main__":
    main()
