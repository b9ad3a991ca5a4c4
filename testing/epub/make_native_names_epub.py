#!/usr/bin/env python3
"""Makes an EPUB whose parts keep native file names, as Japanese and European
tools write them: pandoc makes the book (two chapters, a stylesheet, an image
and an embedded font), then every one of those files is renamed to a name
with Japanese or accented Latin letters and spaces, and the package, the
navigation, the chapters and the stylesheet are changed to match. The
package names one chapter by a fully percent-encoded href, the others by
their letters as they are (spaces as %20).

The book is packed twice: by Info-ZIP's zip, which stores the UTF-8 names
without the archive's UTF-8 flag, and by Python's zipfile, which sets it.

    make_native_names_epub.py OUT_DIR FONT_FILE

writes OUT_DIR/names-zip.epub and OUT_DIR/names-flagged.epub, and prints
one JSON line: the archive names of the renamed parts and the words that
only each chapter holds.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import urllib.parse
import zipfile
import zlib

out_dir, font_file = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
work = os.path.join(out_dir, 'native-names')
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

CHAPTER_ONE_WORDS = 'Kusamakura yamaji noborinagara'
CHAPTER_TWO_WORDS = 'Crème brûlée façade naïveté'


def png(width, height, rgb):
    rows = b''.join(b'\x00' + bytes(rgb) * width for _ in range(height))
    chunk = lambda kind, data: struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


with open(os.path.join(work, 'portrait.png'), 'wb') as f:
    f.write(png(120, 80, (40, 90, 160)))
with open(os.path.join(work, 'book.css'), 'w') as f:
    f.write('@font-face { font-family: "Native Face"; src: url("../fonts/%s"); }\n'
            'body { font-family: "Native Face", serif; }\n' % os.path.basename(font_file))
with open(os.path.join(work, 'book.md'), 'w') as f:
    f.write('---\ntitle: Native Names\nauthor: Quay Writer\nlang: en\n---\n\n')
    f.write('# 一 Ichi\n\n')
    for n in range(12):
        f.write(f'{CHAPTER_ONE_WORDS} {n}. The first chapter’s own paragraph.\n\n')
    f.write('![Portrait](portrait.png)\n\n')
    f.write('# Café\n\n')
    for n in range(12):
        f.write(f'{CHAPTER_TWO_WORDS} {n}. The second chapter’s own paragraph.\n\n')

made = os.path.join(work, 'pandoc.epub')
subprocess.run(['pandoc', 'book.md', '-o', made, '--css', 'book.css', '--epub-embed-font', font_file],
               cwd=work, check=True)
tree = os.path.join(work, 'tree')
with zipfile.ZipFile(made) as z:
    z.extractall(tree)
    names = z.namelist()

opf = next(n for n in names if n.endswith('.opf'))
root = os.path.dirname(opf)
font_name = os.path.basename(font_file)


def only(match):
    found = [n for n in names if match(n)]
    assert len(found) == 1, (match, found)
    return found[0]


# pandoc's names, each with its new one.
chapters = sorted(n for n in names if os.path.basename(n).startswith('ch') and n.endswith('.xhtml'))
assert len(chapters) == 2, chapters
renames = {
    chapters[0]: '第一章 草枕.xhtml',
    chapters[1]: 'café crème.xhtml',
    only(lambda n: n.endswith('.css')): 'スタイル élan.css',
    only(lambda n: n.endswith('.png')): '夏目 漱石.png',
    only(lambda n: n.endswith(font_name)): '書体 façade' + os.path.splitext(font_name)[1],
}
# The chapter the package names by percent-encoded bytes.
encoded_in_package = chapters[1]


def href_form(name):
    return name.replace(' ', '%20')


new_names = {}
replacements = []
for old, base in renames.items():
    new = os.path.join(os.path.dirname(old), base)
    new_names[old] = new
    os.rename(os.path.join(tree, old), os.path.join(tree, new))
    replacements.append((os.path.basename(old), href_form(base)))

for name in names:
    if name.endswith('/') or not name.endswith(('.opf', '.ncx', '.xhtml', '.css')):
        continue
    path = os.path.join(tree, new_names.get(name, name))
    text = open(path, encoding='utf-8').read()
    if name == opf:
        old = os.path.basename(encoded_in_package)
        base = renames[encoded_in_package]
        text = text.replace(f'/{old}"', '/' + urllib.parse.quote(base) + '"')
    for old, new in replacements:
        text = text.replace(old, new)
    open(path, 'w', encoding='utf-8').write(text)

files = ['mimetype'] + sorted(new_names.get(n, n) for n in names if n != 'mimetype' and not n.endswith('/'))

# Info-ZIP's zip: UTF-8 names, no flag.
unflagged = os.path.join(out_dir, 'names-zip.epub')
if os.path.exists(unflagged):
    os.remove(unflagged)
subprocess.run(['zip', '-X0q', unflagged, 'mimetype'], cwd=tree, check=True)
subprocess.run(['zip', '-X9q', unflagged] + files[1:], cwd=tree, check=True)
# Python's zipfile: the flag on every name that is not ASCII.
flagged = os.path.join(out_dir, 'names-flagged.epub')
with zipfile.ZipFile(flagged, 'w') as z:
    for n in files:
        z.write(os.path.join(tree, n), n, zipfile.ZIP_STORED if n == 'mimetype' else zipfile.ZIP_DEFLATED)

for path, flag in ((unflagged, 0), (flagged, 0x800)):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if not info.filename.isascii() or info.flag_bits & 0x800:
                assert info.flag_bits & 0x800 == flag, (path, info.filename, hex(info.flag_bits))

print(json.dumps({
    'chapters': [new_names[c] for c in chapters],
    'stylesheet': new_names[only(lambda n: n.endswith('.css'))],
    'image': new_names[only(lambda n: n.endswith('.png'))],
    'font': new_names[only(lambda n: n.endswith(font_name))],
    'words': [CHAPTER_ONE_WORDS, CHAPTER_TWO_WORDS],
}, ensure_ascii=False))
