#!/usr/bin/env bash
# Makes a printed PDF of letter pages with groff and Ghostscript: a title
# (in its text and its information), an author and PARAGRAPHS paragraphs
# of 300 made-up words, the same words for the same SEED.
#   make_printed_pdf.sh OUT.pdf TITLE SEED PARAGRAPHS
set -euo pipefail
out="$1"
ms="$(mktemp --suffix=.ms)"
trap 'rm -f "$ms"' EXIT
python3 - "$ms" "$2" "$3" "$4" <<'PY'
import random, sys
path, title, seed, paragraphs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
random.seed(int(seed))
words = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(500)]
with open(path, 'w') as out:
    out.write(f'.TL\n{title}\n.AU\nQuay Writer\n')
    for _ in range(paragraphs):
        out.write('.PP\n' + ' '.join(random.choice(words) for _ in range(300)) + '.\n')
PY
# The title goes into the document's information too.
{ printf '[ /Title (%s) /DOCINFO pdfmark\n' "$2"; groff -ms -Tps -dpaper=letter -P-pletter "$ms"; } | ps2pdf -sPAPERSIZE=letter - "$out"
