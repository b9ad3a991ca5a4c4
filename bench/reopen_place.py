#!/usr/bin/env python3
"""The saved place of the reopening benchmarks: the block of a book's long
chapter (the one holding HEADING) at FRACTION of its text, as the reader
saves a place (in a paragraph's text), or the chapter's heading at 0.

    reopen_place.py BOOK.epub HEADING FRACTION

prints the CFI, and on stderr the chapter's size and the share of its text
before the place.
"""
import re, sys, zipfile
import xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
heading, fraction = sys.argv[2], float(sys.argv[3])
opf_name = next(n for n in z.namelist() if n.endswith('.opf'))
opf = z.read(opf_name).decode()
items = dict(re.findall(r'<item [^>]*?id="([^"]+)"[^>]*?href="([^"]+)"', opf))
items.update({i: h for h, i in re.findall(r'<item [^>]*?href="([^"]+)"[^>]*?id="([^"]+)"', opf)})
spine = re.findall(r'<itemref [^>]*?idref="([^"]+)"', opf)
base = opf_name.rsplit('/', 1)[0] + '/' if '/' in opf_name else ''
leaves = ('p', 'li', 'dt', 'dd', 'td', 'th', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6')
for i, idref in enumerate(spine):
    text = z.read(base + items[idref]).decode()
    if f'>{heading}<' not in text:
        continue
    root = ET.fromstring(text)
    blocks = []
    def walk(el, path):
        kids = list(el)
        for k, child in enumerate(kids):
            step = path + [2 * k + 2]
            if child.tag.split('}')[-1] in leaves:
                # a place as the reader saves it: in a paragraph's text
                starts = child.tag.split('}')[-1] == 'p' and (child.text or '').strip()
                blocks.append((step + [1] if starts else None, len(''.join(child.itertext()).encode())))
            else:
                walk(child, step)
    walk(root, [])
    total = sum(size for _, size in blocks)
    seen = 0
    for step, size in blocks:
        if step and seen >= fraction * total:
            break
        seen += size
    print(f'epubcfi(/6/{2 * i + 2}!/' + '/'.join(map(str, step)) + ':0)')
    print(f'chapter of {len(text.encode())} bytes, the place at {seen / total:.0%} of its text', file=sys.stderr)
    break
