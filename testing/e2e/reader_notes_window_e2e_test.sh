#!/usr/bin/env bash
# End to end in the real program: a book of pandoc's (a large noteref to a
# footnote and a link to the next chapter) opens from the library grid. A
# click on the noteref opens the note in a pop-up beside it, as large as the
# note's one line (the page changes under the link, not further down), and
# leaves the reading place where it was; Escape
# away, a click on the chapter link still goes to the next chapter.
# With SCRIPTS "scripts", the same with the book's scripts allowed: its
# pages are then of another origin than the surface page that lays them out
# and shows the pop-up.
# Screenshots are left in ARTIFACTS.
#   reader_notes_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS [SCRIPTS]
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
SCRIPTS="${4:-}"
for tool in Xvfb xdotool import convert compare dbus-run-session pandoc sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=notes${SCRIPTS:+-$SCRIPTS}
source "$(dirname "$0")/window_session.sh"
source "$(dirname "$0")/allow_book_scripts.sh"

cat >"$WORK/notes.md" <<'BOOK'
---
title: Noted Quay
author: Quay Writer
---

# Chapter 1

<span style="font-size:5em">Tide[^1]</span>

<span style="font-size:3em">[Onward](#chapter-2)</span>

The tide came in over the quay while the lamps were lit one by one along the harbour wall.

[^1]: The harbour master kept the tide tables in a drawer by the door.

# Chapter 2

The second chapter begins where the lamps go out.
BOOK
pandoc "$WORK/notes.md" -t epub3 -o "$WORK/notes.epub"
import_book "$WORK/notes.epub"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"
position_of() { sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$book'"; }
# How much of a part of the page differs between two screenshots: under the
# noteref (where the pop-up shows), and lower down (where a pop-up larger
# than its note, or one kept at the foot of the page, would reach).
change_in() { # geometry first second
  compare -metric AE -crop "$1" "$ARTIFACTS/$SHOT_PREFIX-$2.png" "$ARTIFACTS/$SHOT_PREFIX-$3.png" null: 2>&1 || true
}
link_change() { change_in 500x70+20+232 "$@"; }
below_change() { change_in 600x180+150+480 "$@"; }

if [[ "$SCRIPTS" == scripts ]]; then
  invoke get_reader_theme >/dev/null || fail "the data could not be made"
  allow_book_scripts || fail "scripts could not be allowed"
fi
run_program
open_book_at 0
# From the title page to the first chapter.
opened=$(position_of)
xdotool key Right
place_is_not() { [[ -n "$(position_of)" && "$(position_of)" != "$1" ]]; }
wait_until 30 place_is_not "$opened" || true
wait_until_screen_settles
shot chapter
at_chapter=$(position_of)
[[ -n "$at_chapter" ]] || fail "no reading place was stored"
# The noteref: the large "1" after "Tide" near the top of the page.
after_input xdotool mousemove 246 185 click 1 || fail "the noteref showed nothing"
shot note
changed=$(link_change chapter note)
(( ${changed%%.*} > 3000 )) || fail "no pop-up showed the note by its link ($changed pixels changed there)"
changed=$(below_change chapter note)
(( ${changed%%.*} < 500 )) || fail "the note's pop-up reaches down the page ($changed pixels changed there)"
[[ "$(position_of)" == "$at_chapter" ]] || fail "the noteref moved the reading place"
# A click beside the pop-up closes it.
after_input xdotool mousemove 800 100 click 1 || fail "a click beside the pop-up changed nothing"
shot closed
changed=$(link_change chapter closed)
(( ${changed%%.*} < 500 )) || fail "the pop-up stayed after a click beside it ($changed pixels changed)"
# A link to the next chapter still goes there.
xdotool mousemove 146 280 click 1
wait_until 30 place_is_not "$at_chapter" || true
wait_until_screen_settles
shot next-chapter
moved=$(position_of)
[[ "$moved" != "$at_chapter" ]] || fail "the link to the next chapter did not move the reading place"
stop_program
echo "PASS"
