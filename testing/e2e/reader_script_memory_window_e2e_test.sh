#!/usr/bin/env bash
# Web processes that end unasked, in the real program's window, with the
# books of make_scripted_books.py:
# - the library page's process is killed: the page comes back (a click on
#   Library in its side bar shows the library);
# - a reader's process is killed while its book runs no scripts: the reader
#   comes back at the book's place (the second chapter's magenta box) and
#   turns back to the first chapter;
# - a book script that keeps 30 MB more every 100 ms while it keeps yielding
#   (hoarder.epub's second chapter, laid out ahead while the first is shown)
#   is killed by the shell's memory bound, lowered for the test through
#   BRINDLEQUAY_WEB_PROCESS_BOUND_MB: within a bounded time the reader comes
#   back at the first chapter, the second is replaced by the notice (text,
#   none of the chapters' boxes), the process never grew far past the bound,
#   the next and the previous chapter read, and the program stays alive;
# - a book script that empties the storage of its origin (the surface's,
#   which its documents share), writes there that its first chapter ran the
#   scripts and never yields (eraser.epub's second chapter) is stopped once:
#   loaded again, the book shows the notice in place of that chapter, its
#   first chapter reads, and it is not stopped again nor opened with its
#   scripts off.
# Screenshots are left in ARTIFACTS.
#   reader_script_memory_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" script-memory "$1" "$2" "$3" compare pgrep
source "$here/allow_book_scripts.sh"
source "$here/web_process_sizes.sh"
count() { python3 "$here/page_ink.py" colour "$ARTIFACTS/script-memory-$1.png" 0 0 1280 800 "$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
blue() { count "$1" 0000e0; }
magenta() { count "$1" c000c0; }
yellow() { count "$1" e0e000; }
# A chapter's box shows: its colour covers more than 20000 pixels.
shows() { (($("$1" "$2") > 20000)); }
# The text lines on the page (the notice is a line or two of text alone).
text_lines() { python3 "$here/page_ink.py" lines "$ARTIFACTS/script-memory-$1.png" 0 0 900 680 | grep -c top || true; }
ends() { grep -c "its page is loaded again" "$WORK/window.log" || true; }
ends_past() { (($(ends) > $1)); }
# Kills the one web process the program runs and waits for its page to be
# loaded again.
kill_web_process() {
  local processes before
  processes=$(web_processes)
  [[ $(wc -w <<<"$processes") == 1 ]] || fail "expected one web process, found: $processes"
  before=$(ends)
  kill -KILL "$processes"
  wait_until 10 ends_past "$before" || fail "the page of the killed web process was not loaded again"
}

python3 "$here/make_scripted_books.py" "$WORK/books" || fail "the books could not be made"

# The library page. A view whose process died keeps showing its last
# picture: the page is known to be back when a click changes it.
run_program
shot library
since=$(log_lines)
kill_web_process
wait_for_log "\\[timing\\] main:library-frame" 60 "$since" || true
after_input -t 10 xdotool mousemove 30 185 click 1 || true
shot library-again
difference=$(compare -metric AE "$ARTIFACTS/script-memory-library.png" "$ARTIFACTS/script-memory-library-again.png" null: 2>&1 || true)
((${difference%% *} > 2000)) || fail "the library page did not come back: a click on Library changed nothing ($difference pixels)"
kill -0 "$app_pid" || fail "the program ended with its web process"
stop_program

# A reader whose book runs no scripts (scripts are off) comes back at its place.
run_program "$WORK/books/hoarder.epub"
xdotool key Right
shot_until reader shows magenta || true
(($(magenta reader) > 20000)) || fail "the second chapter is not shown"
since=$(log_lines)
kill_web_process
wait_for_log "\\[timing\\] surface:landed" 60 "$since" || true
shot_until reader-again shows magenta || true
(($(magenta reader-again) > 20000)) || fail "the reader did not come back at the second chapter"
# Left at the first chapter, where the book opens next.
xdotool key Left
shot_until reader-left shows blue || true
(($(blue reader-left) > 20000)) || fail "the first chapter is not shown"
stop_program

# Scripts allowed for every book: the hoarding chapter is ended.
allow_book_scripts || fail "scripts could not be allowed"
bound_mb=600
export BRINDLEQUAY_WEB_PROCESS_BOUND_MB=$bound_mb
killed() { grep -q "past the bound of .* it is killed" "$WORK/window.log"; }
# The book opens at its first chapter; the paginator lays out the second
# ahead, out of sight, whose script then runs. Where no section is laid out
# ahead, the second chapter is turned to.
started=$(date +%s%3N)
sample_peak "$WORK/books/hoarder.epub" &
run_program "$WORK/books/hoarder.epub"
until killed; do
  elapsed=$(($(date +%s%3N) - started))
  ((elapsed < 90000)) || fail "the hoarding script was not ended within 90 s"
  ((elapsed > 20000 && ${turned:-0} == 0)) && { xdotool key Right; turned=1; }
  sleep 0.1
done
echo "killed $(($(date +%s%3N) - started)) ms after the program started on the book; its web processes peaked at $(($(cat "$WORK/peak_kb") / 1024)) MB"
(($(cat "$WORK/peak_kb") / 1024 < bound_mb * 3)) || fail "a process grew to $(($(cat "$WORK/peak_kb") / 1024)) MB, far past the bound of $bound_mb MB"
grep -q "section that ran them is not shown again" "$WORK/window.log" || fail "the reader was not loaded again with the stop mark"
reloaded_at=$(grep -n "section that ran them is not shown again" "$WORK/window.log" | tail -1 | cut -d: -f1)
wait_for_log "\\[timing\\] surface:landed" 60 "$reloaded_at" || true
wait_until_screen_settles
shot reloaded
if (($(blue reloaded) > 20000)); then
  # Loaded again at the first chapter, shown when the second was ended.
  after_input -t 10 xdotool key Right || true
fi
notice=""
for _ in $(seq 20); do
  shot stopped
  if (($(magenta stopped) < 100 && $(blue stopped) < 100 && $(yellow stopped) < 100)); then
    lines=$(text_lines stopped)
    ((lines >= 1 && lines <= 3)) && { notice=yes; break; }
  fi
  sleep 1
done
[[ -n "$notice" ]] || fail "the hoarding chapter was not replaced by the notice"
kill -0 "$app_pid" || fail "the program ended"
xdotool key Right
shot_until three shows yellow || true
(($(yellow three) > 20000)) || fail "the next chapter does not read after the stop"
after_input -t 10 xdotool key Left || true
xdotool key Left
shot_until one-again shows blue || true
(($(blue one-again) > 20000)) || fail "the previous chapter does not read after the stop"
kill -0 "$app_pid" || fail "the program ended"
stop_program

# A script that empties its origin's storage, writes a record of its own
# there and never yields is stopped once; its chapter is the one replaced.
stops() { grep -c "its web process is ended and the page loaded again" "$WORK/window.log" || true; }
earlier=$(stops)
run_program "$WORK/books/eraser.epub"
for i in $(seq 120); do
  (($(stops) > earlier)) && break
  ((i == 40)) && xdotool key Right
  sleep 0.5
done
(($(stops) > earlier)) || { shot unstopped; fail "the erasing script that never yields was not stopped"; }
shot_until erased-first shows blue || fail "the first chapter is not shown again after the erasing script's stop"
# The notice: a line or two of text, none of the chapters' boxes.
notice() { (($(magenta "$1") < 100 && $(blue "$1") < 100 && $(yellow "$1") < 100 && $(text_lines "$1") >= 1)); }
for i in $(seq 40); do
  shot erased
  notice erased && break
  ((i % 3 == 1)) && shows blue erased && xdotool key Right
  sleep 0.5
done
notice erased || fail "the erasing chapter is not replaced by the notice (the book was stopped $(($(stops) - earlier)) times)"
(($(stops) == earlier + 1)) || fail "the erasing book was stopped $(($(stops) - earlier)) times: its script ran again after the stop"
! grep -q "scripts off as it was stopped before" "$WORK/window.log" || fail "the erasing book was opened with its scripts off after a second stop"
xdotool key Left
shot_until erased-back shows blue || fail "the first chapter does not read after the erasing chapter's notice"
stop_program
echo "PASS: killed pages come back, and a script that hoards memory, or that erases the record of its stop, is ended with its chapter replaced by the notice"
