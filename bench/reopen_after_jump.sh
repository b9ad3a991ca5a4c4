#!/usr/bin/env bash
# Reopening after a jump, in the real program under Xvfb, as a reader does
# it: the book of bench/make_reopen_book.py in one of its shapes (by default
# wcag, a guidelines document of 1.9 MB in one chapter) is opened at a
# heading of its long chapter as its Contents open it (by default
# "guideline-25-3"), the page is turned to the right four times and the
# reader's page is pictured; the program is then started afresh and the
# book opened where it was left, and its page pictured again. Prints the
# place saved each time and how many pixels of the two pictures differ (0:
# the page reopened is the page left). RUNS rounds, each in a library of its
# own; the pictures are kept in KEEP_DIR when it is given. Run by hand; not
# part of ctest.
#
#   bench/reopen_after_jump.sh BUILD_DIR [RUNS] [SHAPE] [HEADING_ID] [KEEP_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [RUNS] [SHAPE] [HEADING_ID] [KEEP_DIR]}" && pwd)
runs=${2:-1}
shape=${3:-wcag}
heading=${4:-guideline-25-3}
keep=${5:-}
for tool in pandoc python3 sqlite3 Xvfb dbus-run-session compare unzip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/free_display.sh"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1

mkdir -p "$work/in"
python3 "$here/make_reopen_book.py" "$shape" "$work/in/long.md" >/dev/null
(cd "$work/in" && pandoc long.md -o long.epub)
# The long chapter's file, as the book's Contents name it.
chapter=$(unzip -Z1 "$work/in/long.epub" | grep -E 'text/ch002\.xhtml$')
target="$chapter#$heading"
echo "EPUB $(stat -c %s "$work/in/long.epub") bytes, opened at $target"
start_free_display 140 199
steps() { # LIBRARY BOOK SHOTS STEPS
  dbus-run-session -- "$build/testing/e2e/bq-reader-steps-e2e" --data-dir "$1" --cache-dir "$1-cache" \
    --config-dir "$1-config" --shots "$3" --book "book=$2" --steps "$4" 2>&1 | grep '^\[bench\]' | sed 's/^\[bench\] //'
}
for run in $(seq 1 "$runs"); do
  library="$work/run$run/com.morvai.brindlequay"
  "$build/tools/bq-invoke" --data-dir "$library" --cache-dir "$library-cache" --wait import_and_process_books \
    "{\"filePaths\":[\"$work/in/long.epub\"]}" >/dev/null 2>"$work/import$run.log"
  book=$(sqlite3 "$library/data.db" "SELECT uuid FROM books LIMIT 1")
  shots="$work/run$run/shots"
  right='{"key": "ArrowRight"}'
  left=$(steps "$library" "$book" "$shots" "[{\"open\": \"book\", \"at\": \"$target\"}, $right, $right, $right, {\"key\": \"ArrowRight\", \"shot\": \"left\"}, {\"record\": \"left\"}]")
  again=$(steps "$library" "$book" "$shots" '[{"open": "book"}, {"shot": "reopened", "reader": true}, {"record": "reopened"}]')
  differ=$(compare -metric AE "$shots/left.png" "$shots/reopened.png" null: 2>&1 || true)
  python3 - "$run" "$left" "$again" "$differ" <<'PY'
import json, sys
run, left, again, differ = sys.argv[1:]
cfi = lambda text, name: json.loads(text or '{}').get(name, {}).get('cfi')
print(json.dumps({'run': int(run), 'left': cfi(left, 'left'), 'reopened': cfi(again, 'reopened'), 'pixels_differing': differ}))
PY
  [[ -n "$keep" ]] && mkdir -p "$keep" && cp "$shots/left.png" "$keep/left$run.png" && cp "$shots/reopened.png" "$keep/reopened$run.png"
done
