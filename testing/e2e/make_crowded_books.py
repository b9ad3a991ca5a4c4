"""Writes into OUT the books of the crowded-part window test, each of three
chapters of forty paragraphs whose second chapter holds a million small
elements instead (a few kilobytes zipped, megabytes unpacked):
- crowded-empty.epub: a million empty <p/>;
- crowded-spans.epub: one paragraph of a million <span>a</span>;
- crowded-word.epub: one paragraph of 150,000 <span>a</span>, fewer
  elements than a part may hold, all in one word.
  make_crowded_books.py OUT [COUNT]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_direction_books import book, document, paragraphs  # noqa: E402


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    os.makedirs(out, exist_ok=True)
    crowds = {
        "crowded-spans.epub": ("0e04", "Crowded Spans", "<p>" + "<span>a</span>" * count + "</p>"),
        "crowded-empty.epub": ("0e05", "Crowded Empty", "<p/>" * count),
        "crowded-word.epub": ("0e06", "Crowded Word", "<p>" + "<span>a</span>" * (count * 3 // 20) + "</p>"),
    }
    for name, (uid, title, crowd) in crowds.items():
        book(out, name, f"urn:uuid:6b0e5a52-1c1f-4d8e-9a43-2f7a3c1d{uid}",
             f"<dc:title>{title}</dc:title>", "<dc:creator>Quay Writer</dc:creator>",
             {"one": document(paragraphs(40, "the first chapter")), "two": document(crowd),
              "three": document(paragraphs(40, "the third chapter"))})


if __name__ == "__main__":
    main()
