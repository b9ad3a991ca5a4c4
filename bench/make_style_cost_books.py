"""Writes into OUT small books whose styles may cost the reader's web view
much to draw, for bench/hostile_books_bench.sh: each opens with a chapter of
a heading, a blue box and 200 paragraphs under one style, then a chapter of
a yellow box.
  make_style_cost_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testing", "e2e"))
from make_direction_books import book, document  # noqa: E402

BOX = '<div style="width:300px;height:200px;background:{}"></div>'
GRADIENTS = ", ".join(f"linear-gradient({i}deg, #f00 {i % 50}%, #00f)" for i in range(1000))
STYLES = {
    "plain": "",
    "text-shadow-blur": "p{text-shadow:0 0 1000000px #a00}",
    "box-shadow-blur": "p{box-shadow:0 0 1000000px #a00}",
    "box-shadow-spread": "p{box-shadow:0 0 0 1000000px #a00}",
    "box-shadow-offset": "p{box-shadow:1000000px 1000000px 0 #a00}",
    "gradients": f"p{{background-image:{GRADIENTS}}}",
    "mask-gradients": f"p{{-webkit-mask-image:{GRADIENTS};mask-image:{GRADIENTS}}}",
    "letter-spacing": "p{letter-spacing:-1000px}",
    "word-spacing": "p{word-spacing:-100000px}",
    "border-image": "p{border:100000px solid;border-image:linear-gradient(red,blue) 30 round}",
}
PARAGRAPHS = "\n".join(f"<p>Paragraph {i} of the chapter, with some words to fill the line.</p>" for i in range(200))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for n, (name, style) in enumerate(STYLES.items()):
        heavy = document(f"<style>div{{position:relative}} {style}</style><h1>Heavy</h1>" + BOX.format("#0000e0") + PARAGRAPHS)
        book(out, f"{name}.epub", f"urn:uuid:5b1c7e2a-93d4-4f0e-8a6b-2c4d6e8f{n:04d}", f"<dc:title>{name}</dc:title>",
             "<dc:creator>Quay Writer</dc:creator>", {"heavy": heavy, "next": document("<h1>Next</h1>" + BOX.format("#e0e000"))})


if __name__ == "__main__":
    main()
