#!/usr/bin/env bash
# A book that tries to fill the disk through its storage, in the real
# program's window, with scripts allowed and the program given a temporary
# folder of the test's own (TMPDIR), with the books of make_scripted_books.py:
# - filler.epub stores Blobs of 8 MiB in IndexedDB until refused: the write
#   that would pass its quota (64 MiB) is refused with QuotaExceededError
#   (and once it deletes a record, it may store one again), what it stored
#   lies in the program's own folder (its web data),
#   nothing lands in the temporary folder it was given, and the folder of
#   the program's goes as the program ends; a file left there is gone at the
#   next start, and so is the engine's folder for the book's origin; the
#   book deleted, nothing of it is left under the web data;
# - filler-worker.epub stores them from a worker, which no window's quota
#   sees: the shell stops the book once the stored files pass their bound
#   (256 MiB) and removes them, and the reader answers again.
# Prints the bytes stored before each refusal or stop.
#   reader_book_storage_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" book-storage "$@"
source "$here/allow_book_scripts.sh"
# The pages' console lines join the log.
export BRINDLEQUAY_LOG=debug
quota=$((64 << 20))
bound=$((256 << 20))
engine_tmp() { echo "$DATA/webview/tmp"; }
# The bytes of the files under a folder.
bytes_in() { find "$1" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
# The engine's folders for book origins under the web data.
book_origin_folders() {
  grep -lsa "book-" "$DATA"/webview/data/storage/*/*/origin 2>/dev/null | wc -l
}

python3 "$here/make_scripted_books.py" "$WORK/books" || fail "the books could not be made"
mkdir -p "$WORK/system-tmp"
export TMPDIR="$WORK/system-tmp"
run_program
stop_program
allow_book_scripts || fail "scripts could not be allowed"

# The quota of a book's windows.
since=$(log_lines)
run_program "$WORK/books/filler.epub"
wait_for_log "filler: (refused|done)" 120 "$since" || fail "the filler book neither stored all nor was refused"
outcome=$(tail -n +$((since + 1)) "$WORK/window.log" | grep -ao "filler: \(refused\|done\)[^\"]*" | head -1)
echo "$outcome"
[[ "$outcome" == "filler: refused QuotaExceededError after bytes="* ]] ||
  fail "the write past the quota was not refused with QuotaExceededError: $outcome"
stored=${outcome##*bytes=}
((stored <= quota && stored >= quota - (8 << 20))) || fail "stored $stored bytes before the refusal, the quota is $quota"
wait_for_log "filler: (stored|refused) again" 60 "$since" || fail "the filler book did not try again after a delete"
log_has "filler: stored again after a delete" "$since" || fail "a record deleted made no room: $(grep -ao 'filler: refused again [A-Za-z]*' "$WORK/window.log" | tail -1)"
held=$(bytes_in "$(engine_tmp)")
echo "the book stored $stored bytes; the program's temporary folder holds $held bytes"
# The engine may let the deleted record's file go only later.
((held > 0 && held <= quota + (9 << 20))) || fail "the program's temporary folder holds $held bytes for $stored stored"
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "the engine wrote into the system's temporary folder: $(ls "$TMPDIR" | head -5)"
((stored > 0 && $(book_origin_folders) >= 1)) || fail "the engine made no folder for the book's origin"
# The program ends as when its window is closed (stop_program would kill
# what is left of its session at once).
program=$(pgrep -s "$(ps -o sid= -p "$app_pid" | tr -d ' ')" -f "^$PROGRAM" | head -1)
kill -TERM "$program"
ended() { ! kill -0 "$program" 2>/dev/null; }
wait_until 30 ended || fail "the program did not end"
stop_program
empty() { [[ -z "$(ls -A "$1")" ]]; }
empty "$(engine_tmp)" || fail "the stored files outlived the program: $(ls "$(engine_tmp)" | head -5)"
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "something was left in the system's temporary folder: $(ls "$TMPDIR" | head -5)"

# What a run that ended unasked leaves is gone at the next start; so is the
# book, deleted, from the web data.
head -c 1000000 /dev/zero >"$(engine_tmp)/Blob-left"
# The start reopens the book, and the engine may make its origin's folder
# again at once: a mark left in each old folder tells the old from the new.
marks=()
while read -r origin_file; do
  marks+=("$(dirname "$origin_file")/left-behind")
  : >"${marks[-1]}"
done < <(grep -lsa "book-" "$DATA"/webview/data/storage/*/*/origin 2>/dev/null)
echo "marked ${#marks[@]} folders of book origins before the next start"
run_program
[[ ! -e "$(engine_tmp)/Blob-left" ]] || fail "a file left in the program's temporary folder outlived the next start"
for mark in "${marks[@]}"; do
  [[ ! -e "$mark" ]] || fail "the engine's folder for the book's origin outlived the next start: ${mark%/*}"
done
book=$(sql "SELECT uuid FROM books WHERE title = 'Filler'")
invoke delete_book "{\"bookUuid\":\"$book\"}" >/dev/null || fail "the filler book could not be deleted"
stop_program
wait_until 30 empty "$(engine_tmp)" || true
[[ -z "$(grep -rlsa "book-" "$DATA/webview/data/storage" 2>/dev/null)" && -z "$(ls -A "$(engine_tmp)")" ]] ||
  fail "something of the deleted book is left under the web data"

# A worker's writes, which no window counts, are bounded by the shell.
since=$(log_lines)
run_program "$WORK/books/filler-worker.epub"
wait_for_log "stored files grew to" 120 "$since" ||
  fail "the worker's writes were not stopped: $(grep -ao 'filler-worker: [a-z]*[^"]*' "$WORK/window.log" | tail -1)"
grep -ao "the books' stored files grew to [0-9]* MB[^:]*" "$WORK/window.log" | tail -1
last=$(tail -n +$((since + 1)) "$WORK/window.log" | grep -ao "filler-worker: stored [0-9]* bytes=[0-9]*" | tail -1)
echo "before the stop, the worker had stored ${last##*bytes=} bytes"
wait_for_log "\[timing\] surface:landed" 60 "$(grep -an "stored files grew to" "$WORK/window.log" | tail -1 | cut -d: -f1)" || true
held=$(bytes_in "$(engine_tmp)")
((held <= bound)) || fail "after the stop the program's temporary folder still holds $held bytes"
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "the engine wrote into the system's temporary folder: $(ls "$TMPDIR" | head -5)"
wait_until_screen_settles
shot worker-stopped
bookmark_page "$(sql "SELECT uuid FROM books WHERE title = 'Filler worker'")"
echo "PASS: a book's storage keeps to its quota (QuotaExceededError), in the program's own folder, gone with the run and the book; a worker's writes are bounded"
