#!/usr/bin/env bash
# End to end in the real program: a book made by pandoc whose chapters,
# stylesheet, image and font were renamed to Japanese and accented names
# with spaces (testing/epub/make_native_names_epub.py), the package naming
# one chapter by percent-encoded bytes, packed by Info-ZIP's zip (UTF-8
# names without the archive's UTF-8 flag) and by Python's zipfile (with
# it). In each packing both chapters open at their start and show their own
# text (a bookmark there keeps it), and the reader finds no part of the
# book missing (no chapter "could not be read", no image missing).
#   reader_native_names_e2e_test.sh DRIVER BQ_INVOKE
set -euo pipefail
tools=(pandoc python3 zip fc-match)
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"

font=$(fc-match -f '%{file}' 'DejaVu Serif')
[[ -f $font ]] || { echo "SKIP: no font file to embed"; exit 77; }
made=$(python3 "$(dirname "${BASH_SOURCE[0]}")/../epub/make_native_names_epub.py" "$dir" "$font") ||
  fail "the book could not be made"

declare -A uuid
newest() { python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT uuid FROM books ORDER BY rowid DESC").fetchone()[0])' "$data/data.db"; }
for packing in zip flagged; do
  invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/names-$packing.epub\"]}" >/dev/null ||
    fail "the import of the $packing packing"
  uuid[$packing]=$(newest)
done
[[ ${uuid[zip]} != "${uuid[flagged]}" ]] || fail "the second packing was not imported as a book of its own"

# The spine: the title page, then the two chapters. The books take turns,
# so that every step opens a book.
steps='['
for chapter in one two; do
  step=4
  [[ $chapter == two ]] && step=6
  for packing in zip flagged; do
    steps+='{"open": "'$packing'", "at": "epubcfi(/6/'$step'!/4/2)"}, {"key": "b", "ctrl": true},
      {"record": "'$packing-$chapter'"}, {"shot": "'$packing-$chapter'", "reader": true},'
  done
done
steps="${steps%,}]"
run_steps "$steps" "zip=${uuid[zip]}" "flagged=${uuid[flagged]}"

marks_zip=$(invoke get_book_bookmarks "{\"bookUuid\":\"${uuid[zip]}\"}") || fail "get_book_bookmarks"
marks_flagged=$(invoke get_book_bookmarks "{\"bookUuid\":\"${uuid[flagged]}\"}") || fail "get_book_bookmarks"
python3 - "$line" "$made" "$marks_zip" "$marks_flagged" <<'CHECK' || fail "see above"
import json, sys
at, made = json.loads(sys.argv[1]), json.loads(sys.argv[2])
marks = {'zip': json.loads(sys.argv[3]), 'flagged': json.loads(sys.argv[4])}
problems = []
for packing in ('zip', 'flagged'):
    texts = [' '.join((m.get('text_snapshot') or '').split()) for m in marks[packing]]
    for n, (name, words) in enumerate(zip(('one', 'two'), made['words'])):
        record = at[f'{packing}-{name}']
        if not (record['cfi'] or '').startswith(f'epubcfi(/6/{4 + 2 * n}!'):
            problems.append(f'{packing}: chapter {name} was not shown, the reader is at {record}')
        if record['missing']:
            problems.append(f'{packing}: missing parts {record["missing"]}')
        if not any(t.startswith(words) or words in t for t in texts):
            problems.append(f'{packing}: no page shows {words!r}; bookmarks: {texts}')
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
CHECK
echo "reader native names: ok"
