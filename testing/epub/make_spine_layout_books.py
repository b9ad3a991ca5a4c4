#!/usr/bin/env python3
"""Writes EPUB 3 books whose spine items differ in kind and layout into
OUT_DIR, for the reader's window tests. Every page names its place ("tide
N" or a picture of one colour), so a screenshot or a bookmark tells which
page is shown.
  svg-spine.epub    reflowable; its spine is an SVG document (dark blue,
                    600x800), a page of text ("tide two"), another SVG
                    document (dark red) and a last page of text ("tide
                    four")
  svg-wrapped.epub  reflowable; four pictures that each fill their page,
                    then a page of text ("tide five"): the first and third
                    are XHTML pages that wrap the picture in an <svg>
                    (width and height 100%, a viewBox, an <image>), as
                    converters write covers, the second and fourth SVG
                    documents in the spine that hold an <image> of it; the
                    pictures are dark blue, dark red, dark green and black
  fxl-reflow.epub   fixed layout (600x800 pages) in spreads
                    (rendition:spread both): a fixed page, then an item
                    overridden to reflow (rendition:layout-reflowable,
                    page-spread-right) holding a chapter of numbered
                    paragraphs, several pages long, that ends in "The last
                    tide paragraph.", then a fixed page
  reflow-fxl.epub   reflowable; a chapter of text, then an item overridden
                    to a fixed page (rendition:layout-pre-paginated, its
                    viewport 600x800, a dark blue block over the whole
                    page), then a fixed item that is only a picture (an
                    <img> with alternative text, no viewport: the picture
                    is 500x700, dark red), then a last chapter ("tide
                    four"); the Contents lists all four
  fxl-sides.epub    fixed layout (600x800 pages, spreads as the view
                    allows), left to right: a fixed page (dark blue,
                    "tide one"), an item that reflows asking for the left
                    side (rendition:page-spread-left) holding a chapter of
                    a few pages, then three fixed pages (dark red "tide
                    three", dark green "tide four", black "tide five")
  fxl-sides-rtl.epub the same right to left (page-progression-direction
                    rtl), with two items that reflow: the first asking for
                    the left side in the EPUB 2 form (page-spread-left),
                    then a fixed page (dark red), the second asking for
                    the right side (rendition:page-spread-right), then a
                    fixed page (dark green)
  fxl-scrolled.epub fixed layout, left to right: a fixed page (dark blue),
                    an item that reflows and asks to scroll
                    (rendition:flow-scrolled-doc) holding a long chapter
                    whose last paragraph holds "lanternfish", then a fixed
                    page (dark red)
  spine-plates.epub fixed layout (600x800 pages) in spreads
                    (rendition:spread both): its spine items are PNG
                    pictures of 600x800 (dark blue, dark red, dark green,
                    black), each with an XHTML fallback that reads
                    "Alternate text for A.png" (B, C, D)
  fxl-stylesheet.epub fixed layout, no spreads (rendition:spread none): a
                    fixed page (dark blue), an item that reflows
                    (rendition:layout-reflowable) holding a chapter of a
                    few pages, text alone, that links the fixed pages'
                    style sheet (root and body 600x800 pixels, overflow
                    hidden) and ends in a red paragraph ("The last tide
                    paragraph.", #d00000), then a fixed page (dark red)
  fxl-stylesheet-spread.epub the same in spreads (rendition:spread both)
  make_spine_layout_books.py OUT_DIR
prints the names of the books written, one a line."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from epub_zip import package, solid_png, write_epub  # noqa: E402

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
SENTENCE = "The tide came in over the quay while the lamps were lit one by one along the harbour wall. "
SVG_NS = 'xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
DARK_BLUE, DARK_RED, DARK_GREEN, BLACK = (20, 40, 140), (140, 20, 20), (20, 110, 40), (0, 0, 0)
# (text of this colour is told from grey text by its pixels)
RED = (208, 0, 0)


def hex_of(rgb):
    return "#" + "".join(f"{c:02x}" for c in rgb)


def xhtml(title, body, head=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en">
<head><title>{title}</title>{head}</head><body>{body}</body></html>"""


def nav(entries):
    items = "".join(f'<li><a href="{href}">{label}</a></li>' for href, label in entries)
    return xhtml("Contents", f'<nav epub:type="toc"><ol>{items}</ol></nav>')


