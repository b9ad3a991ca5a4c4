#!/usr/bin/env python3
"""Writes EPUBs for the reader's font and layout tests into OUT_DIR.

The font books set two measuring lines in each embedded face: twenty "i"
and twenty "M". The face embedded is a monospaced one under a made-up
family name, so that the two lines are as wide as each other only when the
book's own face is used; any fallback (the program's serif, the system's
sans) is proportional and sets the "i" line at about a third of the "M"
line.
  fonts.epub       the face as a plain file, declared by @font-face
  obfuscated.epub  two faces, one obfuscated the IDPF way and one the Adobe
                   way, each named in META-INF/encryption.xml
  plain.epub       no fonts and no font-family at all, its first document
                   without a head (as some converters write them): shown in
                   the program's serif
  mixed.epub       fixed layout (pre-paginated, 600x800 pages) whose second
                   spine item is overridden to reflow
                   (rendition:layout-reflowable): a chapter of text that is
                   longer than a page
  rtl-spreads.epub fixed layout, right to left, in spreads: its pages carry
                   no spread property except the last two
                   (page-spread-center, then page-spread-right)
Every book's text has the word "tide".
  make_layout_books.py OUT_DIR MONOSPACED_FONT_FILE"""
import hashlib
import sys
from pathlib import Path

from epub_zip import package, write_epub

out = Path(sys.argv[1])
font = Path(sys.argv[2]).read_bytes()
out.mkdir(parents=True, exist_ok=True)
SENTENCE = "The tide came in over the quay while the lamps were lit one by one along the harbour wall. "


def write(name, files):
    write_epub(out / name, files)


def nav(entries):
    items = "".join(f'<li><a href="{href}">{label}</a></li>' for href, label in entries)
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Contents</title></head><body><nav epub:type="toc"><ol>{items}</ol></nav></body></html>"""


def xhtml(title, body, head="", with_head=True):
    head = f"<head><title>{title}</title>{head}</head>" if with_head else ""
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en">
{head}<body>{body}</body></html>"""


def text_chapters(count, paragraphs, first=1):
    return {
        f"OEBPS/chapter{c}.xhtml": xhtml(f"Chapter {c}", f"<h1>Chapter {c}</h1>" + f"<p>{SENTENCE * 5}</p>" * paragraphs, '<link rel="stylesheet" href="style.css"/>')
        for c in range(first, first + count)
    }


def measuring_lines(attributes):
    return f'<p {attributes}>{"i" * 20}</p><p {attributes}>{"M" * 20}</p>'


def font_book(name, title, uid, faces):
    """faces: (family, class, file name, bytes as stored, obfuscation algorithm or None)"""
    css = "".join(f'@font-face {{ font-family: "{family}"; src: url("fonts/{file}"); }}\n' for family, _, file, _, _ in faces)
    css += "p { margin: 0.4em 0; }\n"
    css += "".join(f'.{cls} {{ font-family: "{family}", serif; font-size: 1.5em; }}\n' for family, cls, _, _, _ in faces)
    body = "<h1>Faces</h1>" + "".join(measuring_lines(f'class="{cls}"') for _, cls, _, _, _ in faces) + f"<p>{SENTENCE}</p>"
    files = {"OEBPS/style.css": css, "OEBPS/faces.xhtml": xhtml("Faces", body, '<link rel="stylesheet" href="style.css"/>')}
    files.update(text_chapters(3, 14))
    manifest = '<item id="css" href="style.css" media-type="text/css"/><item id="faces" href="faces.xhtml" media-type="application/xhtml+xml"/>'
    manifest += "".join(f'<item id="f{i}" href="fonts/{file}" media-type="font/ttf"/>' for i, (_, _, file, _, _) in enumerate(faces))
    manifest += "".join(f'<item id="c{c}" href="chapter{c}.xhtml" media-type="application/xhtml+xml"/>' for c in (1, 2, 3))
    spine = '<itemref idref="faces"/>' + "".join(f'<itemref idref="c{c}"/>' for c in (1, 2, 3))
    for _, _, file, data, _ in faces:
        files[f"OEBPS/fonts/{file}"] = data
    encrypted = [(file, algorithm) for _, _, file, _, algorithm in faces if algorithm]
    if encrypted:
        refs = "".join(
            f'<enc:EncryptedData><enc:EncryptionMethod Algorithm="{algorithm}"/>'
            f'<enc:CipherData><enc:CipherReference URI="OEBPS/fonts/{file}"/></enc:CipherData></enc:EncryptedData>'
            for file, algorithm in encrypted
        )
        files["META-INF/encryption.xml"] = (
            '<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" '
            f'xmlns:enc="http://www.w3.org/2001/04/xmlenc#">{refs}</encryption>'
        )
    files["OEBPS/nav.xhtml"] = nav([("faces.xhtml", "Faces")] + [(f"chapter{c}.xhtml", f"Chapter {c}") for c in (1, 2, 3)])
    files["OEBPS/content.opf"] = package(title, uid, manifest, spine)
    write(name, files)


IDPF = "http://www.idpf.org/2008/embedding"
ADOBE = "http://ns.adobe.com/pdf/enc#RC"


def xor_head(data, key, length):
    head = bytes(b ^ key[i % len(key)] for i, b in enumerate(data[:length]))
    return head + data[length:]


font_book("fonts.epub", "Embedded Face", "urn:uuid:5e1f0c6a-2b7d-4c1e-9a53-0c1d2e3f4a01", [("Quay Book Face", "face", "face.ttf", font, None)])

