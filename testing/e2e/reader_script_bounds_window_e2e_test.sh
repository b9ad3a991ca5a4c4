#!/usr/bin/env bash
# A book's script draws within its own page alone, in the real program's
# window, with coverer.epub of make_scripted_books.py (its scripts allowed):
# its script tries to put a box over the whole window, asking for a
# password, in every document above its page (its parent's, the top one's,
# top[0]'s, the parent of a frame of its own, its frame element's) and
# draws a box over all of its own page.
# - it reaches none of them ("coverer: reached none"), and no box of its
#   shows outside its page: nothing of the colour of the boxes above it is
#   on the screen;
# - its own box shows, within the page: the reader's margins around it
#   keep the page's colour.
# Screenshots are left in ARTIFACTS.
#   reader_script_bounds_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" bounds "$@"
# The book's console lines join the log.
export BRINDLEQUAY_LOG=debug
source "$here/allow_book_scripts.sh"
extent() { python3 "$here/page_ink.py" colour "$ARTIFACTS/bounds-$1.png" 0 0 1280 800 "$2"; }

python3 "$here/make_scripted_books.py" "$WORK/books" || fail "the books could not be made"
invoke get_reader_theme >/dev/null || fail "the data could not be made"
allow_book_scripts || fail "scripts could not be allowed"

run_program "$WORK/books/coverer.epub"
wait_for_log "coverer: reached" 30 || true
wait_until_screen_settles 30 || true
shot page
stop_program
reached=$(grep -ao "coverer: reached .*" "$WORK/window.log" | head -1) || fail "the book's script did not run (no mark in the log)"
[[ "$reached" == "coverer: reached none" ]] || fail "the book's script reached what lies above its page: ${reached#coverer: reached }"
python3 - "$(extent page c00000)" "$(extent page c000c0)" <<'PY' || fail "the book drew outside its page"
import json, sys

above, own = (json.loads(a) for a in sys.argv[1:])
problems = []
if above["count"]:
    problems.append(f"{above['count']} pixels of the box put above the page show, from {above['left']},{above['top']} to {above['right']},{above['bottom']}")
if own["count"] < 100_000:
    problems.append(f"the book's box over its own page is not drawn ({own['count']} pixels)")
# The window is 900 by 680: the reader's margins lie around the page.
elif own["left"] < 8 or own["top"] < 8 or own["right"] > 891 or own["bottom"] > 671:
    problems.append(f"the book's own box reaches {own['left']},{own['top']} to {own['right']},{own['bottom']}, past its page")
print("\n".join(problems) or "ok", file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "PASS: a book's script draws within its own page, and reaches nothing above it"