def svg_page(rgb, label):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<svg {SVG_NS} version="1.1" viewBox="0 0 600 800" width="600" height="800">
<title>{label}</title>
<rect x="0" y="0" width="600" height="800" fill="{hex_of(rgb)}"/>
<text x="300" y="450" font-size="160" text-anchor="middle" fill="#ffffff">{label}</text>
</svg>"""


def text_page(title, words, paragraphs=2):
    return xhtml(title, f"<h1>{title}</h1>" + f"<p>{words}. {SENTENCE}</p>" * paragraphs)


def item(id_, href, media_type, properties="", fallback=""):
    props = f' properties="{properties}"' if properties else ""
    props += f' fallback="{fallback}"' if fallback else ""
    return f'<item id="{id_}" href="{href}" media-type="{media_type}"{props}/>'


def book(name, title, uid, files, manifest, spine, toc, meta="", spine_attrs=""):
    files = dict(files)
    files["OEBPS/nav.xhtml"] = nav(toc)
    files["OEBPS/content.opf"] = package(title, uid, "".join(manifest), spine, meta, spine_attrs)
    write_epub(out / name, files)
    print(name)


XHTML = "application/xhtml+xml"

book(
    "svg-spine.epub",
    "Spine Pictures Quay",
    "urn:uuid:0c2f7a61-4d8e-4b5a-9e17-3a6b5c4d2e01",
    {
        "OEBPS/one.svg": svg_page(DARK_BLUE, "1"),
        "OEBPS/two.xhtml": text_page("Page two", "tide two"),
        "OEBPS/three.svg": svg_page(DARK_RED, "3"),
        "OEBPS/four.xhtml": text_page("Page four", "tide four"),
    },
    [item("s1", "one.svg", "image/svg+xml"), item("s2", "two.xhtml", XHTML), item("s3", "three.svg", "image/svg+xml"), item("s4", "four.xhtml", XHTML)],
    "".join(f'<itemref idref="s{n}"/>' for n in (1, 2, 3, 4)),
    [("one.svg", "One"), ("two.xhtml", "Two"), ("three.svg", "Three"), ("four.xhtml", "Four")],
)

WRAPPED_CSS = "html, body { margin: 0; padding: 0; height: 100%; }\n.pic { height: 100%; }\nsvg { display: block; }\n"


def wrapped_page(n):
    body = (
        f'<div class="pic"><svg {SVG_NS} version="1.1" width="100%" height="100%" viewBox="0 0 600 800" preserveAspectRatio="xMidYMid meet">'
        f'<image width="600" height="800" xlink:href="images/p{n}.png"/></svg></div>'
    )
    return xhtml(f"Picture {n}", body, '<link rel="stylesheet" href="wrapped.css"/>')


def image_document(n):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<svg {SVG_NS} version="1.1" viewBox="0 0 600 800"><image width="600" height="800" xlink:href="images/p{n}.png"/></svg>"""


# The pages in spine order: an XHTML page, then an SVG document, in turn.
pictures = [f"p{n}.xhtml" if n % 2 else f"p{n}.svg" for n in (1, 2, 3, 4)]
wrapped = {"OEBPS/wrapped.css": WRAPPED_CSS, "OEBPS/five.xhtml": text_page("Page five", "tide five")}
for n, rgb in enumerate((DARK_BLUE, DARK_RED, DARK_GREEN, BLACK), start=1):
    wrapped[f"OEBPS/{pictures[n - 1]}"] = wrapped_page(n) if n % 2 else image_document(n)
    wrapped[f"OEBPS/images/p{n}.png"] = solid_png(600, 800, rgb)
book(
    "svg-wrapped.epub",
    "Wrapped Pictures Quay",
    "urn:uuid:6a1d3e92-7b4c-4f0a-8d25-9c8b7a6f5e02",
    wrapped,
    [item("css", "wrapped.css", "text/css"), item("t5", "five.xhtml", XHTML)]
    + [item(f"p{n}", href, XHTML if n % 2 else "image/svg+xml") + item(f"i{n}", f"images/p{n}.png", "image/png") for n, href in enumerate(pictures, start=1)],
    "".join(f'<itemref idref="p{n}"/>' for n in (1, 2, 3, 4)) + '<itemref idref="t5"/>',
    [(href, f"Picture {n}") for n, href in enumerate(pictures, start=1)] + [("five.xhtml", "Five")],
)

FIXED_CSS = "html, body { margin: 0; padding: 0; width: 600px; height: 800px; overflow: hidden; }\n.page { width: 600px; height: 800px; }\n"


def fixed_page(rgb, words):
    return xhtml(
        words,
        f'<div class="page" style="background:{hex_of(rgb)}"><p style="margin:0;padding-top:300px;text-align:center;font:80px sans-serif;color:#fff">{words}</p></div>',
        '<meta name="viewport" content="width=600, height=800"/><link rel="stylesheet" href="fixed.css"/>',
    )


