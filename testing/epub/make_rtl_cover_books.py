#!/usr/bin/env python3
"""Writes reflowable right-to-left EPUB 3 books with a cover page, in the
shapes Japanese publishers and their tools give them, into OUT_DIR: a
package written by hand whose spine has page-progression-direction="rtl",
no rendition:spread, an EPUB 3 navigation document, documents in
xml:lang="ja" whose html element has no dir, and a cover page of its own
before two chapters of Japanese text (each with the word "tide"), set
vertically unless the row says otherwise.

The cover is a dark picture that fills its page, so a screenshot shows on
which half of the two-page view it sits. One book for each row of SHAPES:
  svg-cover.epub       the cover page wraps an <image> in an <svg> with a
                       width, height, viewBox and preserveAspectRatio, as
                       the IDPF samples do; no rendition properties at all
  img-vertical.epub    the cover page shows an <img> of the manifest item
                       marked cover-image, and its own stylesheet sets
                       writing-mode vertical-rl (and -epub-writing-mode)
  spread-right.epub    the svg cover page, its itemref asking for
                       page-spread-right; rendition:layout "reflowable"
  spread-center.epub   the img cover page, its itemref asking for
                       rendition:page-spread-center; rendition:layout
                       "reflowable"
  horizontal.epub      the svg cover page, and chapters set horizontally
                       (left to right) over several pages each
  make_rtl_cover_books.py OUT_DIR
prints the names of the books written, one a line."""
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from epub_zip import write_epub  # noqa: E402

COVER_W, COVER_H = 600, 848

# name, title, uid, how the cover shows the picture, the cover page's own
# writing mode, the cover itemref's properties, the rendition:layout meta,
# the chapters' writing mode
SHAPES = [
    ("svg-cover", "右開き 表紙 一", "urn:uuid:0b6f7a52-1c3d-4e5f-8a9b-0c1d2e3f4a51", "svg", None, None, None, "vertical-rl"),
    ("img-vertical", "右開き 表紙 二", "urn:uuid:0b6f7a52-1c3d-4e5f-8a9b-0c1d2e3f4a52", "img", "vertical-rl", None, None, "vertical-rl"),
    ("spread-right", "右開き 表紙 三", "urn:uuid:0b6f7a52-1c3d-4e5f-8a9b-0c1d2e3f4a53", "svg", None, "page-spread-right", "reflowable", "vertical-rl"),
    ("spread-center", "右開き 表紙 四", "urn:uuid:0b6f7a52-1c3d-4e5f-8a9b-0c1d2e3f4a54", "img", None, "rendition:page-spread-center", "reflowable", "vertical-rl"),
    ("horizontal", "右開き 表紙 五", "urn:uuid:0b6f7a52-1c3d-4e5f-8a9b-0c1d2e3f4a55", "svg", None, None, None, None),
]

SENTENCE = "潮が満ちてくると、港の灯りが一つずつともった。tide "


def png(width, height, rgb):
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(rows))
        + chunk(b"IEND", b"")
    )


def xhtml(title, body, css, body_attrs=""):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><meta charset="UTF-8"/><title>{title}</title><link rel="stylesheet" type="text/css" href="{css}"/></head>
<body{body_attrs}>{body}</body></html>"""


def cover_page(kind):
    if kind == "svg":
        body = (
            '<div class="main"><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            f'version="1.1" width="100%" height="100%" viewBox="0 0 {COVER_W} {COVER_H}" preserveAspectRatio="xMidYMid meet">'
            f'<image width="{COVER_W}" height="{COVER_H}" xlink:href="../image/cover.png"/></svg></div>'
        )
    else:
        body = '<div class="main"><p class="cover"><img src="../image/cover.png" alt="表紙"/></p></div>'
    return xhtml("表紙", body, "../style/cover.css", ' epub:type="cover"')


def writing_mode_css(writing_mode):
    if not writing_mode:
        return ""
    return f"html {{ -epub-writing-mode: {writing_mode}; -webkit-writing-mode: {writing_mode}; writing-mode: {writing_mode}; }}\n"


def cover_css(writing_mode):
    css = "html, body { margin: 0; padding: 0; }\n.main { height: 100%; }\n"
    css += "svg { display: block; margin: 0; padding: 0; }\n.cover { margin: 0; text-align: center; }\n"
    css += "img { height: 100%; max-width: 100%; }\n"
    return css + writing_mode_css(writing_mode)


def book_css(writing_mode):
    return writing_mode_css(writing_mode) + "p { margin: 0; text-indent: 1em; line-height: 1.75; }\nh1 { font-size: 1.4em; }\n"


def chapter(n):
    body = f"<h1>第{n}章</h1>" + "".join(f"<p>{SENTENCE * 6}</p>" for _ in range(24))
    return xhtml(f"第{n}章", body, "../style/book.css")


def package(title, uid, layout, cover_props):
    layout_meta = f'\n<meta property="rendition:layout">{layout}</meta>' if layout else ""
    props = f' properties="{cover_props}"' if cover_props else ""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" xml:lang="ja" unique-identifier="unique-id" prefix="rendition: http://www.idpf.org/vocab/rendition/#">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="unique-id">{uid}</dc:identifier>
<dc:title>{title}</dc:title>
<dc:creator>港 書き手</dc:creator>
<dc:language>ja</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>{layout_meta}
</metadata>
<manifest>
<item id="nav" href="navigation-documents.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="cover-css" href="style/cover.css" media-type="text/css"/>
<item id="book-css" href="style/book.css" media-type="text/css"/>
<item id="cover" href="image/cover.png" media-type="image/png" properties="cover-image"/>
<item id="p-cover" href="xhtml/p-cover.xhtml" media-type="application/xhtml+xml" properties="svg"/>
<item id="p-001" href="xhtml/p-001.xhtml" media-type="application/xhtml+xml"/>
<item id="p-002" href="xhtml/p-002.xhtml" media-type="application/xhtml+xml"/>
</manifest>
<spine page-progression-direction="rtl">
<itemref linear="yes" idref="p-cover"{props}/>
<itemref linear="yes" idref="p-001"/>
<itemref linear="yes" idref="p-002"/>
</spine>
</package>"""


NAV = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><meta charset="UTF-8"/><title>目次</title></head>
<body><nav epub:type="toc" id="toc"><h1>目次</h1><ol>
<li><a href="xhtml/p-cover.xhtml">表紙</a></li>
<li><a href="xhtml/p-001.xhtml">第1章</a></li>
<li><a href="xhtml/p-002.xhtml">第2章</a></li>
</ol></nav>
<nav epub:type="landmarks"><ol><li><a epub:type="cover" href="xhtml/p-cover.xhtml">表紙</a></li>
<li><a epub:type="bodymatter" href="xhtml/p-001.xhtml">本文</a></li></ol></nav></body></html>"""


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    picture = png(COVER_W, COVER_H, (30, 40, 110))
    for name, title, uid, kind, writing_mode, cover_props, layout, text_mode in SHAPES:
        files = {
            "OEBPS/content.opf": package(title, uid, layout, cover_props),
            "OEBPS/navigation-documents.xhtml": NAV,
            "OEBPS/style/cover.css": cover_css(writing_mode),
            "OEBPS/style/book.css": book_css(text_mode),
            "OEBPS/image/cover.png": picture,
            "OEBPS/xhtml/p-cover.xhtml": cover_page(kind),
            "OEBPS/xhtml/p-001.xhtml": chapter(1),
            "OEBPS/xhtml/p-002.xhtml": chapter(2),
        }
        write_epub(out / f"{name}.epub", files)
        print(f"{name}.epub")


if __name__ == "__main__":
    main()
