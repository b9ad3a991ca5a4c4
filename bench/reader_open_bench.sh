#!/usr/bin/env bash
# The reader in the real program: a 5 MB EPUB (60 chapters of text and a few
# photographs, made by pandoc) and a 300-page PDF with text (bq-test-books)
# are imported into a fresh library; the program then opens them in turn
# from its main page and turns pages (bq-reader-bench). Prints the time from
# the open command to the first painted page (the first round apart, cold;
# then warm), the time from a page turn to the new page painted, and the
# frame intervals while turning, in milliseconds, and how many frames began
# from a turn to the one that painted its page (1: the first frame after
# the turn); "turn" is a key sent to the reader page, "turn_in_book" a real
# key pressed with the focus in the book. Run by hand; not part of ctest.
#
#   bench/reader_open_bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
source "$(dirname "${BASH_SOURCE[0]}")/web_view_bench_env.sh"
bench_scratch pandoc convert python3 sqlite3
python3 - "$dir/in/large.md" <<'PY'
import random, sys
random.seed(7)
vocabulary = [''.join(random.choice('abcdefghijklmnoprstuvwy') for _ in range(random.randint(2, 9)))
              for _ in range(3000)]
with open(sys.argv[1], 'w') as out:
    out.write('---\ntitle: Large Harbour\nauthor: Quay Writer\n---\n\n')
    for chapter in range(1, 61):
        out.write(f'# Chapter {chapter}\n\n')
        if chapter % 15 == 1:
            out.write(f'![Photograph {chapter}](photo{chapter // 15}.jpg)\n\n')
        size = 0
        while size < 110_000:
            paragraph = ' '.join(random.choice(vocabulary) for _ in range(random.randint(40, 120)))
            paragraph = paragraph.capitalize() + '.'
            out.write(paragraph + '\n\n')
            size += len(paragraph)
PY
for i in 0 1 2 3; do
  convert -size 900x700 xc: +noise Random -quality 85 "$dir/in/photo$i.jpg"
done
(cd "$dir/in" && pandoc large.md -o large.epub)
"$build/testing/e2e/bq-test-books" pdf "$dir/in/long.pdf" "Long Printed Harbour" 300
echo "EPUB $(stat -c %s "$dir/in/large.epub") bytes, PDF $(stat -c %s "$dir/in/long.pdf") bytes"

data="$dir/app"
"$build/tools/bq-invoke" --data-dir "$data" --cache-dir "$dir/cache" --wait import_and_process_books \
  "{\"filePaths\":[\"$dir/in/large.epub\",\"$dir/in/long.pdf\"]}" >/dev/null 2>"$dir/import.log"
epub=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE path LIKE '%.epub'")
pdf=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE path LIKE '%.pdf'")

run() {
  "$build/bench/bq-reader-bench" --data-dir "$data" --cache-dir "$dir/cache" --config-dir "$dir/config" \
    --shots "$dir/shots" --book "epub_5mb=$epub" --book "pdf_300_pages=$pdf" "$@" >"$dir/log" 2>&1
}
status=0
run || status=$?
line=$(grep -E '^\[bench\] \{' "$dir/log" | tail -1 || true)
if [[ $status -ne 0 || -z "$line" ]]; then
  cat "$dir/log" >&2
  exit 1
fi
python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1]), indent=1))' "${line#\[bench\] }"
