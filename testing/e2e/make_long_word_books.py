"""Writes into OUT the books of the long-word window test, each of two
chapters: forty paragraphs, then a paragraph holding one run of characters
with no break in it between two short ones:
- long-word.epub: 300,000 letters (a data blob pasted as text);
- long-keepall.epub: 100,000 Chinese characters in an English book, which
  the chapter's style sheet keeps from breaking between the letters;
- long-fb2.fb2: an FB2 book whose one section holds 300,000 letters after a
  paragraph.
The web view hyphenates such a run afresh for each line it breaks it over:
either chapter held the page's thread for minutes.
  make_long_word_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_direction_books import book, document, paragraphs  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    author = "<dc:creator>Quay Writer</dc:creator>"
    shapes = {
        "word": ("Long Word", "", "a" * 300_000),
        "keepall": ("Long Keepall", "<style>p { word-break: keep-all }</style>", "\u6c49" * 100_000),
    }
    for i, (name, (title, style, run)) in enumerate(shapes.items()):
        one = document("<h1>One</h1>" + paragraphs(40, "the first chapter"))
        two = document(f"{style}<h1>Two</h1><p>Before the run.</p><p>{run}</p><p>After the run.</p>")
        book(out, f"long-{name}.epub", f"urn:uuid:5b2d7c1e-8a43-4e6f-9c0d-1f2e3a4b5c6{i}", f"<dc:title>{title}</dc:title>", author,
             {"one": one, "two": two})

    with open(os.path.join(out, "long-fb2.fb2"), "w", encoding="utf-8") as f:
        f.write(FB2.format(run="a" * 300_000))


FB2 = """<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">
<description><title-info><book-title>Long Fb2</book-title><author><first-name>Quay</first-name><last-name>Writer</last-name></author>
<lang>en</lang></title-info></description>
<body><section><title><p>One</p></title><p>Before the run.</p><p>{run}</p><p>After the run.</p></section></body>
</FictionBook>
"""

if __name__ == "__main__":
    main()