CHAPTER = "".join(f"<p>Paragraph {i}. {SENTENCE * 3}</p>" for i in range(1, 25)) + "<p>The last tide paragraph.</p>"
book(
    "fxl-reflow.epub",
    "Fixed Reflow Quay",
    "urn:uuid:2b8e4f13-5c6d-4e7a-b9f0-1d2c3b4a5e03",
    {
        "OEBPS/fixed.css": FIXED_CSS,
        "OEBPS/one.xhtml": fixed_page(DARK_BLUE, "tide one"),
        "OEBPS/two.xhtml": xhtml("Reflowing chapter", "<h1>Reflowing chapter</h1>" + CHAPTER),
        "OEBPS/three.xhtml": fixed_page(DARK_RED, "tide three"),
    },
    [item("css", "fixed.css", "text/css"), item("f1", "one.xhtml", XHTML), item("f2", "two.xhtml", XHTML), item("f3", "three.xhtml", XHTML)],
    '<itemref idref="f1"/><itemref idref="f2" properties="rendition:layout-reflowable page-spread-right"/><itemref idref="f3"/>',
    [("one.xhtml", "One"), ("two.xhtml", "Chapter"), ("three.xhtml", "Three")],
    '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">both</meta>',
)

book(
    "reflow-fxl.epub",
    "Reflow Fixed Quay",
    "urn:uuid:9e4c2a75-1f3b-4d6e-8a0c-7b5d3e1f2a04",
    {
        "OEBPS/fixed.css": FIXED_CSS,
        "OEBPS/one.xhtml": text_page("Chapter one", "tide one", 6),
        "OEBPS/two.xhtml": fixed_page(DARK_BLUE, "tide two"),
        "OEBPS/plate.xhtml": xhtml("Plate", '<img src="images/plate.png" alt="Plate alternative text"/>', '<style>body { margin: 0; }</style>'),
        "OEBPS/images/plate.png": solid_png(500, 700, DARK_RED),
        "OEBPS/four.xhtml": text_page("Chapter four", "tide four"),
    },
    [
        item("css", "fixed.css", "text/css"),
        item("c1", "one.xhtml", XHTML),
        item("c2", "two.xhtml", XHTML),
        item("c3", "plate.xhtml", XHTML),
        item("img", "images/plate.png", "image/png"),
        item("c4", "four.xhtml", XHTML),
    ],
    '<itemref idref="c1"/><itemref idref="c2" properties="rendition:layout-pre-paginated"/>'
    '<itemref idref="c3" properties="rendition:layout-pre-paginated"/><itemref idref="c4"/>',
    [("one.xhtml", "One"), ("two.xhtml", "Two"), ("plate.xhtml", "Plate"), ("four.xhtml", "Four")],
)


FXL_META = '<meta property="rendition:layout">pre-paginated</meta>'


def short_chapter(title, paragraphs, last="The last tide paragraph."):
    body = "".join(f"<p>{title} paragraph {i}. {SENTENCE * 3}</p>" for i in range(1, paragraphs + 1))
    return xhtml(title, f"<h1>{title}</h1>{body}<p>{last}</p>")


book(
    "fxl-sides.epub",
    "Fixed Sides Quay",
    "urn:uuid:5d7a1c38-2e9f-4b60-a3d4-8f1e2c3b4a06",
    {
        "OEBPS/fixed.css": FIXED_CSS,
        "OEBPS/one.xhtml": fixed_page(DARK_BLUE, "tide one"),
        "OEBPS/two.xhtml": short_chapter("Reflowing", 8),
        "OEBPS/three.xhtml": fixed_page(DARK_RED, "tide three"),
        "OEBPS/four.xhtml": fixed_page(DARK_GREEN, "tide four"),
        "OEBPS/five.xhtml": fixed_page(BLACK, "tide five"),
    },
    [item("css", "fixed.css", "text/css")] + [item(f"f{n}", f"{w}.xhtml", XHTML) for n, w in enumerate(("one", "two", "three", "four", "five"), start=1)],
    '<itemref idref="f1"/><itemref idref="f2" properties="rendition:layout-reflowable rendition:page-spread-left"/><itemref idref="f3"/><itemref idref="f4"/><itemref idref="f5"/>',
    [("one.xhtml", "One"), ("two.xhtml", "Chapter"), ("three.xhtml", "Three"), ("four.xhtml", "Four"), ("five.xhtml", "Five")],
    FXL_META,
)

