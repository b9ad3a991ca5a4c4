"""Writes into OUT small EPUBs of one chapter of one long line, which
bench/long_text_index_bench.sh imports and indexes:
- line-MB.epub: MB megabytes of Latin letters without a space (a letter of
  another kind every 1,500, so that the file stays within the compression
  ratio an import allows);
- cjk-MB.epub: MB megabytes of Chinese text without punctuation.
  make_long_text_books.py OUT MB...
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testing", "e2e"))
from make_direction_books import book, document  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    r = random.Random(7)
    latin = "".join("a" * 1500 + r.choice("bcdefghijklmnopqrstuvwxyz") for _ in range(1000))
    chinese = "".join(chr(0x4E00 + r.randrange(3000)) for _ in range(100_000))
    for n, mb in enumerate(int(a) for a in sys.argv[2:]):
        for kind, unit, lang in (("line", latin, "en"), ("cjk", chinese, "zh")):
            text = unit * max(1, mb * 1_000_000 // len(unit.encode()))
            book(out, f"{kind}-{mb}.epub", f"urn:uuid:3e5f7a9c-1b2d-4c6e-8f0a-{kind == 'cjk':02d}{n:010d}",
                 f"<dc:title>{kind} {mb}</dc:title><dc:language>{lang}</dc:language>", "<dc:creator>Quay Writer</dc:creator>",
                 {"long": document(f"<p>{text}</p>")})


if __name__ == "__main__":
    main()
