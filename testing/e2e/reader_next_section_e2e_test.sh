#!/usr/bin/env bash
# End to end in the real program: an EPUB made by pandoc, a title page and
# three chapters of paragraphs that start with their chapter and number
# ("C1P01"); the first chapter names a picture the book lacks, pages in.
# Opened at its start, the reader shows the title page and loads and lays
# out the first chapter meanwhile, out of sight: the picture is among the
# book's missing parts before any turn (before, only once the chapter was
# shown). The first page turn then shows the first page of the first
# chapter in the frame it is reported painted in.
#   reader_next_section_e2e_test.sh DRIVER BQ_INVOKE
set -euo pipefail
tools=(pandoc python3 convert)
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"
here=$(dirname "${BASH_SOURCE[0]}")

python3 - "$dir/chapters.md" <<'PY'
import random, sys
random.seed(11)
words = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(1500)]
with open(sys.argv[1], 'w') as out:
    out.write('---\ntitle: Title Page Tide\nauthor: Quay Writer\n---\n\n')
    for chapter in range(1, 4):
        out.write(f'# Chapter {chapter}\n\n')
        for n in range(1, 31):
            out.write(f'C{chapter}P{n:02d} ' + ' '.join(random.choice(words) for _ in range(70)) + '.\n\n')
            # a picture that the book lacks, pages into the first chapter
            if chapter == 1 and n == 20:
                out.write('![A picture the book lacks](lost-harbour.png)\n\n')
PY
pandoc "$dir/chapters.md" -o "$dir/chapters.epub" 2>/dev/null
invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/chapters.epub\"]}" >/dev/null || fail "import"
book=$(uuid_of "Title Page Tide")

steps='[
  {"open": "book"}, {"shot": "title", "reader": true}, {"record": "start"},
  {"key": "ArrowRight", "shot": "first-turn"}, {"record": "turned"}
]'
run_steps "$steps" "book=$book"

# The text lines on the left-hand page of each screenshot.
lines() { python3 "$here/page_ink.py" lines "$dir/shots/$1.png" 0 60 450 560 | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'; }
title=$(lines title)
turned=$(lines first-turn)
python3 - "$line" "$title" "$turned" <<'CHECK' || fail "see above"
import json, sys
at, title, turned = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
problems = []
if title > 4:
    problems.append(f'the book did not open at its title page ({title} lines)')
if turned < 10:
    problems.append(f'the frame of the first turn shows {turned} lines, not the first chapter\'s page')
# The first chapter was loaded while the title page was read: its missing
# picture is known before the turn.
if not any('lost-harbour.png' in str(m) for m in at['start']['missing']):
    problems.append(f'the first chapter was not loaded before the first turn: {at["start"]}')
if not at['turned']['cfi'] or at['turned']['cfi'] == at['start']['cfi']:
    problems.append(f'the first turn did not move on: {at}')
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
CHECK
echo "reader next section: ok"
