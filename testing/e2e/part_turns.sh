# Sourced by the window tests that turn through a book of three chapters of
# forty paragraphs (make_direction_books.py, make_crowded_books.py) after
# window_session.sh: the lines of a screenshot's page and the turns into a
# given chapter.
# The text lines in the left column of the page in screenshot NAME
# (eighteen for a page of the chapters' paragraphs, five for the page that
# reports a damaged one).
page_lines() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/page_ink.py" lines "$ARTIFACTS/$SHOT_PREFIX-$1.png" 0 44 450 600 |
    python3 -c 'import json, sys; print(len(json.loads(sys.stdin.read() or "[]")))'
}
# Whether turns to the right (sixteen at most) bring the saved place of BOOK
# into spine item STEP (/6/STEP).
reaches() {
  local place=""
  for _ in $(seq 1 16); do
    xdotool key Right
    wait_until 10 moved_from "$1" "$place" || true
    place=$(position_of "$1")
    [[ "$place" == *"/6/$2"* ]] && return 0
  done
  return 1
}
# Turns right until the saved place of BOOK is in spine item STEP.
turn_to() {
  reaches "$1" "$2" || { shot "lost-$2"; fail "the turns did not reach spine item $2 ('$(position_of "$1")')"; }
}
