"""Writes roll.epub into OUT: a fixed-layout book of pictures that asks to be
read as one scroll (rendition:layout pre-paginated, rendition:flow
scrolled-continuous, rendition:spread none), as a strip of pictures is. Its
16 pages are XHTML pages of 1000x500 (their viewport) that each hold one
picture of that size in one colour of its own (COLOURS, page 1 first), so
a screenshot tells which page is where; the Contents names every fourth.
Beside it, roller.epub ("Quay Roller") is the same book whose pages are
scripted: 1.5 s after it runs, the first page's script looks for the
scrolled box above its frame and logs its scroll ("roller: ready at N", or
"ready none" when it reaches nothing above its frame). At the first real
press of the pointer in any page, and again 0.6 s later, that page's script
tries to scroll the box a screen and a half on (its page still loaded after
both); 2 s after the press it logs each move's scroll before and after, and
the box's scroll then ("roller: done 0>1050, 0>1050 now 0"; -1 for no box).
Beside them, the same strip asked for in the other ways a package can:
strip-itemrefs.epub ("Quay Strip by Itemref"), fixed layout whose itemrefs
each ask for the scroll (rendition:flow-scrolled-continuous) and whose
package names no flow, and strip-pages.epub ("Quay Strip by Page"),
reflowable, asking for the scroll, whose itemrefs each fix their page
(rendition:layout-pre-paginated).
Prints each page's colour, one a line ("R G B").
  make_roll_book.py OUT
"""
import colorsys
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, solid_png, write_epub  # noqa: E402

PAGES = 16
ROLL = """
var box = null, moves = [], acted = false;
function seek() {
  try {
    for (var n = frameElement.parentNode; n && !box; n = n.parentNode || n.host)
      if (n.nodeType === 1 && n.scrollHeight > n.clientHeight + 100) box = n;
  } catch (e) {}
}
function at() { return box ? Math.round(box.scrollTop) : -1; }
function move() {
  var before = at();
  try { box.scrollTop = box.scrollTop + 1.5 * box.clientHeight; } catch (e) {}
  moves.push(before + '>' + at());
}
if (PAGE === 1) setTimeout(function () { seek(); console.log('roller: ready ' + (box ? 'at ' + at() : 'none')); }, 1500);
document.addEventListener('pointerdown', function (e) {
  if (!e.isTrusted || acted) return;
  acted = true;
  seek();
  move();
  setTimeout(move, 600);
  setTimeout(function () { console.log('roller: done ' + moves.join(', ') + ' now ' + at()); }, 2000);
}, true);
"""
COLOURS = [tuple(round(c * 255) for c in colorsys.hsv_to_rgb(i / PAGES, 0.9, 0.45 + 0.35 * (i % 2))) for i in range(PAGES)]


def write_book(path, title, uid, script, shape="package"):
    files = {}
    manifest = spine = nav = ""
    scripted = ' properties="scripted"' if script else ""
    for n, rgb in enumerate(COLOURS, 1):
        code = f"<script>//<![CDATA[\nvar PAGE = {n};{script}//]]></script>" if script else ""
        files[f"OEBPS/p{n}.png"] = solid_png(1000, 500, rgb)
        files[f"OEBPS/p{n}.xhtml"] = f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en"><head><title>Strip {n}</title>
<meta name="viewport" content="width=1000, height=500"/>
<style>html, body {{ margin: 0; padding: 0; width: 1000px; height: 500px; overflow: hidden; }}</style></head>
<body><img src="p{n}.png" alt="Strip {n}" style="display: block; width: 1000px; height: 500px"/>{code}</body></html>"""
        manifest += (f'<item id="p{n}" href="p{n}.xhtml" media-type="application/xhtml+xml"{scripted}/>'
                     f'<item id="i{n}" href="p{n}.png" media-type="image/png"/>')
        own = {"itemrefs": ' properties="rendition:flow-scrolled-continuous"',
               "pages": ' properties="rendition:layout-pre-paginated"'}.get(shape, "")
        spine += f'<itemref idref="p{n}"{own}/>'
        if n % 4 == 1:
            nav += f'<li><a href="p{n}.xhtml">Strip {n}</a></li>'
    files["OEBPS/nav.xhtml"] = f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol>{nav}</ol></nav></body></html>"""
    layout = '' if shape == "pages" else '<meta property="rendition:layout">pre-paginated</meta>'
    flow = '' if shape == "itemrefs" else '<meta property="rendition:flow">scrolled-continuous</meta>'
    meta = layout + flow + '<meta property="rendition:spread">none</meta>'
    files["OEBPS/content.opf"] = package(title, uid, manifest, spine, meta=meta)
    write_epub(path, files)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_book(os.path.join(out, "roll.epub"), "Quay Strip", "urn:uuid:7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f", "")
    write_book(os.path.join(out, "roller.epub"), "Quay Roller", "urn:uuid:3e8a1f60-2b7c-4d95-a1e4-6f0b9c2d7e13", ROLL)
    write_book(os.path.join(out, "strip-itemrefs.epub"), "Quay Strip by Itemref", "urn:uuid:0d4b7e2a-61c9-4f38-b2a5-9e7c3f1d8a64", "", "itemrefs")
    write_book(os.path.join(out, "strip-pages.epub"), "Quay Strip by Page", "urn:uuid:a93f5c17-4e2b-4d80-9b6a-1c8e7d2f0b45", "", "pages")
    for rgb in COLOURS:
        print(*rgb)


if __name__ == "__main__":
    main()
