"""Writes into OUT the books of the heavy-book window test, whose content
alone (no script) takes more than the reader can give it to lay out. Each
opens with a chapter of text over a blue (#0000e0) box, then a heavy
chapter, then one over a yellow (#e0e000) box:
- grower.epub: the heavy chapter nests COUNTER_DEPTH elements, each of
  which shows the numbers of its counter and of all the counters around it
  joined by a separator of 20,000 letters (CSS counters()): the text grows
  as the square of the depth; with each string cut to 256 characters, as
  the reader cuts a sheet's, its layout holds the page's thread while the
  web process grows; a fourth chapter over a blue box, then a fifth
  as heavy as the second, follow;
- holder.epub: the heavy chapter holds grids of one column sized to its
  content nested GRID_DEPTH deep, whose layout, in the engine, grows
  several-fold at each level: it holds the page's main thread without
  growing its process.
  make_heavy_books.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_direction_books import book, document, paragraphs  # noqa: E402

BOX = '<div style="width:300px;height:200px;background:{}"></div>'
COUNTER_DEPTH = 600
GRID_DEPTH = 32


def nested_counters(depth):
    separator = "x" * 20000
    style = f'<style>div.c {{ counter-reset: c 1 }} div.c::before {{ content: counters(c, "{separator}") }}</style>'
    return style + '<div class="c">' * depth + "In." + "</div>" * depth


def nested_grids(depth):
    return '<div style="display:grid;grid-template-columns:auto">' * depth + "<p>Held.</p>" + "</div>" * depth


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    one = document("<h1>One</h1>" + BOX.format("#0000e0"))
    three = document("<h1>Three</h1>" + BOX.format("#e0e000"))
    author = "<dc:creator>Quay Writer</dc:creator>"
    grown = document("<h1>Grown</h1>" + paragraphs(3, "the grown chapter") + nested_counters(COUNTER_DEPTH))
    book(out, "grower.epub", "urn:uuid:3c1f0a6e-7d52-4f0b-9b1e-5a2d8c4e6f01", "<dc:title>Grower</dc:title>", author,
         {"one": one, "two": grown, "three": three, "four": document("<h1>Four</h1>" + BOX.format("#0000e0")), "five": grown})
    held = document("<h1>Held</h1>" + paragraphs(3, "the held chapter") + nested_grids(GRID_DEPTH))
    book(out, "holder.epub", "urn:uuid:3c1f0a6e-7d52-4f0b-9b1e-5a2d8c4e6f02", "<dc:title>Holder</dc:title>", author,
         {"one": one, "two": held, "three": three})


if __name__ == "__main__":
    main()
