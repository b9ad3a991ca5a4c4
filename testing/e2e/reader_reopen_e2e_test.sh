#!/usr/bin/env bash
# End to end in the real program: an EPUB (made by pandoc) whose second
# chapter holds 1 MB of text, 1,050 paragraphs that each start with their
# number ("P0525"), which the reader first lays out around the place it
# opens at. Opened in the middle of that chapter and turned two pages on,
# the reader saves the place at the top of the page and a bookmark there
# keeps the page's text; reopened after another book, it shows the same page
# (the same place at its top, the text at that place); a page back and a
# page on from there lead back to it, with the saved percentage of the page
# laid out whole. A third reopening lands there again.
#   reader_reopen_e2e_test.sh DRIVER BQ_INVOKE
set -euo pipefail
tools=(pandoc python3)
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"

python3 - "$dir/long.md" "$dir/paragraphs.txt" <<'PY'
import random, sys
random.seed(17)
words = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(2000)]
def paragraph(n):
    text = f'P{n:04d}'
    while len(text) < 990:
        text += ' ' + random.choice(words)
    return text + '.'
with open(sys.argv[1], 'w') as out, open(sys.argv[2], 'w') as plain:
    out.write('---\ntitle: Long Middle Tide\nauthor: Quay Writer\n---\n\n')
    for chapter, count in (('Opening', 30), ('Long', 1050), ('Closing', 30)):
        out.write(f'# {chapter}\n\n')
        for n in range(count):
            text = paragraph(n)
            out.write(text + '\n\n')
            if chapter == 'Long':
                plain.write(text + '\n')
PY
pandoc "$dir/long.md" -o "$dir/long.epub"
printf '# Small\n\nA short book.\n' >"$dir/small.md"
pandoc "$dir/small.md" --metadata title="Small Middle" -o "$dir/small.epub"
# The long chapter's spine step; its section is the body's first child, the
# heading its first block, paragraph n its block 2n + 4.
step=$(spine_step_of "$dir/long.epub" '>Long<')
[[ -n $step ]] || fail "the long chapter is not in the spine"

invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/long.epub\",\"$dir/small.epub\"]}" >/dev/null ||
  fail "import"
large=$(uuid_of "Long Middle Tide")
small=$(uuid_of "Small Middle")

steps='[
  {"open": "large", "at": "epubcfi(/6/'$step'!/4/2/1054/1:0)"},
  {"key": "ArrowRight"}, {"key": "ArrowRight"}, {"record": "left"},
  {"key": "b", "ctrl": true},
  {"open": "small"}, {"open": "large"}, {"record": "reopened"},
  {"key": "ArrowLeft"}, {"record": "back"},
  {"key": "ArrowRight"}, {"record": "forth"},
  {"open": "small"}, {"open": "large"}, {"record": "again"}
]'
run_steps "$steps" "large=$large" "small=$small"
marks=$(invoke get_book_bookmarks "{\"bookUuid\":\"$large\"}") || fail "get_book_bookmarks"

python3 - "$line" "$marks" "$dir/paragraphs.txt" <<'CHECK' || fail "see above"
import json, re, sys
at, marks = json.loads(sys.argv[1]), json.loads(sys.argv[2])
paragraphs = open(sys.argv[3]).read().split('\n')
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)
# A place in the long chapter as (paragraph, character): the start of the
# CFI's range, under the section (/4/2, with or without its id).
def place(cfi):
    m = re.search(r'!/4/2(?:\[[^\]]*\])?,?/(\d+)(?:\[[^\]]*\])?(?:/1:(\d+))?', cfi or '')
    return (int(m.group(1)) // 2 - 2, int(m.group(2) or 0)) if m else None
left = place(at['left']['cfi'])
check(left is not None and 525 <= left[0] < 540, f"left outside the middle of the long chapter: {at['left']}")
check(at['reopened']['cfi'] == at['left']['cfi'], f"reopened at {at['reopened']}, left at {at['left']}")
check(at['again']['cfi'] == at['left']['cfi'], f"reopened again at {at['again']}, left at {at['left']}")
back = place(at['back']['cfi'])
check(back is not None and left is not None and back < left, f"a page back from {at['left']} is {at['back']}")
check(at['forth']['cfi'] == at['left']['cfi'], f"a page on from the page before is {at['forth']}, not {at['left']}")
# The chapter is the second of three (30, 1,050 and 30 paragraphs).
for name in ('left', 'forth', 'again'):
    p = at[name]['percentage'] or 0
    check(abs(p - at['left']['percentage']) < 0.005 and 0.4 < p < 0.6, f"{name} at {p}, left at {at['left']['percentage']}")
# The page left begins with the text at its place.
if left is not None:
    words = ' '.join(paragraphs[left[0]][left[1]:].split()[:4])
    snapshot = ' '.join((marks[0].get('text_snapshot') or '').split()) if len(marks) == 1 else ''
    check(len(marks) == 1 and snapshot.startswith(words), f"the page left does not begin with {words!r}: {marks}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
CHECK
echo "reader reopen: ok"
