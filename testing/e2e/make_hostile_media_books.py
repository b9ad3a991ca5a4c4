"""Writes into OUT small books whose markup, pictures or fonts may cost the
reader or the importer much, for bench/hostile_books_bench.sh and the
window test of such books: each opens with a chapter that shows a blue
(#0000e0) box above what is costly, then a chapter over a yellow (#e0e000)
box.
- details.epub: 100,000 <details>, each with its summary and a paragraph;
  divs.epub: the same count of <div> with two paragraphs;
- webp-frames.epub: an animated WebP of 20,000 frames, each filling an
  8,192 x 8,192 canvas, as the cover and in the chapter; webp-dots.epub:
  100,000 frames of one pixel on a canvas of 16,384 x 16,384;
- apng-frames.epub: an animated PNG of 8,192 x 8,192 with 50,000 frames of
  one pixel, as the cover and in the chapter; gif-frames.epub: an animated
  GIF of the same, whose frames each keep what the one before drew;
- font-*.epub: the chapter's text in a face linked by @font-face whose file
  is a TrueType font that claims 65,535 glyphs whose composite glyphs refer
  to each other in a ring, a character map of the whole of Unicode and
  kern and GSUB tables of gigabytes (font-tables), a WOFF2 of it that
  unpacks to 1 GB (font-woff2), a WOFF of 256 MB (font-woff), and the first
  obfuscated as IDPF and Adobe readers do (font-idpf, font-adobe).
  make_hostile_media_books.py OUT [NAME...]   (the books named, else all)
"""
import ctypes
import hashlib
import os
import struct
import sys
import uuid
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_epub  # noqa: E402

BOX = '<div style="width:300px;height:200px;background:{}"></div>'


def document(body, head=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter</title>{head}</head>
<body>
{body}
</body></html>"""


def epub(path, uid, title, heavy, resources=(), cover=None, head="", encryption=None):
    files = {
        "OEBPS/heavy.xhtml": document("<h1>Heavy</h1>" + BOX.format("#0000e0") + heavy, head),
        "OEBPS/next.xhtml": document("<h1>Next</h1>" + BOX.format("#e0e000")),
        "OEBPS/nav.xhtml": document('<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>'
                                    '<li><a href="heavy.xhtml">Heavy</a></li><li><a href="next.xhtml">Next</a></li>'
                                    "</ol></nav>"),
    }
    items = ['<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>',
             '<item id="heavy" href="heavy.xhtml" media-type="application/xhtml+xml"/>',
             '<item id="next" href="next.xhtml" media-type="application/xhtml+xml"/>']
    for n, (name, media, data) in enumerate(resources):
        files[f"OEBPS/{name}"] = data
        props = ' properties="cover-image"' if name == cover else ""
        items.append(f'<item id="r{n}" href="{name}" media-type="{media}"{props}/>')
    files["OEBPS/content.opf"] = f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id" xml:lang="en">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">{uid}</dc:identifier><dc:title>{title}</dc:title><dc:creator>Quay Writer</dc:creator>
<dc:language>en</dc:language><meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
</metadata>
<manifest>{"".join(items)}</manifest>
<spine><itemref idref="heavy"/><itemref idref="next"/></spine>
</package>"""
    if encryption:
        files["META-INF/encryption.xml"] = encryption
    write_epub(path, files)


# --- pictures ---

class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, bits):
        self.value |= value << self.count
        self.count += bits

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def vp8l_uniform(width, height, argb=0xFF2040C0):
    # A lossless WebP bitstream of one colour: each of its five prefix codes
    # holds a single symbol, so its pixels take no bits at all.
    b = Bits()
    b.put(0x2F, 8)
    b.put(width - 1, 14)
    b.put(height - 1, 14)
    b.put(1, 1)  # alpha is used
    b.put(0, 3)  # version
    b.put(0, 1)  # no transform
    b.put(0, 1)  # no colour cache
    b.put(0, 1)  # no meta prefix codes
    a, r, g, bl = (argb >> 24) & 255, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
    for symbol in (g, r, bl, a, 0):
        b.put(1, 1)  # a simple code
        b.put(0, 1)  # of one symbol
        b.put(1, 1)  # of eight bits
        b.put(symbol, 8)
    return b.bytes()


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def u24(v):
    return struct.pack("<I", v)[:3]


