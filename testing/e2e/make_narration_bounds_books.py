#!/usr/bin/env python3
"""Writes hostile narrated EPUB 3 books (media overlays) into OUT_DIR, each
shaped to make the narration's cost the product of its parts, and each
with a first page painted green (a box of #00c000) to show that it reads:
  tokens.epub   one SMIL whose body carries 20,000 epub:type tokens over
                10,000 phrases (a few KB zipped);
  shared.epub   40 spine items naming one SMIL of 100,000 short phrases;
  large.epub    8 MB: eight SMIL documents just under their size limit,
                90,000 phrases between them with long addresses, and
                sound of random bytes making up the rest of the 8 MB;
  over.epub     a narration past the book's phrase limit (150,000 phrases
                in two SMIL documents), to be refused while the book reads.
  make_narration_bounds_books.py OUT_DIR"""
import os
import sys
from pathlib import Path

from epub_zip import package, write_epub

GREEN = '<div style="background:#00c000;width:60vw;height:60vh"></div>'
SMIL_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
             '<smil xmlns="http://www.w3.org/ns/SMIL" xmlns:epub="http://www.idpf.org/2007/ops" version="3.0">')


def xhtml(title, body):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
            '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en">'
            f'<head><title>{title}</title></head><body>{body}</body></html>')


def pars(doc, count, pad=""):
    return "".join(f'<par id="p{i}{pad}"><text src="{doc}#s{i}"/><audio src="a.mp3" clipBegin="{i}s" clipEnd="{i + 1}s"/></par>'
                   for i in range(count))


# Phrases as short as they come, for a document of 100,000 under its 8 MB.
def short_pars(doc, count):
    return "".join(f'<par><text src="{doc}#s{i}"/><audio src="a.mp3" clipBegin="{i}s"/></par>' for i in range(count))


def book(out, name, chapters, smils, extra=None):
    """`chapters`: (href, smil id or None); `smils`: id -> (href, text)."""
    manifest = "".join(f'<item id="c{i}" href="{href}" media-type="application/xhtml+xml"'
                       + (f' media-overlay="{mo}"' if mo else "") + "/>" for i, (href, mo) in enumerate(chapters))
    manifest += "".join(f'<item id="{mo}" href="{href}" media-type="application/smil+xml"/>' for mo, (href, _) in smils.items())
    manifest += '<item id="audio" href="a.mp3" media-type="audio/mpeg"/>'
    spine = "".join(f'<itemref idref="c{i}"/>' for i in range(len(chapters)))
    files = {"OEBPS/content.opf": package(name, f"urn:uuid:narration-bounds-{name}", manifest, spine,
                                          meta='<meta property="media:duration">10:00:00</meta>'),
             "OEBPS/nav.xhtml": xhtml("Contents", f'<nav epub:type="toc" id="toc"><ol><li><a href="{chapters[0][0]}">One</a></li></ol></nav>'),
             "OEBPS/a.mp3": (extra or b"\xff\xfb\x90\x00" * 64)}
    for i, (href, _) in enumerate(chapters):
        files[f"OEBPS/{href}"] = xhtml(f"{name} {i}", (GREEN if i == 0 else "") + f'<p id="s0">{name} {i}</p>')
    for _, (href, text) in smils.items():
        files[f"OEBPS/{href}"] = text
    path = out / f"{name}.epub"
    write_epub(path, files)
    return path


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)

    tokens = " ".join(["aside"] * 20000)
    book(out, "tokens", [("c0.xhtml", "mo")],
         {"mo": ("c0.smil", SMIL_HEAD + f'<body epub:type="{tokens}">' + pars("c0.xhtml", 10000) + "</body></smil>")})

    shared = SMIL_HEAD + "<body>" + short_pars("c0.xhtml", 100000) + "</body></smil>"
    assert len(shared) < 8 << 20, len(shared)
    book(out, "shared", [(f"c{i}.xhtml", "mo") for i in range(40)], {"mo": ("all.smil", shared)})

    # Eight documents of 11,250 phrases with long addresses (for a long
    # reply), each par's id padded so that the document stays just under
    # its 8 MB bound and all of them under the book's 64 MB read.
    doc = "c{}-" + "d" * 16 + ".xhtml"
    smils = {f"mo{i}": (f"c{i}.smil", SMIL_HEAD + "<body>" + pars(doc.format(i), 11250, pad="x" * 530) + "</body></smil>")
             for i in range(8)}
    for _, text in smils.values():
        assert len(text) < 8 << 20, len(text)
    chapters = [(doc.format(i), f"mo{i}") for i in range(8)]
    path = book(out, "large", chapters, smils)
    left = (8 << 20) - os.path.getsize(path) - 4096
    book(out, "large", chapters, smils, extra=os.urandom(max(0, left)))

    over = {f"mo{i}": (f"c{i}.smil", SMIL_HEAD + "<body>" + pars(f"c{i}.xhtml", 75000) + "</body></smil>") for i in range(2)}
    book(out, "over", [(f"c{i}.xhtml", f"mo{i}") for i in range(2)], over)
    for name in ("tokens", "shared", "large", "over"):
        print(name, os.path.getsize(out / f"{name}.epub"))


if __name__ == "__main__":
    main()
