#!/usr/bin/env bash
# Reopening a book in the middle of a long chapter, in the real program: an
# EPUB (made by pandoc) with a short chapter, a chapter of 1 MB of text
# (1,050 paragraphs of 1,000 letters) and another short one; a reading
# position in the middle of the long chapter is saved, and the program then
# opens the book from its main page again and again (bq-reader-bench), each
# time at the saved position. Prints the time from the open command to the
# saved page painted (the first round apart, cold; then warm), in
# milliseconds; a short book is opened between the openings. With --at-start the same book is opened at its start
# instead, for comparison. Run by hand; not part of ctest.
#
#   bench/reader_reopen_bench.sh BUILD_DIR [ROUNDS] [--at-start]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS] [--at-start]}
rounds=${2:-6}
at_start=${3:-}
source "$(dirname "${BASH_SOURCE[0]}")/web_view_bench_env.sh"
bench_scratch pandoc python3 sqlite3 unzip
python3 - "$dir/in/long.md" <<'PY'
import random, sys
random.seed(13)
vocabulary = [''.join(random.choice('abcdefghijklmnoprstuvwy') for _ in range(random.randint(2, 9)))
              for _ in range(3000)]
def paragraph(n):
    words, size = [f'P{n:04d}'], 5
    while True:
        word = random.choice(vocabulary)
        if size + len(word) + 1 > 999:
            return ' '.join(words) + '.'
        words.append(word)
        size += len(word) + 1
with open(sys.argv[1], 'w') as out:
    out.write('---\ntitle: Long Middle\nauthor: Quay Writer\n---\n\n')
    for chapter, count in (('Opening', 40), ('Long', 1050), ('Closing', 40)):
        out.write(f'# {chapter}\n\n')
        for n in range(count):
            out.write(paragraph(n) + '\n\n')
PY
printf -- '---\ntitle: Short Other\n---\n\n# One\n\nA short book opened between the openings of the long one.\n' >"$dir/in/short.md"
(cd "$dir/in" && pandoc long.md -o long.epub && pandoc short.md -o short.epub)
# The saved place: the start of paragraph 525 of the long chapter (the
# heading's section is the body's first child, its heading the first block),
# or with --at-start the chapter's heading.
block=$((2 * 525 + 4))
[[ $at_start == --at-start ]] && block=2
cfi=$(python3 - "$dir/in/long.epub" "$block" <<'PY'
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
opf_name = next(n for n in z.namelist() if n.endswith('.opf'))
opf = z.read(opf_name).decode()
items = dict(re.findall(r'<item [^>]*?id="([^"]+)"[^>]*?href="([^"]+)"', opf))
items.update({i: h for h, i in re.findall(r'<item [^>]*?href="([^"]+)"[^>]*?id="([^"]+)"', opf)})
spine = re.findall(r'<itemref [^>]*?idref="([^"]+)"', opf)
base = opf_name.rsplit('/', 1)[0] + '/' if '/' in opf_name else ''
for i, idref in enumerate(spine):
    if '>Long<' in z.read(base + items[idref]).decode():
        print(f'epubcfi(/6/{2 * i + 2}!/4/2/{sys.argv[2]}/1:0)')
        break
PY
)
echo "EPUB $(stat -c %s "$dir/in/long.epub") bytes, saved place $cfi"

data="$dir/app"
invoke() { "$build/tools/bq-invoke" --data-dir "$data" --cache-dir "$dir/cache" --wait "$@"; }
invoke import_and_process_books "{\"filePaths\":[\"$dir/in/long.epub\",\"$dir/in/short.epub\"]}" >/dev/null 2>"$dir/import.log"
epub=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE title = 'Long Middle'")
other=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE title = 'Short Other'")
invoke record_book_reading_location "{\"bookUuid\":\"$epub\",\"location\":{\"cfi\":\"$cfi\",\"href\":null,\"chapter_label\":\"Long\",\"percentage\":0.5}}" >/dev/null

status=0
"$build/bench/bq-reader-bench" --data-dir "$data" --cache-dir "$dir/cache" --config-dir "$dir/config" \
  --shots "$dir/shots" --book "epub_1mb_chapter=$epub" --book "epub_short=$other" --rounds "$rounds" --turns 1 --opens-only \
  >"$dir/log" 2>&1 || status=$?
line=$(grep -E '^\[bench\] \{' "$dir/log" | tail -1 || true)
if [[ $status -ne 0 || -z "$line" ]]; then
  cat "$dir/log" >&2
  exit 1
fi
python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1]), indent=1))' "${line#\[bench\] }"
