#!/usr/bin/env bash
# A book's pages load only the files its package lists, in the real
# program's window, with a book made here whose page shows two pictures: a
# blue one its manifest lists, and a red one that lies in the container
# beside it but that the manifest does not list, with alternate text.
# - the listed picture shows (blue on the page);
# - the unlisted one does not (no red on the page): the page shows its
#   alternate text, and its file was never served to the page (the book
#   scheme answered its name with 404, if it was asked at all);
# - an unlisted style sheet that would frame the pictures in red is not
#   applied.
# Screenshots are left in ARTIFACTS.
#   reader_unlisted_file_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" unlisted "$@"
# The book scheme's answers join the log.
export BRINDLEQUAY_LOG=debug
colour() { python3 "$here/page_ink.py" colour "$ARTIFACTS/unlisted-$1.png" 0 0 1280 800 "$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }

python3 - "$WORK/unlisted.epub" <<'PY' || fail "the book could not be made"
import struct, sys, zipfile, zlib

def png(rgb, size=160):
    raw = b"".join(b"\x00" + bytes(rgb) * size for _ in range(size))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")

page = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Unlisted</title>
<link rel="stylesheet" href="red.css"/></head>
<body><p>The blue picture is listed:</p><p><img src="blue.png" alt="blue picture"/></p>
<p>The red one is not:</p><p><img src="red.png" alt="NOT IN THE MANIFEST"/></p></body></html>"""
package = """<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:5e1f9a52-3c1e-4d6a-9b1e-6a0f5d9c2b11</dc:identifier>
<dc:title>Unlisted</dc:title><dc:language>en</dc:language><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>
<item id="blue" href="blue.png" media-type="image/png"/></manifest>
<spine><itemref idref="page"/></spine></package>"""
nav = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">Page</a></li></ol></nav></body></html>"""
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr("OEBPS/content.opf", package)
    z.writestr("OEBPS/nav.xhtml", nav)
    z.writestr("OEBPS/page.xhtml", page)
    z.writestr("OEBPS/blue.png", png((0, 0, 224)))
    z.writestr("OEBPS/red.png", png((192, 0, 0)))
    z.writestr("OEBPS/red.css", "img { border: 24px solid #c00000; }")
PY

run_program "$WORK/unlisted.epub"
wait_for_log "surface:landed" 30 || { shot failed; fail "the book did not open"; }
# The listed picture is drawn once its file has been served.
wait_for_log "book scheme GET /book/.*/OEBPS/blue.png -> 200" 30 || true
wait_until_screen_settles 30 || true
shot page
stop_program

blue=$(colour page 0000e0)
red=$(colour page c00000)
((blue > 160 * 160 / 2)) || fail "the listed picture is not drawn ($blue blue pixels)"
((red == 0)) || fail "a file the manifest does not list reached the page ($red red pixels)"
! grep -aE "book scheme GET /book/.*/OEBPS/red\.(png|css) -> 2" "$WORK/window.log" ||
  fail "the book scheme served a file the manifest does not list"
echo "PASS: a book's page shows the pictures its package lists, and not a file it does not list"