def animated_webp(canvas, frames, frame_size):
    vp8x = bytes([0x12, 0, 0, 0]) + u24(canvas - 1) + u24(canvas - 1)
    frame = chunk(b"ANMF", u24(0) + u24(0) + u24(frame_size - 1) + u24(frame_size - 1) + u24(20) + b"\0"
                  + chunk(b"VP8L", vp8l_uniform(frame_size, frame_size)))
    body = b"WEBP" + chunk(b"VP8X", vp8x) + chunk(b"ANIM", struct.pack("<IH", 0, 0)) + frame * frames
    return b"RIFF" + struct.pack("<I", len(body)) + body


def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


def animated_png(canvas, frames):
    # The default image is the first frame, all of the canvas; the others
    # are one pixel each.
    row = b"\0" + b"\x20\x40\xc0\xff" * canvas
    squeeze = zlib.compressobj(9)
    image = b"".join(squeeze.compress(row) for _ in range(canvas)) + squeeze.flush()
    out = [b"\x89PNG\r\n\x1a\n", png_chunk(b"IHDR", struct.pack(">IIBBBBB", canvas, canvas, 8, 6, 0, 0, 0)),
           png_chunk(b"acTL", struct.pack(">II", frames, 0)),
           png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", 0, canvas, canvas, 0, 0, 2, 100, 0, 0)), png_chunk(b"IDAT", image)]
    dot = zlib.compress(b"\0\xc0\x40\x20\xff")
    for seq in range(1, 2 * frames - 1, 2):
        out.append(png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, 1, 1, 0, 0, 2, 100, 0, 0)))
        out.append(png_chunk(b"fdAT", struct.pack(">I", seq + 1) + dot))
    return b"".join(out) + png_chunk(b"IEND", b"")


