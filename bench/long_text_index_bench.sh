#!/usr/bin/env bash
# Import and indexing of small books of one long line (bench/make_long_text_books.py):
# a chapter of MB megabytes of letters without a space, and of Chinese text,
# each imported into a fresh library by bq-invoke, which waits until the book
# is indexed. Prints, per book, its file's size, the seconds the import and
# indexing took, and the process's peak resident memory. BQ_BENCH_LOAD=N
# runs `stress-ng --cpu N` beside it, for a loaded machine; pin both with
# taskset to measure on given cores. Run by hand; not part of ctest.
#   bench/long_text_index_bench.sh BUILD_DIR [MB...]   (default: 20 50 150)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [MB...]}
shift
(($# > 0)) || set -- 20 50 150
for tool in python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing" >&2; exit 1; }
dir=$(mktemp -d)
stress_pid=""
trap '[[ -n "$stress_pid" ]] && kill "$stress_pid" 2>/dev/null; rm -rf "$dir"' EXIT
python3 "$(dirname "${BASH_SOURCE[0]}")/make_long_text_books.py" "$dir/in" "$@"
if [[ -n "${BQ_BENCH_LOAD:-}" ]]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is missing (BQ_BENCH_LOAD)" >&2; exit 2; }
  stress-ng --cpu "$BQ_BENCH_LOAD" --timeout 3600 >/dev/null 2>&1 &
  stress_pid=$!
fi
printf '%-16s %10s %10s %10s\n' book file_kb seconds peak_mb
for mb in "$@"; do
  for kind in line cjk; do
    book="$dir/in/$kind-$mb.epub"
    rm -rf "$dir/app" "$dir/cache"
    /usr/bin/time -f '%e %M' -o "$dir/time" "$build/tools/bq-invoke" --data-dir "$dir/app" --cache-dir "$dir/cache" \
      --wait import_and_process_books "{\"filePaths\":[\"$book\"]}" >"$dir/out" 2>"$dir/log" ||
      { echo "$kind-$mb: the import failed" >&2; tail -3 "$dir/log" >&2; continue; }
    grep -q '"indexed_book_uuids":\["' "$dir/out" || echo "$kind-$mb: not indexed" >&2
    read -r seconds peak_kb <"$dir/time"
    printf '%-16s %10s %10s %10s\n' "$kind-$mb" "$(($(stat -c %s "$book") / 1024))" "$seconds" "$((peak_kb / 1024))"
  done
done