# The IDPF key is the SHA-1 of the unique identifier without white space;
# the Adobe key the sixteen bytes of the UUID identifier.
uid = "urn:uuid:7b2e9d41-6c3a-4f58-b1e0-9a8c7d6e5f40"
idpf_key = hashlib.sha1(uid.encode()).digest()
adobe_key = bytes.fromhex(uid.rsplit(":", 1)[1].replace("-", ""))
font_book(
    "obfuscated.epub",
    "Hidden Faces",
    uid,
    [
        ("Quay Idpf Face", "idpf", "idpf.ttf", xor_head(font, idpf_key, 1040), IDPF),
        ("Quay Adobe Face", "adobe", "adobe.ttf", xor_head(font, adobe_key, 1024), ADOBE),
    ],
)

# No font anywhere: the reader's own serif sets it.
plain = {"OEBPS/style.css": "p { margin: 0.4em 0; }\n"}
plain["OEBPS/faces.xhtml"] = xhtml("Plain", "<h1>Plain</h1>" + measuring_lines('style="font-size: 1.5em"') + f"<p>{SENTENCE}</p>", with_head=False)
plain.update(text_chapters(3, 14))
plain["OEBPS/nav.xhtml"] = nav([("faces.xhtml", "Plain")] + [(f"chapter{c}.xhtml", f"Chapter {c}") for c in (1, 2, 3)])
plain["OEBPS/content.opf"] = package(
    "Plain Quay",
    "urn:uuid:1c9a7e55-3d2f-4b6a-8e71-2f0a9b8c7d60",
    '<item id="css" href="style.css" media-type="text/css"/><item id="faces" href="faces.xhtml" media-type="application/xhtml+xml"/>'
    + "".join(f'<item id="c{c}" href="chapter{c}.xhtml" media-type="application/xhtml+xml"/>' for c in (1, 2, 3)),
    '<itemref idref="faces"/>' + "".join(f'<itemref idref="c{c}"/>' for c in (1, 2, 3)),
)
write("plain.epub", plain)

FXL_META = '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">landscape</meta>'


def fixed_page(n, label, colour):
    return xhtml(
        f"Page {n}",
        f'<div class="page" style="background:{colour}"><p class="number">{label}</p><p class="words">tide {n}</p></div>',
        '<meta name="viewport" content="width=600, height=800"/><link rel="stylesheet" href="fixed.css"/>',
    )


FIXED_CSS = """html, body { margin: 0; padding: 0; width: 600px; height: 800px; overflow: hidden; }
.page { width: 600px; height: 800px; box-sizing: border-box; border: 12px solid #333; }
.number { margin: 0; padding-top: 220px; text-align: center; font: bold 200px sans-serif; color: #111; }
.words { text-align: center; font: 40px sans-serif; }
"""

# Fixed pages, then a chapter that reflows, then fixed pages again.
mixed = {"OEBPS/fixed.css": FIXED_CSS, "OEBPS/style.css": "p { margin: 0.6em 0; }\n"}
colours = ["#f6d5d5", "#d5e8f6", "#d8f6d5", "#f6efd5"]
for n in (1, 3, 4):
    mixed[f"OEBPS/page{n}.xhtml"] = fixed_page(n, str(n), colours[n - 1])
mixed["OEBPS/page2.xhtml"] = xhtml(
    "Reflowing chapter",
    "<h1>Reflowing chapter</h1>" + "".join(f"<p>Paragraph {i}. {SENTENCE * 4}</p>" for i in range(1, 31)) + "<p>The last paragraph of the reflowing chapter.</p>",
    '<link rel="stylesheet" href="style.css"/>',
)
mixed["OEBPS/nav.xhtml"] = nav([(f"page{n}.xhtml", f"Page {n}") for n in (1, 2, 3, 4)])
mixed["OEBPS/content.opf"] = package(
    "Mixed Layout Quay",
    "urn:uuid:3f6b2a10-8d4e-4c7f-a9b1-6e5d4c3b2a19",
    '<item id="fixed" href="fixed.css" media-type="text/css"/><item id="css" href="style.css" media-type="text/css"/>'
    + "".join(f'<item id="p{n}" href="page{n}.xhtml" media-type="application/xhtml+xml"/>' for n in (1, 2, 3, 4)),
    '<itemref idref="p1"/><itemref idref="p2" properties="rendition:layout-reflowable"/><itemref idref="p3"/><itemref idref="p4"/>',
    FXL_META,
)
write("mixed.epub", mixed)

# Right to left: page 1 alone on the right, then 2 on the right and 3 on
# the left, 4 and 5 likewise; 6 is centred alone and 7 is asked for on the
# right.
rtl = {"OEBPS/fixed.css": FIXED_CSS}
palette = ["#f6d5d5", "#d5e8f6", "#d8f6d5", "#f6efd5", "#e6d5f6", "#d5f6f0", "#f0f0f0"]
for n in range(1, 8):
    rtl[f"OEBPS/page{n}.xhtml"] = fixed_page(n, str(n), palette[n - 1])
rtl["OEBPS/nav.xhtml"] = nav([(f"page{n}.xhtml", f"Page {n}") for n in range(1, 8)])
props = {6: ' properties="rendition:page-spread-center"', 7: ' properties="page-spread-right"'}
rtl["OEBPS/content.opf"] = package(
    "Right To Left Spreads",
    "urn:uuid:9d8c7b6a-5e4f-4a3b-8c2d-1e0f9a8b7c6d",
    '<item id="fixed" href="fixed.css" media-type="text/css"/>'
    + "".join(f'<item id="p{n}" href="page{n}.xhtml" media-type="application/xhtml+xml"/>' for n in range(1, 8)),
    "".join(f'<itemref idref="p{n}"{props.get(n, "")}/>' for n in range(1, 8)),
    FXL_META,
    ' page-progression-direction="rtl"',
)
write("rtl-spreads.epub", rtl)
