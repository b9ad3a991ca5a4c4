"""Writes the EPUB archives of the window tests' fixture books: the stored
mimetype first, a container naming OEBPS/content.opf, then the book's files
(deflated), as EPUB readers expect them; and the package document such
books share, and a book of one styled page."""
import struct
import zipfile
import zlib

CONTAINER = """<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""


def write_epub(path, files):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
        for name, data in files.items():
            z.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)


# A package document of an EPUB 3 book in English whose navigation document
# is OEBPS/nav.xhtml, with the manifest items and spine itemrefs given.
def package(title, uid, manifest, spine, meta="", spine_attrs=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id" xml:lang="en">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">{uid}</dc:identifier>
<dc:title>{title}</dc:title><dc:creator>Quay Writer</dc:creator><dc:language>en</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>{meta}
</metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>{manifest}</manifest>
<spine{spine_attrs}>{spine}</spine>
</package>"""


# Writes an EPUB 3 book of one page, OEBPS/page.xhtml, whose body is `body`,
# styled by `css` (OEBPS/style.css), with its contents naming the page by
# the book's title. With `lang` None the page declares no language (the
# package's is English).
def write_one_page_book(path, title, uid, body, css, lang="en"):
    declared = f' xml:lang="{lang}" lang="{lang}"' if lang else ""
    files = {
        "OEBPS/style.css": css,
        "OEBPS/page.xhtml": f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"{declared}><head><title>{title}</title>
<link rel="stylesheet" type="text/css" href="style.css"/></head>
<body>
{body}
</body></html>""",
        "OEBPS/nav.xhtml": f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">{title}</a></li></ol></nav></body></html>""",
        "OEBPS/content.opf": package(
            title,
            uid,
            '<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>'
            '<item id="css" href="style.css" media-type="text/css"/>',
            '<itemref idref="page"/>',
        ),
    }
    write_epub(path, files)


# A PNG of one colour, for the pictures of fixture books.
def solid_png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
