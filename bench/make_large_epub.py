#!/usr/bin/env python3
"""Makes the benchmarks' 5 MB EPUB: 60 chapters of text and four photographs,
by pandoc.

    bench/make_large_epub.py FOLDER

Writes FOLDER/large.epub (and its sources beside it).
"""

import os
import random
import subprocess
import sys


def make_large_epub(folder):
    rng = random.Random(7)
    vocabulary = [''.join(rng.choice('abcdefghijklmnoprstuvwy') for _ in range(rng.randint(2, 9)))
                  for _ in range(3000)]
    with open(os.path.join(folder, 'large.md'), 'w') as out:
        out.write('---\ntitle: Large Harbour\nauthor: Quay Writer\n---\n\n')
        for chapter in range(1, 61):
            out.write(f'# Chapter {chapter}\n\n')
            if chapter % 15 == 1:
                out.write(f'![Photograph {chapter}](photo{chapter // 15}.jpg)\n\n')
            size = 0
            while size < 110_000:
                paragraph = ' '.join(rng.choice(vocabulary) for _ in range(rng.randint(40, 120)))
                paragraph = paragraph.capitalize() + '.'
                out.write(paragraph + '\n\n')
                size += len(paragraph)
    for i in range(4):
        subprocess.run(['convert', '-size', '900x700', 'xc:', '+noise', 'Random', '-quality', '85',
                        os.path.join(folder, f'photo{i}.jpg')], check=True)
    subprocess.run(['pandoc', 'large.md', '-o', 'large.epub'], cwd=folder, check=True)
    return os.path.join(folder, 'large.epub')


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    make_large_epub(sys.argv[1])