def animated_gif(screen, frames):
    # A logical screen of SCREEN x SCREEN over which frames of one pixel each
    # draw a dot of the next colour of four and keep what was drawn before
    # (disposal 1), looping for ever: each frame takes 20 bytes, and a
    # decoder that keeps frames keeps each of the whole screen's size.
    palette = b"\x20\x40\xc0\xc0\x40\x20\x40\xc0\x20\xff\xff\xff"
    out = [b"GIF89a", struct.pack("<HHBBB", screen, screen, 0xF1, 0, 0), palette,
           b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"]
    for n in range(frames):
        # Codes of three bits: clear (4), the colour, end (5).
        b = Bits()
        for code in (4, n % 4, 5):
            b.put(code, 3)
        data = b.bytes()
        out.append(b"\x21\xf9\x04\x04\x02\x00\x00\x00")
        out.append(b"\x2c" + struct.pack("<HHHHB", n % 64, n // 64 % 64, 1, 1, 0))
        out.append(b"\x02" + bytes([len(data)]) + data + b"\x00")
    return b"".join(out) + b"\x3b"


# --- fonts ---

def sfnt(tables, claimed=None):
    # `claimed`: lengths the table directory gives in place of the real ones.
    claimed = claimed or {}
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 16 * 8, 4, len(tags) * 16 - 128)
    offset = 12 + 16 * len(tags)
    directory, data = b"", b""
    for tag in tags:
        body = tables[tag]
        directory += tag + struct.pack(">III", 0, offset + len(data), claimed.get(tag, len(body)))
        data += body + b"\0" * (-len(body) % 4)
    return out + directory + data


def absurd_font():
    glyphs = 65535
    # Glyph 1 is made of glyph 2 and glyph 2 of glyph 1, every other glyph
    # of glyph 1: a ring no outline ends.
    def composite(of):
        return struct.pack(">hhhhh", -1, 0, 0, 100, 100) + struct.pack(">HHBB", 0x0002, of, 0, 0)
    glyf = composite(2) + composite(1)
    loca = struct.pack(">II", 0, 0) + struct.pack(">I", len(composite(2)))
    loca += struct.pack(">I", len(glyf)) * (glyphs - 2)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 1000, 0, 0,
                       0, 0, 100, 100, 0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 1000, 0, 0, 1000, 1, 0, 0, 0, 0, 0, 0, 0, 1)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, glyphs, 100, 10, 100, 10, 2, 0, 0, 0, 0, 0, 0, 64, 64)
    hmtx = struct.pack(">Hh", 500, 0)
    # One group maps the whole of Unicode onto glyph 1 and on.
    cmap = struct.pack(">HHHHI", 0, 1, 3, 10, 12) + struct.pack(">HHIII", 12, 0, 28, 0, 1) + struct.pack(">III", 0x20, 0x10FFFF, 1)
    # A kern table of a million pairs and a GSUB of 65,535 lookups, both
    # longer than the file.
    kern = struct.pack(">HHHHHHHHH", 0, 1, 0, 0xFFFF, 1, 0xFFFF, 0, 0, 0) + struct.pack(">HHh", 1, 1, -50) * 64
    gsub = struct.pack(">IHHH", 0x00010000, 10, 10, 10) + struct.pack(">H", 0xFFFF) + struct.pack(">H", 10) * 64
    name = struct.pack(">HHH", 0, 1, 18) + struct.pack(">HHHHHH", 3, 1, 0x409, 4, 10, 0) + "Quay\0".encode("utf-16-be")[:10]
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    tables = {b"glyf": glyf, b"loca": loca, b"head": head, b"hhea": hhea, b"maxp": maxp, b"hmtx": hmtx,
              b"cmap": cmap, b"kern": kern, b"GSUB": gsub, b"name": name, b"post": post}
    return sfnt(tables, {b"kern": 0x7FFFFFF0, b"GSUB": 0x7FFFFFF0, b"cmap": 0x7FFFFFF0})


