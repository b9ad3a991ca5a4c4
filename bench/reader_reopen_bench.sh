#!/usr/bin/env bash
# Reopening a book in the middle of a long chapter, in the real program: an
# EPUB (made by pandoc) with a short chapter, a long chapter and another
# short one, in one of the shapes of bench/make_reopen_book.py: by default
# (SHAPE 1mb) a chapter of 1 MB of text (1,050 paragraphs of 1,000 letters);
# 90kb, a standards document's chapter of nested sections, lists, links and
# tables; 338kb, an anthology's chapter of stories, poems and footnotes. A
# reading position inside the long chapter is saved, and the program then
# opens the book from its main page again and again (bq-reader-bench), each
# time at the saved position. Prints the time from the open command to the
# saved page painted (the first round apart, cold; then warm), in
# milliseconds; a short book is opened between the openings. With --at-start the same book is opened at its start
# instead, for comparison. BQ_BENCH_FIRST_OPEN_AFTER_MS=N opens the first
# book N ms after the main page is ready (as a reader clicks it once the
# library is shown) instead of at once. Run by hand; not part of ctest.
#
#   bench/reader_reopen_bench.sh BUILD_DIR [ROUNDS] [--at-start | SHAPE]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS] [--at-start | SHAPE]}
rounds=${2:-6}
at_start=${3:-}
shape=1mb
[[ -n $at_start && $at_start != --at-start ]] && shape=$at_start
source "$(dirname "${BASH_SOURCE[0]}")/web_view_bench_env.sh"
bench_scratch pandoc python3 sqlite3 unzip
read -r heading fraction < <(python3 "$(dirname "${BASH_SOURCE[0]}")/make_reopen_book.py" "$shape" "$dir/in/long.md")
printf -- '---\ntitle: Short Other\n---\n\n# One\n\nA short book opened between the openings of the long one.\n' >"$dir/in/short.md"
(cd "$dir/in" && pandoc long.md -o long.epub && pandoc short.md -o short.epub)
# The saved place: the block of the long chapter at the fraction of its
# text, or with --at-start the chapter's heading.
[[ $at_start == --at-start ]] && fraction=0
cfi=$(python3 "$(dirname "${BASH_SOURCE[0]}")/reopen_place.py" "$dir/in/long.epub" "$heading" "$fraction")
echo "EPUB $(stat -c %s "$dir/in/long.epub") bytes, saved place $cfi"

data="$dir/app"
invoke() { "$build/tools/bq-invoke" --data-dir "$data" --cache-dir "$dir/cache" --wait "$@"; }
invoke import_and_process_books "{\"filePaths\":[\"$dir/in/long.epub\",\"$dir/in/short.epub\"]}" >/dev/null 2>"$dir/import.log"
epub=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE title = 'Long Middle'")
other=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE title = 'Short Other'")
invoke record_book_reading_location "{\"bookUuid\":\"$epub\",\"location\":{\"cfi\":\"$cfi\",\"href\":null,\"chapter_label\":\"Long\",\"percentage\":0.5}}" >/dev/null

status=0
"$build/bench/bq-reader-bench" --data-dir "$data" --cache-dir "$dir/cache" --config-dir "$dir/config" \
  --shots "$dir/shots" --book "epub_${shape}_chapter=$epub" --book "epub_short=$other" --rounds "$rounds" --turns 1 --opens-only --first-open-after "${BQ_BENCH_FIRST_OPEN_AFTER_MS:-0}" \
  >"$dir/log" 2>&1 || status=$?
# BQ_BENCH_LOG=FILE keeps the program's log (with BRINDLEQUAY_LOG=debug,
# the timing marks of every opening).
[[ -n ${BQ_BENCH_LOG:-} ]] && cp "$dir/log" "$BQ_BENCH_LOG"
line=$(grep -E '^\[bench\] \{' "$dir/log" | tail -1 || true)
if [[ $status -ne 0 || -z "$line" ]]; then
  cat "$dir/log" >&2
  exit 1
fi
python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1]), indent=1))' "${line#\[bench\] }"
