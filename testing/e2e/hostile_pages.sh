# Sourced by the window tests of hostile books after window_opening.sh: the
# checks each book of theirs goes through. Each such book opens with a
# chapter that shows a blue (#0000e0) box above what is costly, then one
# over a yellow box.
blue() { python3 "$here/page_ink.py" colour "$ARTIFACTS/$SHOT_PREFIX-$1.png" 0 0 1280 800 0000e0 | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
# The chapter's box shows: its colour covers more than 20000 pixels.
shows_box() { (($(blue "$1") > 20000)); }
hides_box() { (($(blue "$1") < 100)); }
stopped() { grep -q "while it showed a book" "$WORK/window.log"; }
# Opens the book NAME in WORK/books in a program started afresh: its first
# page shows the box, the reader's guard stops nothing, a key turns the page
# at once; prints how long the first page took. The program is left running.
opens_and_turns() {
  local name="$1" started took since
  : >"$WORK/window.log"
  started=$(date +%s%3N)
  run_program "$WORK/books/$name"
  shot_until "$name-opened" shows_box || fail "$name did not show its first page"
  took=$(($(date +%s%3N) - started))
  echo "$name showed its first page $took ms after the program started"
  ! stopped || fail "the reader stopped $name's page"
  since=$(log_lines)
  xdotool key Right
  wait_for_log "\[timing\] reader:turned" 10 "$since" || fail "$name did not answer the key"
  shot_until "$name-turned" hides_box || fail "$name did not turn its page"
  ! stopped || fail "the reader stopped $name's page after the key"
}
