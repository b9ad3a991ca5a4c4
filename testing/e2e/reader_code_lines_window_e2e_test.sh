#!/usr/bin/env bash
# A line of program code longer than a column, in the real program's
# window, with the book of make_code_lines_book.py opened from the command
# line: its word is broken at the column's edge, so the page, shorter than
# a column, stands in the left column alone (the line's box grew to its
# word and ran on over the right column).
# Screenshots are left in ARTIFACTS.
#   reader_code_lines_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import dbus-run-session python3
python3 "$here/make_code_lines_book.py" "$WORK/books" || fail "the book could not be made"
run_program "$WORK/books/code-lines.epub"
import -window root "$ARTIFACTS/code-lines.png"
measured=$(python3 "$here/page_ink.py" halves "$ARTIFACTS/code-lines.png" 0 44 900 592)
python3 - "$measured" <<'CHECK' || fail "the code runs on past its column: $measured"
import json, sys
m = json.loads(sys.argv[1])
sys.exit(0 if m["right"] == 0 and m["left"] > 2000 else 1)
CHECK
echo "PASS: a line of code longer than its column is broken at the column's edge"
