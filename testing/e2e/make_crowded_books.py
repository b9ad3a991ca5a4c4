"""Writes into OUT the books of the crowded-part window tests, each of three
chapters of forty paragraphs whose second chapter holds a crowd of small
elements or attributes instead (a few kilobytes zipped, megabytes unpacked):
- crowded-empty.epub: a million empty <p/>;
- crowded-spans.epub: one paragraph of a million <span>a</span>;
- crowded-word.epub: one paragraph of 150,000 <span>a</span>, fewer
  elements than a part may hold, all in one word;
- crowded-entity.epub: one paragraph "x&w;x" whose entity w stands for
  131,000 <i>a</i> (the markup is written once, in the doctype);
- crowded-inline.epub: one paragraph of 150,000 <div>a</div>, which the
  chapter's style sheet lays out inline: one word;
- crowded-keepall.epub: one paragraph of 150,000 <span>中</span>, which
  its style sheet keeps from breaking between the letters: one word;
- crowded-float.epub: one word of 150,000 letters, each after a <div> its
  style sheet floats out of the line;
- crowded-attributes.epub: one <p> of 200,000 attributes;
- crowded-details.epub: 100,000 <details>, each with its summary and a
  paragraph (which the engine builds a tree of its own for);
- crowded-players.epub: 300 <audio> with controls;
- crowded-package.epub: a book of good chapters whose <package> holds
  200,000 attributes;
- crowded-nav.epub: a book of good chapters whose navigation document's
  first link holds 200,000 attributes;
and, with BQ_TEST_BOOKS given, the Kindle books of the same chapters:
- crowded-kindle-word.mobi (MOBI 6) and crowded-kindle-word.azw3 (KF8):
  one paragraph of 131,072 <i>a</i>, one word;
- crowded-kindle-empty.mobi: a line, then a million empty <p></p>.
  make_crowded_books.py OUT [COUNT [BQ_TEST_BOOKS]]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_epub  # noqa: E402
from make_direction_books import NAV, book, document, package, paragraphs  # noqa: E402


def attributes(n):
    return "".join(f' a{i}=""' for i in range(n))


def uid(n):
    return f"urn:uuid:6b0e5a52-1c1f-4d8e-9a43-2f7a3c1d{n}"


def good_book(out, name, number, title, package_attrs="", link_attrs=""):
    """A book of three good chapters whose package or first Contents link
    holds the attributes given."""
    chapters = {c: document(paragraphs(40, f"the {c} chapter")) for c in ("one", "two", "three")}
    files = {f"OEBPS/{c}.xhtml": text for c, text in chapters.items()}
    links = [f'<li><a href="{c}.xhtml">{c}</a></li>' for c in chapters]
    links[0] = links[0].replace("<a ", f"<a{link_attrs} ", 1)
    files["OEBPS/nav.xhtml"] = NAV.format("".join(links))
    opf = package(uid(number), f"<dc:title>{title}</dc:title>", "<dc:creator>Quay Writer</dc:creator>", list(chapters))
    files["OEBPS/content.opf"] = opf.replace("<package ", f"<package{package_attrs} ", 1)
    write_epub(os.path.join(out, name), files)


def kindle_books(out, count, test_books):
    first = paragraphs(40, "the first chapter")
    third = paragraphs(40, "the third chapter")
    crowds = {
        "word": ("Crowded Kindle Word", "<p>" + "<i>a</i>" * (count * 131_072 // 1_000_000) + "</p>"),
        # a stretch with no text between page breaks is no part of its own
        "empty": ("Crowded Kindle Empty", "<p>A chapter of empty paragraphs.</p>" + "<p></p>" * count),
    }
    for kind, (title, crowd) in crowds.items():
        chapters = []
        for n, body in enumerate((first, crowd, third)):
            path = os.path.join(out, f"kindle-{kind}-{n}.html")
            with open(path, "w") as f:
                f.write(body)
            chapters.append(path)
        html = os.path.join(out, f"kindle-{kind}.html")
        with open(html, "w") as f:
            f.write("<html><head><guide></guide></head><body>" + "<mbp:pagebreak/>".join((first, crowd, third)) + "</body></html>")
        subprocess.run([test_books, "mobi-html", os.path.join(out, f"crowded-kindle-{kind}.mobi"), title, "Quay Writer", html], check=True)
        if kind == "word":
            subprocess.run([test_books, "azw3-html", os.path.join(out, "crowded-kindle-word.azw3"), "Crowded KF8 Word", "Quay Writer", *chapters],
                           check=True)
        for path in (html, *chapters):
            os.remove(path)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    os.makedirs(out, exist_ok=True)
    word = count * 3 // 20
    entity = count * 131 // 1000
    crowds = {
        "crowded-spans.epub": ("0e04", "Crowded Spans", "", "<p>" + "<span>a</span>" * count + "</p>"),
        "crowded-empty.epub": ("0e05", "Crowded Empty", "", "<p/>" * count),
        "crowded-word.epub": ("0e06", "Crowded Word", "", "<p>" + "<span>a</span>" * word + "</p>"),
        "crowded-entity.epub": ("0e07", "Crowded Entity", f'<!DOCTYPE html [<!ENTITY w "{"<i>a</i>" * entity}">]>', "<p>x&w;x</p>"),
        "crowded-inline.epub": ("0e08", "Crowded Inline", "", "<p>" + "<div>a</div>" * word + "</p>"),
        "crowded-attributes.epub": ("0e09", "Crowded Attributes", "", f"<p{attributes(count // 5)}>x</p>"),
        "crowded-keepall.epub": ("0e0c", "Crowded Keep All", "", "<p>" + "<span>中</span>" * word + "</p>"),
        "crowded-float.epub": ("0e0d", "Crowded Float", "", "<p>" + "a<div>a</div>" * word + "</p>"),
        "crowded-details.epub": ("0e0e", "Crowded Details", "",
                                 "<details><summary>Summary</summary><p>Body.</p></details>" * (count // 10)),
        "crowded-players.epub": ("0e0f", "Crowded Players", "",
                                 '<p><audio controls="controls">No player.</audio></p>' * (count * 3 // 10000)),
    }
    for name, (number, title, doctype, crowd) in crowds.items():
        two = document(crowd)
        if doctype:
            two = two.replace("\n", f"\n{doctype}\n", 1)
        style = {"crowded-inline.epub": "div { display: inline }", "crowded-keepall.epub": "p { word-break: keep-all }",
                 "crowded-float.epub": "div { float: left }"}.get(name)
        if style:
            two = two.replace("<title>Chapter</title>", f"<title>Chapter</title><style>{style}</style>")
        book(out, name, uid(number), f"<dc:title>{title}</dc:title>", "<dc:creator>Quay Writer</dc:creator>",
             {"one": document(paragraphs(40, "the first chapter")), "two": two,
              "three": document(paragraphs(40, "the third chapter"))})
    good_book(out, "crowded-package.epub", "0e0a", "Crowded Package", package_attrs=attributes(count // 5))
    good_book(out, "crowded-nav.epub", "0e0b", "Crowded Nav", link_attrs=attributes(count // 5))
    if len(sys.argv) > 3:
        kindle_books(out, count, sys.argv[3])


if __name__ == "__main__":
    main()
