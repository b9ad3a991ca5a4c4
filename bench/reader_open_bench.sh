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
python3 "$(dirname "${BASH_SOURCE[0]}")/make_large_epub.py" "$dir/in"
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
