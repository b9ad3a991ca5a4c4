"""Writes hebrew-package.epub into OUT: a book whose package is Hebrew
(`xml:lang="he"`, `dir="rtl"`, `dc:language` he) and leaves its page
progression at "default", with one English document of sixty two-line
paragraphs (three pages) that declares no language or direction; and
hebrew-short.epub, the same book whose document is five such paragraphs,
less than a page; and arabic-pages.epub, an Arabic book paged right to left
(`page-progression-direction="rtl"`) whose one document of sixty two-line
Arabic paragraphs declares no language or direction, as many converters
write them.
  make_language_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_epub  # noqa: E402


ENGLISH = "Paragraph {} of a long chapter that fills more than one page of the reader."
ARABIC = "الفقرة {} من فصل طويل يملأ أكثر من صفحة واحدة في القارئ."


def write_book(path, count, uid, language="he", progression="default", sentence=ENGLISH):
    paragraphs = "\n".join(f"<p>{sentence.format(i)}</p>" for i in range(count))
    files = {
        "OEBPS/page.xhtml": f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter</title></head>
<body>
{paragraphs}
</body></html>""",
        "OEBPS/nav.xhtml": """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">Chapter</a></li></ol></nav></body></html>""",
        "OEBPS/content.opf": f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id" xml:lang="{language}" dir="rtl">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">{uid}</dc:identifier>
<dc:title>ספר</dc:title><dc:language>{language}</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
</metadata>
<manifest>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>
</manifest>
<spine page-progression-direction="{progression}"><itemref idref="page"/></spine>
</package>""",
    }
    write_epub(path, files)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_book(os.path.join(out, "hebrew-package.epub"), 60, "urn:uuid:3e2d1c0b-5a49-4b38-9c27-6d1e0f9a8b7c")
    write_book(os.path.join(out, "hebrew-short.epub"), 5, "urn:uuid:8f41c2d7-0b6e-4a93-b5d8-2c7e9a1f3b60")
    write_book(os.path.join(out, "arabic-pages.epub"), 60, "urn:uuid:c5a7e2f9-1d38-4b6a-8e04-7f92d3b1a6c5", "ar", "rtl", ARABIC)


if __name__ == "__main__":
    main()
