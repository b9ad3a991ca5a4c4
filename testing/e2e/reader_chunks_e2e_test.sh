#!/usr/bin/env bash
# End to end in the real program: an EPUB of one chapter of 3.2 MB (eight
# parts of 400,000 characters, made by pandoc), which the reader lays out a
# part to a chunk, each ending where the next part's heading begins. Opened
# at part 4 it shows the first page of its chunk; a page back is the last
# page of part 3's, a page on from there the first page of part 4 again;
# opened at part 7 and turned, then reopened after another book, it lands
# on the same page. Bookmarks
# made on both sides of the chunk edge keep those pages, and the saved
# percentages follow the parts' places in the chapter.
#   reader_chunks_e2e_test.sh DRIVER BQ_INVOKE
set -euo pipefail
tools=(pandoc python3)
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"

# Each paragraph starts with its part and number ("P4n12"), so that a
# page's text tells where it is.
python3 - "$dir/large.md" <<'PY'
import random, sys
random.seed(5)
words = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(2000)]
with open(sys.argv[1], 'w') as out:
    out.write('---\ntitle: One Long Tide\nauthor: Quay Writer\n---\n\n# The Long Chapter\n\n')
    for part in range(1, 9):
        out.write(f'## Part {part}\n\n')
        size, n = 0, 0
        while size < 400_000:
            n += 1
            text = f'P{part}n{n} ' + ' '.join(random.choice(words) for _ in range(random.randint(50, 90))) + '.'
            out.write(text + '\n\n')
            size += len(text)
PY
pandoc "$dir/large.md" -o "$dir/large.epub"
printf '# Small\n\nA short book.\n' >"$dir/small.md"
pandoc "$dir/small.md" --metadata title="Small Tide" -o "$dir/small.epub"

invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/large.epub\",\"$dir/small.epub\"]}" >/dev/null ||
  fail "import"
large=$(uuid_of "One Long Tide")
small=$(uuid_of "Small Tide")

steps='[
  {"open": "large", "at": "EPUB/text/ch001.xhtml#part-4"}, {"record": "part4"},
  {"key": "b", "ctrl": true},
  {"key": "ArrowLeft"}, {"record": "before"},
  {"key": "b", "ctrl": true},
  {"key": "ArrowRight"}, {"record": "back"},
  {"open": "small"}, {"open": "large", "at": "EPUB/text/ch001.xhtml#part-7"}, {"key": "ArrowRight"}, {"key": "ArrowRight"}, {"record": "late"},
  {"open": "small"}, {"open": "large"}, {"record": "reopened"}
]'
run_steps "$steps" "large=$large" "small=$small"
marks=$(invoke get_book_bookmarks "{\"bookUuid\":\"$large\"}") || fail "get_book_bookmarks"

python3 - "$line" "$marks" <<'CHECK' || fail "$(grep -E '^\[page\]' "$dir/log")"
import json, sys
at, marks = json.loads(sys.argv[1]), json.loads(sys.argv[2])
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)
for name, part in (('part4', 'part-4'), ('before', 'part-3'), ('late', 'part-7')):
    check(f'[{part}]' in (at[name]['cfi'] or ''), f'{name} is not in {part}: {at[name]}')
check(at['back']['cfi'] == at['part4']['cfi'], f"a page on from part 3 is not the first page of part 4: {at['back']} vs {at['part4']}")
check(at['reopened']['cfi'] == at['late']['cfi'], f"reopened at {at['reopened']}, left at {at['late']}")
# Part 4 begins three eighths into the chapter, part 7 three quarters.
check(abs(at['part4']['percentage'] - 3 / 8) < 0.08, f"part 4 at {at['part4']['percentage']}")
check(at['before']['percentage'] < at['part4']['percentage'], 'part 3 does not come before part 4')
check(abs(at['late']['percentage'] - 6 / 8) < 0.08, f"part 7 at {at['late']['percentage']}")
check(sorted(m['cfi'] for m in marks) == sorted([at['part4']['cfi'], at['before']['cfi']]), f'bookmarks: {marks}')
check(all(m.get('text_snapshot') for m in marks), f'a bookmark without its page text: {marks}')
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
CHECK
echo "reader chunks: ok"
