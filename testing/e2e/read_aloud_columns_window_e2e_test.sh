#!/usr/bin/env bash
# Read-aloud through a book laid out in columns, in the real program's
# window, with the system voice into a private PulseAudio null sink:
# from the title page, Play reads every chapter (each with a figure box
# beside its heading and its text in three columns) to the last sentence
# of the book, and the sentence stored as reached is the book's last.
# SHAPE "scripted" reads the book made as one that draws its figures with
# scripts (make_columns_book.py): a canvas opens each chapter's columns,
# with a line of text after it; that line is read in every chapter,
# reading goes on past it to the book's end, and the canvas, wider than a
# column by the book's style, is drawn within its column.
# The read-aloud bar stands above the text: a screenshot of the first
# chapter's page with the bar open is left in ARTIFACTS for a person to
# look at.
#   read_aloud_columns_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS [SHAPE]
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
SHAPE="${4:-plain}"
for tool in Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon python3 sqlite3 pulseaudio pactl espeak-ng; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
if [[ "$SHAPE" == scripted ]]; then
  shot() { import -window root "$ARTIFACTS/read-aloud-scripted-columns-$1.png"; }
else
  shot() { import -window root "$ARTIFACTS/read-aloud-columns-$1.png"; }
fi

trap 'cleanup; stop_pulse; kill "$keyring_pid" 2>/dev/null || true' EXIT
source "$(dirname "$0")/private_pulse.sh"

if [[ "$SHAPE" == scripted ]]; then
  python3 "$(dirname "$0")/make_columns_book.py" "$WORK/books" scripted
  file="$WORK/books/scripted_columns.epub"
  # The chapters are the spine's second to fourth documents; in each, the
  # columns are the section's third child, the line after the canvas
  # their first text, the last sentence in their second paragraph.
  last_sentence="epubcfi(/6/8!/4/2/6/6"
  lines=("/6/4!/4/2/6" "/6/6!/4/2/6" "/6/8!/4/2/6")
else
  python3 "$(dirname "$0")/make_columns_book.py" "$WORK/books"
  file="$WORK/books/columns.epub"
  # The last chapter is the fourth document of the spine (/6/8); its last
  # sentence is in the second paragraph of its columns.
  last_sentence="epubcfi(/6/8!/4/2/6/4"
  lines=()
fi
invoke --wait import_and_process_books "{\"filePaths\":[\"$file\"]}" >/dev/null || fail "import"
book=$(sql "SELECT uuid FROM books")
reached() { sql "SELECT coalesce(sentence_mark, '') FROM book_tts_progress WHERE book_uuid = '$book'"; }

run_program
# The book on the reading home, then its title page in the reader.
open_by xdotool mousemove 115 556 click 1
after_input -t 5 xdotool mousemove 450 400 || true
# The read-aloud bar, and Play.
press 110 21
after_input -t 5 xdotool mousemove 700 400 || true
since=$(log_lines)
xdotool mousemove 124 64 click 1
wait_for_log "\\[timing\\] read-aloud:play" 30 "$since" || fail "reading aloud did not begin"
xdotool mousemove 700 400
reading_stored() { [[ -n "$(reached)" ]]; }
wait_until 30 reading_stored || true
wait_until_screen_settles || true
shot reading
# Every sentence stored as reached on the way, each a few seconds long.
last=""
: >"$WORK/reached"
for _ in $(seq 240); do
  last=$(reached)
  echo "$last" >>"$WORK/reached"
  [[ "$last" == "$last_sentence"* ]] && break
  sleep 0.5
done
shot finished
[[ "$last" == "$last_sentence"* ]] || fail "read-aloud stopped at '$last' before the book's last sentence"
# The line after a chapter's canvas is the columns' third child (/3); its
# sentence may start in the white space before the canvas (/1).
for line in "${lines[@]}"; do
  grep -qE "^epubcfi\(${line}(/3,|,/[13]:[0-9]+,/3:)" "$WORK/reached" || fail "the line after the canvas in $line was not read (reached: $(sort -u "$WORK/reached" | tr '\n' ' '))"
done
if [[ "$SHAPE" == scripted ]]; then
  # The last chapter's page: its canvas (red border), wider than a column
  # by the book's style, is drawn within its column, left of the first
  # rule between the columns (blue), not over the next column's text.
  ink() { python3 "$(dirname "$0")/page_ink.py" colour "$ARTIFACTS/read-aloud-scripted-columns-finished.png" 0 90 900 590 "$1"; }
  red=$(ink ff0000)
  blue=$(ink 0000ff)
  python3 -c 'import json, sys; r, b = json.loads(sys.argv[1]), json.loads(sys.argv[2]); sys.exit(0 if r["count"] and b["count"] and r["right"] < b["left"] else 1)' "$red" "$blue" ||
    fail "the canvas is not drawn within its column: canvas $red, rules $blue"
fi
echo "read-aloud columns window ($SHAPE): every chapter read to the end"
