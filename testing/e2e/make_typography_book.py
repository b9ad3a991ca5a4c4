"""Writes typography.epub into OUT: one English page whose hyphenation the
web engine itself does, with two narrow boxes of the same long words, one
above the other in the page's first column: the first with
`-epub-hyphens: auto` (its lines broken at hyphens, which the engine
draws), the second with `hyphens: manual` (no hyphen drawn). In the second column, three headings
of one word too wide for the column: one with no rules of the book's, one
whose book turns hyphens off, one whose book lets it break anywhere.
And plain.epub, whose page declares no language (its package's is
English) and whose first box says nothing of hyphens, the second the same
`hyphens: manual` box. And headings.epub: in its first column, two
words that fit their lines whole at the size of a large heading, set as a
heading whose book says nothing of hyphens, as a block of the same type
with `hyphens: manual`, and as a heading whose book turns hyphens off.
And addresses.epub: two boxes of the same links to a web address and a
mail address whose texts are those addresses, made of the long words, the
first saying nothing of hyphens, the second `hyphens: manual`.
  make_typography_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_one_page_book  # noqa: E402

WORDS = " ".join(["internationalization", "representatives", "uncharacteristically", "incomprehensibility", "telecommunications", "responsibilities"])
CSS = """
body { margin: 0; }
div.box { width: 9em; font-size: 18px; line-height: 1.4; margin: 0 0 2em 0; text-align: left; }
.hyphenated { -epub-hyphens: auto; }
.whole { hyphens: manual; -epub-hyphens: manual; }
div.headings { -webkit-column-break-before: always; break-before: column; }
h2 { font-size: 44px; line-height: 1.2; margin: 0 0 1.5em 0; font-weight: normal; }
h2.no-hyphens { -webkit-hyphens: none; hyphens: none; }
h2.anywhere { word-break: break-all; }
h2.words, div.words { font-family: serif; font-size: 44px; line-height: 1.2; margin: 0 0 1.5em 0; font-weight: normal; text-align: left; }
"""
HEADING = "Internationalization"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    body = f"""<div class="box hyphenated" id="hyphenated">{WORDS}</div>
<div class="box whole" id="whole">{WORDS}</div>
<div class="headings"><h2 class="plain">{HEADING}</h2><h2 class="no-hyphens">{HEADING}</h2><h2 class="anywhere">{HEADING}</h2></div>"""
    write_one_page_book(os.path.join(out, "typography.epub"), "Type", "urn:uuid:7a1c3e55-2b9d-4f0a-8c61-5e4d3c2b1a09", body, CSS)
    plain = f"""<div class="box" id="plain">{WORDS}</div>
<div class="box whole" id="whole">{WORDS}</div>"""
    words = "Remember Administration"
    headings = f"""<h2 class="words">{words}</h2>
<div class="words whole">{words}</div>
<h2 class="words no-hyphens">{words}</h2>"""
    write_one_page_book(os.path.join(out, "headings.epub"), "Headings", "urn:uuid:9e2b4c71-5a3d-4f8e-b0c6-1d7a2e9f3b54", headings, CSS)
    web = "https://www.example.org/" + "/".join(WORDS.split()[:4]) + "/"
    mail = WORDS.split()[4] + "@" + WORDS.split()[5] + ".example.org"
    links = f'<a href="{web}">{web}</a> <a href="mailto:{mail}">{mail}</a>'
    addresses = f"""<div class="box" id="addresses">{links}</div>
<div class="box whole" id="whole">{links}</div>"""
    write_one_page_book(os.path.join(out, "addresses.epub"), "Addresses", "urn:uuid:5d8f2a63-9c1e-4b7a-a3d5-6e0f8b2c4d17", addresses, CSS)
    write_one_page_book(os.path.join(out, "plain.epub"), "Plain", "urn:uuid:3c5e7a91-4d2b-4e6f-9a1c-8b7d6e5f4a32", plain, CSS, lang=None)


if __name__ == "__main__":
    main()