book(
    "fxl-sides-rtl.epub",
    "Fixed Sides Right Quay",
    "urn:uuid:8e2b4d61-9a3c-4f17-b5e8-1c0d2e3f4a07",
    {
        "OEBPS/fixed.css": FIXED_CSS,
        "OEBPS/one.xhtml": fixed_page(DARK_BLUE, "tide one"),
        "OEBPS/two.xhtml": short_chapter("First reflowing", 8),
        "OEBPS/three.xhtml": fixed_page(DARK_RED, "tide three"),
        "OEBPS/four.xhtml": short_chapter("Second reflowing", 8),
        "OEBPS/five.xhtml": fixed_page(DARK_GREEN, "tide five"),
    },
    [item("css", "fixed.css", "text/css")] + [item(f"f{n}", f"{w}.xhtml", XHTML) for n, w in enumerate(("one", "two", "three", "four", "five"), start=1)],
    '<itemref idref="f1"/><itemref idref="f2" properties="rendition:layout-reflowable page-spread-left"/><itemref idref="f3"/>'
    '<itemref idref="f4" properties="rendition:layout-reflowable rendition:page-spread-right"/><itemref idref="f5"/>',
    [("one.xhtml", "One"), ("two.xhtml", "First chapter"), ("three.xhtml", "Three"), ("four.xhtml", "Second chapter"), ("five.xhtml", "Five")],
    FXL_META,
    ' page-progression-direction="rtl"',
)

book(
    "fxl-scrolled.epub",
    "Fixed Scrolled Quay",
    "urn:uuid:3a9c5e72-4b1d-4e08-96f2-7d6c5b4a3e08",
    {
        "OEBPS/fixed.css": FIXED_CSS,
        "OEBPS/one.xhtml": fixed_page(DARK_BLUE, "tide one"),
        "OEBPS/two.xhtml": short_chapter("Scrolling", 30, "The last tide paragraph, where the lanternfish swim."),
        "OEBPS/three.xhtml": fixed_page(DARK_RED, "tide three"),
    },
    [item("css", "fixed.css", "text/css")] + [item(f"f{n}", f"{w}.xhtml", XHTML) for n, w in enumerate(("one", "two", "three"), start=1)],
    '<itemref idref="f1"/><itemref idref="f2" properties="rendition:layout-reflowable rendition:flow-scrolled-doc"/><itemref idref="f3"/>',
    [("one.xhtml", "One"), ("two.xhtml", "Chapter"), ("three.xhtml", "Three")],
    FXL_META,
)

plates = {}
for letter, rgb in zip("ABCD", (DARK_BLUE, DARK_RED, DARK_GREEN, BLACK)):
    plates[f"OEBPS/{letter}.png"] = solid_png(600, 800, rgb)
    plates[f"OEBPS/{letter}.xhtml"] = xhtml(letter, f"<p>Alternate text for {letter}.png</p>")
book(
    "spine-plates.epub",
    "Spine Plates Quay",
    "urn:uuid:4f6b2d83-1a5e-4c97-b8d0-6e3f2a1c5b09",
    plates,
    [item(f"img{l}", f"{l}.png", "image/png", fallback=f"alt{l}") + item(f"alt{l}", f"{l}.xhtml", XHTML) for l in "ABCD"],
    "".join(f'<itemref idref="img{l}"/>' for l in "ABCD"),
    [(f"{l}.png", f"Plate {l}") for l in "ABCD"],
    '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">both</meta>',
)


def stylesheet_book(name, title, uid, spread):
    chapter = "".join(f"<p>Sheet paragraph {i}. {SENTENCE * 3}</p>" for i in range(1, 13))
    book(
        name,
        title,
        uid,
        {
            "OEBPS/fixed.css": FIXED_CSS,
            "OEBPS/one.xhtml": fixed_page(DARK_BLUE, "tide one"),
            "OEBPS/two.xhtml": xhtml(
                "Sheet",
                chapter + f'<p style="color:{hex_of(RED)}">The last tide paragraph.</p>',
                '<link rel="stylesheet" href="fixed.css"/>',
            ),
            "OEBPS/three.xhtml": fixed_page(DARK_RED, "tide three"),
        },
        [item("css", "fixed.css", "text/css")] + [item(f"f{n}", f"{w}.xhtml", XHTML) for n, w in enumerate(("one", "two", "three"), start=1)],
        '<itemref idref="f1"/><itemref idref="f2" properties="rendition:layout-reflowable"/><itemref idref="f3"/>',
        [("one.xhtml", "One"), ("two.xhtml", "Chapter"), ("three.xhtml", "Three")],
        FXL_META + f'<meta property="rendition:spread">{spread}</meta>',
    )


stylesheet_book("fxl-stylesheet.epub", "Fixed Stylesheet Quay", "urn:uuid:7c3e9a14-6d2b-4f58-a1e7-2b9d8c4f3a10", "none")
stylesheet_book("fxl-stylesheet-spread.epub", "Fixed Spread Sheet Quay", "urn:uuid:1d8f5b27-3c4a-4e69-92b1-5a7c6e8d9f11", "both")
