"""Writes into OUT the books of the hostile-styles window test, small books
whose styles would hold the reader's page: each opens with a chapter that
shows a blue (#0000e0) box above what its styles make costly, then one over
a yellow (#e0e000) box.
- nth-last.epub: :nth-last-child over 100,000 paragraphs of one parent;
- general-siblings.epub: 150 general sibling rules over 10,000 paragraphs;
- row-spans.epub: 200 rows whose cells each ask to span 65,534 rows;
- keyframes.epub: an endless animation of 10,000 keyframes on each of
  2,000 paragraphs;
- nested-columns.epub: blocks of two columns nested thirty deep;
- far-shadows.epub: a shadow blurred over 1,000,000 pixels and spread over
  100,000 around each of 200 paragraphs;
- nth-last.azw3 and keyframes.azw3: the first and the fourth as KF8 books
  whose chapters link a style sheet that holds their styles (written by
  BQ_TEST_BOOKS).
  make_hostile_style_books.py OUT BQ_TEST_BOOKS
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_direction_books import book, document  # noqa: E402

BOX = '<div style="width:300px;height:200px;background:{}"></div>'


def siblings(n, between=""):
    return "<div>" + between.join(f"<p>Sibling {i}.</p>" for i in range(n)) + "</div>"


def keyframes(n):
    return "@keyframes k{" + "".join(f"{i * 100 / n:.2f}%{{margin-left:{i % 7}px}}" for i in range(n)) + "}"


BOOKS = {
    "nth-last": ("p:nth-last-child(3n+1){color:#a00}", siblings(100000)),
    "general-siblings": ("\n".join(f".k{i} ~ p {{ margin-left: {i % 5}px }}" for i in range(150)), siblings(10000)),
    "row-spans": ("", "<table>" + '<tr><td rowspan="65534">Spanned.</td></tr>' * 200 + "</table>"),
    "keyframes": (keyframes(10000) + " p{animation:k 1s infinite}", "<p>Moved.</p>" * 2000),
    "nested-columns": ("div.c{columns: 2}", '<div class="c">' * 30 + "<p>Deep.</p>" * 4 + "</div>" * 30),
    # (the box stands over the shadows of the paragraphs after it)
    "far-shadows": ("div{position:relative} p{box-shadow:0 0 1000000px 100000px #a00}", "<p>Shadowed.</p>" * 200),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for n, (name, (style, body)) in enumerate(BOOKS.items()):
        heavy = document(f"<style>{style}</style><h1>Heavy</h1>" + BOX.format("#0000e0") + body)
        book(out, f"{name}.epub", f"urn:uuid:7d2a5c1e-4b3f-4e8a-9c6d-1f0e2b3a4c{n:02d}", f"<dc:title>{name}</dc:title>",
             "<dc:creator>Quay Writer</dc:creator>",
             {"heavy": heavy, "next": document("<h1>Next</h1>" + BOX.format("#e0e000"))})
    kindle = {
        "nth-last": (BOOKS["nth-last"][0], siblings(100000, "\n")),
        "keyframes": BOOKS["keyframes"],
    }
    for name, (style, body) in kindle.items():
        files = {"css": style, "heavy": "<h1>Heavy</h1>" + BOX.format("#0000e0") + body,
                 "next": "<h1>Next</h1>" + BOX.format("#e0e000")}
        paths = []
        for part, text in files.items():
            paths.append(os.path.join(out, f"{name}-{part}.in"))
            with open(paths[-1], "w") as f:
                f.write(text)
        subprocess.run([sys.argv[2], "azw3-css", os.path.join(out, f"{name}.azw3"), name, "Quay Writer", *paths], check=True)
        for path in paths:
            os.remove(path)


if __name__ == "__main__":
    main()
