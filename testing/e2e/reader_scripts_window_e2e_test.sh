#!/usr/bin/env bash
# Book scripts in the real program's window, with the books of
# make_scripted_books.py (each page paints itself green when its checks pass,
# red when they fail):
# - scripts off (the default): the scripted page shows its fallback (blue)
#   under a bar offering its scripts; Enter allows them for this book, which
#   opens again with them running: navigator.epubReadingSystem answers in the
#   page, the XHTML page and the SVG picture it frames (green, no red);
#   the book's own entry is kept, and after a restart the book opens with
#   its scripts running;
# - a book read with its scripts off, whose place lies in what only the
#   scripts-off page holds (an object's fallback), opens once its scripts
#   are allowed at the page it can show, without the notice that it could
#   not be opened;
# - allowed for every book: a book leaves a value in its storage, and another
#   finds neither it, nor the command bridge, nor the reader page; a book's
#   made-up keys and wheel turn no page, and its script is never handed the
#   surface page's port to the reader page;
# - a page's script file runs, and the documents it frames (an <iframe> and
#   an <object>) run in contexts of their own: they reach neither the page
#   nor their frames, which keep their size;
# - a script that never yields is stopped: the log says so, and the reader
#   answers the keys again;
# - a script that spins with 20 ms pauses (answering every probe) is stopped
#   for the share of a core it keeps; stopped again, the book opens with
#   its scripts off, is not stopped a third time, and the reader answers
#   the keys again; a chapter that also starts 16 spinning workers is
#   stopped for their share too.
# Screenshots are left in ARTIFACTS.
#   reader_scripts_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" scripts "$1" "$2" "$3" compare
source "$here/allow_book_scripts.sh"
# The pages' console lines (a failure to open among them) join the log.
export BRINDLEQUAY_LOG=debug
# The pixels of a colour in the whole screenshot.
count() { python3 "$here/page_ink.py" colour "$ARTIFACTS/scripts-$1.png" 0 0 1280 800 "$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
green() { count "$1" 00c000; }
red() { count "$1" c00000; }
# A page's boxes are red or yellow until its scripts have run their checks
# and painted them (shot_until takes the screenshot until they have).
passed() { (($(green "$1") > 20000)); }
contained_ran() { (($(green "$1") > 60000 && $(count "$1" e0e000) < 100)); }

python3 "$here/make_scripted_books.py" "$WORK/books" || fail "the books could not be made"

# Scripts off: the fallback and the offer.
run_program "$WORK/books/scripted.epub"
fallback_shown() { (($(count "$1" 0000e0) > 20000)); }
shot_until off fallback_shown || true
(($(count off 0000e0) > 20000)) || fail "the scripted page's fallback is not shown"
(($(green off) < 100)) || fail "the book's scripts ran while scripts were off"
(($(count off 242424) > 2000)) || fail "no bar offers the book's scripts"
xdotool key Return
shot_until allowed passed || true
(($(green allowed) > 20000)) || fail "the page's own check did not pass once its scripts were allowed"
(($(red allowed) < 100)) || fail "a check of navigator.epubReadingSystem failed (red)"
stop_program
[[ "$(sql "SELECT json_extract(overrides_json, '\$.entries.allow_javascript') FROM book_reader_themes")" == 1 ]] ||
  fail "the book's scripts are not kept as allowed: $(sql 'SELECT overrides_json FROM book_reader_themes')"
[[ "$(sql "SELECT follows_global FROM book_reader_themes")" == 1 ]] || fail "allowing scripts gave the book a theme of its own"
run_program "$WORK/books/scripted.epub"
shot_until again passed || true
(($(green again) > 20000)) || fail "after a restart the book's scripts do not run"
stop_program

# Read with its scripts off, then allowed: the place saved lies in the
# object's fallback, which the page with its scripts running does not hold.
failures() { grep -c "reader open failed" "$WORK/window.log" || true; }
landings() { grep -c "\[timing\] surface:landed" "$WORK/window.log" || true; }
failed_before=$(failures)
run_program "$WORK/books/contained.epub"
contained_placed() { [[ -n "$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = (SELECT uuid FROM books WHERE title = 'Contained')")" ]]; }
wait_until 30 contained_placed || true
[[ -n "$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = (SELECT uuid FROM books WHERE title = 'Contained')")" ]] ||
  fail "the place the scripts-off book opened at was not saved"
landed_before=$(landings)
xdotool key Return
# The book opens again with its scripts: it lands, or fails to open.
landed_or_failed() { (($(landings) > landed_before || $(failures) > failed_before)); }
wait_until 30 landed_or_failed || true
(($(failures) == failed_before)) || fail "the book allowed its scripts was said not to open: $(grep 'reader open failed' "$WORK/window.log" | tail -1)"
# Its page paints its check 2 s after it loads.
shows_consent_green() { shot contained-consent; (($(green contained-consent) > 60000)); }
wait_until 20 shows_consent_green || true
(($(failures) == failed_before)) || fail "the book allowed its scripts was said not to open: $(grep 'reader open failed' "$WORK/window.log" | tail -1)"
(($(green contained-consent) > 60000)) || fail "the book allowed its scripts does not show its page"
stop_program

# Scripts allowed for every book: each book's storage is its own.
allow_book_scripts || fail "scripts could not be allowed"
run_program "$WORK/books/origin-a.epub"
shot_until origin-a passed || true
(($(green origin-a) > 20000)) || fail "the first book could not keep a value in its storage"
stop_program
run_program "$WORK/books/origin-b.epub"
shot_until origin-b passed || true
(($(green origin-b) > 20000)) || fail "the second book reached another's storage, the bridge or the reader page"
stop_program
run_program "$WORK/books/contained.epub"
shot_until contained contained_ran || true
(($(red contained) < 100)) || fail "a framed document reached the page or its own frame, or a frame changed its size (red)"
(($(count contained e0e000) < 100)) || fail "a framed document's script did not run (its box stays yellow)"
(($(green contained) > 60000)) || fail "the page's script file did not run (too little green)"
stop_program
run_program "$WORK/books/intruder.epub"
shot_until intruder passed || true
(($(red intruder) < 100)) || fail "a book's script turned the page with a key or wheel it made up, or was handed the reader page's port"
(($(green intruder) > 20000)) || fail "the intruding book's page did not report (no green)"

# A script that never yields.
stop_program
run_program "$WORK/books/runaway.epub"
shot runaway-one
xdotool key Right
wait_for_log "did not answer" 30 || true
grep -q "did not answer" "$WORK/window.log" || fail "the script that never yields was not stopped"
# The page stopped is loaded again and the book lands in it.
stopped_at=$(grep -n "did not answer" "$WORK/window.log" | tail -1 | cut -d: -f1)
wait_for_log "\\[timing\\] surface:landed" 60 "$stopped_at" || true
wait_until_screen_settles
shot runaway-stopped
after_input -t 10 xdotool key Left || true
shot runaway-back
difference=$(compare -metric AE "$ARTIFACTS/scripts-runaway-stopped.png" "$ARTIFACTS/scripts-runaway-back.png" null: 2>&1 || true)
# Loaded again at the first chapter (the key that turned on to the second
# reached a page already held by its script): the reader turns on instead.
if ((${difference%% *} <= 1000)); then
  after_input -t 10 xdotool key Right || true
  shot runaway-back
  difference=$(compare -metric AE "$ARTIFACTS/scripts-runaway-stopped.png" "$ARTIFACTS/scripts-runaway-back.png" null: 2>&1 || true)
fi
((${difference%% *} > 1000)) || fail "the reader does not turn pages after the stop ($difference pixels changed)"

# Scripts that keep the process busy while they answer.
stop_program
busy_stops() { grep -c "of a core busy" "$WORK/window.log" || true; }
# The stops of this book: the log holds the earlier book's too.
earlier=$(grep -c "its web process is ended and the page loaded again" "$WORK/window.log" || true)
stops() { echo $(($(grep -c "its web process is ended and the page loaded again" "$WORK/window.log" || true) - earlier)); }
started=$(date +%s%3N)
run_program "$WORK/books/busy.epub"
xdotool key Right
stopped_more_than() { local count=$1; (($(busy_stops) > count)); }
wait_until 60 stopped_more_than 0 || true
(($(busy_stops) >= 1)) || fail "the script that spins with short pauses was not stopped"
echo "the busy chapter was stopped $(($(date +%s%3N) - started)) ms after the program started on the book"
first_stop=$(date +%s%3N)
second_stop=""
# Loaded again, the book is turned on to the next scripted chapter.
for i in $(seq 160); do
  [[ -z "$second_stop" ]] && (($(busy_stops) >= 2)) && second_stop=$(date +%s%3N)
  grep -q "scripts off as it was stopped before" "$WORK/window.log" && break
  ((i % 10 == 0)) && xdotool key Right
  sleep 0.5
done
grep -q "scripts off as it was stopped before" "$WORK/window.log" || fail "the book stopped twice was not opened with its scripts off"
settled=$(stops)
((settled == 2)) || fail "expected two stops before the scripts were turned off, found $settled"
# The second stop may have come just before the loop's last look.
second_stop=${second_stop:-$(date +%s%3N)}
echo "the busy book was stopped again $((second_stop - first_stop)) ms after the first stop (its reload included)"
grep -o "kept [0-9]*% of a core busy[^:]* for [0-9]* s" "$WORK/window.log" | sed 's/^/stopped: /'
# What must not come is watched for 15 s, longer than the watchdog's busy
# window (6 s), in which a page still running its busy scripts would be
# stopped again.
for _ in $(seq 30); do
  (($(stops) > settled)) && fail "the page was stopped a third time in one opening"
  sleep 0.5
done
shot busy-off
after_input -t 10 xdotool key Left || true
shot busy-back
difference=$(compare -metric AE "$ARTIFACTS/scripts-busy-off.png" "$ARTIFACTS/scripts-busy-back.png" null: 2>&1 || true)
((${difference%% *} > 1000)) || fail "the reader does not turn pages once the scripts are off ($difference pixels changed)"
# Workers count in the share: a chapter that spins and starts 16 spinning
# workers is stopped for the share of them all, not of its own thread alone.
stop_program
before_workers=$(busy_stops)
run_program "$WORK/books/workers.epub"
xdotool key Right
wait_until 60 stopped_more_than "$before_workers" || true
(($(busy_stops) > before_workers)) || fail "the chapter with spinning workers was not stopped"
# A spinning page thread alone keeps 100-101% of a core busy; on a machine
# too loaded to give the workers their share, the time their threads waited
# for a core besides shows they ran: on a core or waiting for one for more
# than one thread could.
stop_line=$(grep -o "kept [0-9]*% of a core busy[^:]* for [0-9]* s" "$WORK/window.log" | tail -1)
share=$(grep -o "kept [0-9]*%" <<<"$stop_line" | grep -o "[0-9]*")
waited=$(grep -o "core [0-9]*% of the time" <<<"$stop_line" | grep -o "[0-9]*" || echo 0)
echo "the chapter with spinning workers was stopped at $share% of a core (and $waited% waiting for one)"
((share + waited > 110)) ||
  fail "the chapter with spinning workers kept only $share% of a core busy and waited $waited% for one: its workers did not run"
echo "PASS: book scripts run with consent, in origins of their own, and one that never yields or keeps its process busy is stopped"
