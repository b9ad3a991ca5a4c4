#!/usr/bin/env bash
# End to end in the real program: a PDF page turned forward with Right, or
# back with Left, Page Up or p, is shown at once by the window from the
# drawing made ahead of the turn (or kept of the page before), and handed
# over to the reader's own page without a pixel of the page area changing
# again. Started with a PDF on its command line, the book is turned three
# times forward and three times back (the first page turned back to was
# drawn for the reader already, the next two are drawn for the window
# alone); around each turn the page area is grabbed as fast as the display
# gives it: every shot shows either the page before or, from the first that
# differs, one and the same picture of the page turned to, which is the
# reader's own (its place stored) once the window's picture has gone. The
# shots that break this are left in ARTIFACTS.
#   pdf_turn_picture_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 groff ps2pdf sha256sum; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=pdf-turn-picture
source "$(dirname "$0")/window_session.sh"

bash "$(dirname "$0")/make_printed_pdf.sh" "$WORK/printed.pdf" "Harbour Pictured" 13 16
import_book "$WORK/printed.pdf"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"

run_program "$WORK/printed.pdf"
# The pointer off the window: no bar shows over the page.
xdotool mousemove 1270 790
wait_until_screen_settles
on_page() { [[ "$(position_of "$book")" =~ ^epubcfi\(/6/$((($1 + 1) * 2))[\!\)] ]]; }
# The window, at its default size.
crop=900x680+0+0

since=0
# Each turn: the page turned from (from 1), its key, the page turned to.
for turn in "1 Right 2" "2 Right 3" "3 Right 4" "4 Left 3" "3 Prior 2" "2 p 1"; do
  read -r page key to <<<"$turn"
  wait_for_log "PDF turn: page $to ready" 30 "$since" || fail "page $to was never made ready for the window on page $page"
  wait_until_screen_settles
  shots="$WORK/shots-$page-$to"
  mkdir -p "$shots"
  import -window root -crop "$crop" +repage "$shots/before.ppm"
  since=$(log_lines)
  xdotool key "$key" &
  key_pid=$!
  # Grabs for two seconds from the key, long past the hand-over.
  started=$SECONDS
  n=0
  while ((SECONDS - started < 2)); do
    import -window root -crop "$crop" +repage "$shots/$(printf '%04d' "$n").ppm" 2>/dev/null || true
    n=$((n + 1))
  done
  wait "$key_pid"
  log_has "PDF turn: page $to shown" "$since" || fail "$key on page $page showed no picture of page $to"
  wait_until 20 on_page "$((to - 1))" || fail "$key did not turn to page $to: $(position_of "$book")"
  before=$(sha256sum <"$shots/before.ppm")
  turned=""
  broken=""
  for f in "$shots"/0*.ppm; do
    digest=$(sha256sum <"$f")
    if [[ -z "$turned" ]]; then
      [[ "$digest" == "$before" ]] || turned=$digest
    elif [[ "$digest" != "$turned" ]]; then
      broken=$f
      break
    fi
  done
  [[ -n "$turned" ]] || fail "the page area did not change in the two seconds after $key on page $page"
  if [[ -n "$broken" ]]; then
    convert "$shots/before.ppm" "$ARTIFACTS/$SHOT_PREFIX-$page-$to-before.png"
    convert "$broken" "$ARTIFACTS/$SHOT_PREFIX-$page-$to-changed-again.png"
    fail "the page area changed again after $key from page $page ($(basename "$broken") of $n shots)"
  fi
  echo "$key from page $page to $to: $n shots, one change"
done
stop_program
echo "pdf turn picture e2e: ok"