def base128(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def brotli(data_size):
    lib = ctypes.CDLL("libbrotlienc.so.1")
    zeros = bytes(data_size)
    out_size = ctypes.c_size_t(data_size // 100 + 1024)
    out = ctypes.create_string_buffer(out_size.value)
    ok = lib.BrotliEncoderCompress(11, 24, 0, ctypes.c_size_t(data_size), zeros, ctypes.byref(out_size), out)
    assert ok, "brotli failed"
    return out.raw[:out_size.value]


def woff2_bomb(size=1 << 30):
    # One table, a kern table (known tag 19, no transform) of `size` zeros.
    stream = brotli(size)
    directory = bytes([19]) + base128(size)
    total = 48 + len(directory) + len(stream)
    header = b"wOF2" + struct.pack(">IIHHIIHHIIIII", 0x00010000, total + (-total % 4), 1, 0, 12 + 16 + size,
                                   len(stream), 1, 0, 0, 0, 0, 0, 0)
    body = header + directory + stream
    return body + b"\0" * (-len(body) % 4)


def woff_bomb(size=256 << 20):
    squeeze = zlib.compressobj(9)
    block = bytes(1 << 20)
    packed = b"".join(squeeze.compress(block) for _ in range(size >> 20)) + squeeze.flush()
    header = b"wOFF" + struct.pack(">IIHHIHHIIIII", 0x00010000, 44 + 20 + len(packed), 1, 0, 12 + 16 + size, 1, 0,
                                   0, 0, 0, 0, 0)
    directory = b"kern" + struct.pack(">IIII", 44 + 20, len(packed), size, 0)
    return header + directory + packed


def obfuscate(data, key, length):
    head = bytes(b ^ key[i % len(key)] for i, b in enumerate(data[:length]))
    return head + data[length:]


ENCRYPTION = """<?xml version="1.0"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
<enc:EncryptedData><enc:EncryptionMethod Algorithm="{}"/>
<enc:CipherData><enc:CipherReference URI="OEBPS/face.ttf"/></enc:CipherData></enc:EncryptedData>
</encryption>"""


def font_book(out, name, n, font, media, encryption, uid):
    uid = uid or f"urn:uuid:3c9e1f0a-7b2d-4e6f-8a1c-5d7e9f0b2c{n:02d}"
    head = ("<style>@font-face{font-family:Hostile;src:url(face.ttf)} p{font-family:Hostile,serif;font-size:30px}</style>")
    text = "".join(f"<p>Line {i} in the hostile face: fi ffl AV Ta \u00e9\u4e2d\u6587 \U0001F600.</p>" for i in range(40))
    epub(os.path.join(out, f"{name}.epub"), uid, name, text, [("face.ttf", media, font)], head=head,
         encryption=encryption)


def font_books(out, names):
    font = absurd_font()
    books = {
        "font-tables": lambda: (font, "font/ttf", None, None),
        "font-woff2": lambda: (woff2_bomb(), "font/woff2", None, None),
        "font-woff": lambda: (woff_bomb(), "font/woff", None, None),
        "font-idpf": lambda: (obfuscate(font, hashlib.sha1(IDPF_UID.encode()).digest(), 1040), "font/ttf",
                              ENCRYPTION.format("http://www.idpf.org/2008/embedding"), IDPF_UID),
        "font-adobe": lambda: (obfuscate(font, uuid.UUID(ADOBE_UID[9:]).bytes, 1024), "font/ttf",
                               ENCRYPTION.format("http://ns.adobe.com/pdf/enc#RC"), ADOBE_UID),
    }
    for n, (name, make) in enumerate(books.items()):
        if name in names:
            data, media, encryption, uid = make()
            font_book(out, name, 20 + n, data, media, encryption, uid)


IDPF_UID = "urn:uuid:3c9e1f0a-7b2d-4e6f-8a1c-5d7e9f0b2c23"
ADOBE_UID = "urn:uuid:3c9e1f0a-7b2d-4e6f-8a1c-5d7e9f0b2c24"
PICTURES = {
    "webp-frames": ("cover.webp", "image/webp", lambda: animated_webp(8192, 20000, 8192)),
    "webp-dots": ("cover.webp", "image/webp", lambda: animated_webp(16384, 100000, 1)),
    "apng-frames": ("cover.png", "image/png", lambda: animated_png(8192, 50000)),
    "gif-frames": ("cover.gif", "image/gif", lambda: animated_gif(8192, 50000)),
}
MARKUP = {
    "details": lambda i: f"<details><summary>Summary {i}</summary><p>Body {i}.</p></details>",
    "divs": lambda i: f"<div><p>Summary {i}</p><p>Body {i}.</p></div>",
}
ALL = [*MARKUP, *PICTURES, "font-tables", "font-woff2", "font-woff", "font-idpf", "font-adobe"]


def main():
    out = sys.argv[1]
    names = sys.argv[2:] or ALL
    os.makedirs(out, exist_ok=True)
    for n, (name, element) in enumerate(MARKUP.items()):
        if name in names:
            epub(os.path.join(out, f"{name}.epub"), f"urn:uuid:3c9e1f0a-7b2d-4e6f-8a1c-5d7e9f0b2c0{n}", name,
                 "\n".join(element(i) for i in range(100000)))
    for n, (name, (file, media, make)) in enumerate(PICTURES.items()):
        if name in names:
            epub(os.path.join(out, f"{name}.epub"), f"urn:uuid:3c9e1f0a-7b2d-4e6f-8a1c-5d7e9f0b2c1{n}", name,
                 f'<p>A picture:</p><p><img src="{file}" alt="moving" style="width:200px"/></p>',
                 [(file, media, make())], cover=file)
    font_books(out, names)


if __name__ == "__main__":
    main()
