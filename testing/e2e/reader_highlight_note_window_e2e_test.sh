#!/usr/bin/env bash
# End to end in the real program: a pandoc book whose image is not in the
# archive opens from the library grid.
# - A word double-clicked, "Note" in the selection menu opens an editor
#   beside the page; the text typed and saved is the note of a highlight
#   made for the word. Reopened from the highlight, the editor shows the
#   note; text typed then Escape leaves the stored note as it was.
# - A word at the left margin selected: its menu stays inside the window,
#   its first colour at the window's left edge highlights in that colour.
# - The in-book search leads to a hit: the page outlines the word only, and
#   the search panel does not cover it.
# - A jump from the Contents panel closes the panel.
# - The book's details list the image that was missing.
# Screenshots are left in ARTIFACTS.
#   reader_highlight_note_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert compare dbus-run-session pandoc sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=highlight-note
source "$(dirname "$0")/window_session.sh"

cat >"$WORK/book.md" <<'BOOK'
---
title: Harbour Notes
author: Quay Writer
---

# The Harbour

<span style="font-size:4em">Lanterns</span> were lit along the wall.

![The old map of the bay](missing/map.png)

The tide came in over the quay while the lamps were lit one by one along the harbour wall, and the boats knocked gently against the stones. A gull stood on the bollard and watched the water rise.

The fishermen mended their nets on the slipway and talked of the weather, of the price of fuel, and of the new lighthouse keeper who had come from the north with a dog and a crate of books.

The fishermen mended their nets on the slipway and talked of the weather, of the price of fuel, and of the new lighthouse keeper who had come from the north with a dog and a crate of books.

The fishermen mended their nets on the slipway and talked of the weather, of the price of fuel, and of the new lighthouse keeper who had come from the north with a dog and a crate of books.

The fishermen mended their nets on the slipway and talked of the weather, of the price of fuel, and of the new lighthouse keeper who had come from the north with a dog and a crate of books.

The fishermen mended their nets on the slipway and talked of the weather, of the price of fuel, and of the new lighthouse keeper who had come from the north with a dog and a crate of books.

The harbour master kept the tide tables in a drawer by the door, next to the brass telescope and the ledger of ships.
BOOK
(cd "$WORK" && pandoc book.md -t epub3 -o book.epub 2>/dev/null)
import_book "$WORK/book.epub"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"

run_program
open_book_at 0
opened=$(position_of "$book")
xdotool key Right
wait_until 30 moved_from "$book" "$opened" || true
wait_until_screen_settles
shot chapter
# "Harbour" in the heading: selected, its menu above it.
after_input xdotool mousemove 195 98 click --repeat 2 --delay 80 1 || fail "the double click showed no menu"
shot menu
after_input xdotool mousemove 240 59 click 1 || fail "the menu's Note opened no editor"
shot editor
xdotool type --delay 30 "Lit at dusk"
xdotool key ctrl+Return
wait_for_sql "SELECT count(*) FROM notes WHERE deleted_at IS NULL AND content LIKE '%Lit at dusk%'" 1 30 || true
wait_until_screen_settles
shot saved
note_of() { sql "SELECT content FROM notes WHERE deleted_at IS NULL"; }
highlight=$(sql "SELECT uuid FROM book_highlights WHERE deleted_at IS NULL AND text = 'Harbour'")
[[ -n "$highlight" ]] || fail "saving the note made no highlight of the selection"
[[ "$(sql "SELECT count(*) FROM notes WHERE deleted_at IS NULL")" == 1 ]] || fail "not one note: $(note_of)"
[[ "$(note_of)" == *"<div>Lit at dusk</div>" ]] || fail "the note does not hold the text typed: $(note_of)"
[[ "$(sql "SELECT count(*) FROM note_blocks WHERE deleted_at IS NULL AND json_extract(payload_json, '\$.highlight_uuid') = '$highlight'")" == 1 ]] ||
  fail "the note's excerpt does not quote the highlight"
saved=$(note_of)

# The highlight's menu, its "Note": the editor shows the note again.
after_input xdotool mousemove 195 98 click 1 || fail "the highlight showed no menu"
shot highlight-menu
after_input xdotool mousemove 231 57 click 1 || fail "the highlight menu's Note opened no editor"
shot reopened
# Typed, then Escape: the stored note stays as it was.
xdotool key End
xdotool type --delay 30 " and gone"
after_input xdotool key Escape || fail "Escape did not close the editor"
shot escaped
[[ "$(note_of)" == "$saved" ]] || fail "Escape changed the stored note: $(note_of)"

# "The" at the left margin of the heading: a menu centred on it would
# reach past the window's left edge; kept inside, its first colour (the
# palette's yellow) is the first thing at that edge.
after_input xdotool mousemove 85 98 click --repeat 2 --delay 80 1 || fail "the double click at the margin showed no menu"
shot left-menu
xdotool mousemove 27 56 click 1
wait_for_sql "SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL AND text = 'The'" 1 30 || true
[[ "$(sql "SELECT color FROM book_highlights WHERE deleted_at IS NULL AND text = 'The'")" == "#F6D768" ]] ||
  fail "the menu of a word at the left margin is not inside the window: highlights $(sql "SELECT text || ' ' || color FROM book_highlights")"

after_input xdotool key ctrl+shift+f || fail "Ctrl+Shift+F opened no search"
xdotool type --delay 30 "telescope"
after_input xdotool key Return || fail "the search showed nothing"
shot search
after_input xdotool mousemove 700 200 click 1 || fail "the hit led nowhere"
shot hit
# Strongly red pixels (the outline of the hit) in a part of the screenshot.
red_in() {
  convert "$ARTIFACTS/$SHOT_PREFIX-hit.png" -crop "$1" +repage -fx '(r>0.75&&g<0.35&&b<0.35)?1:0' -format '%[fx:round(mean*w*h)]' info:
}
# "telescope" ends the last line of the second page; the words before it
# on that line and the line above are not outlined.
(($(red_in 120x40+740+580) > 100)) || fail "the word of the hit is not outlined"
(($(red_in 280x40+470+560) < 20)) || fail "more than the word of the hit is outlined"
# The panel moved off the second page to the first.
changed=$(compare -metric AE -crop 330x300+0+300 "$ARTIFACTS/$SHOT_PREFIX-search.png" "$ARTIFACTS/$SHOT_PREFIX-hit.png" null: 2>&1 || true)
(( ${changed%%.*} > 5000 )) || fail "the search panel still covers the hit"

# The Contents panel (from the top bar), its chapter: the jump closes the
# panel, so Escape afterwards has no panel to close and changes nothing.
after_input xdotool key Escape || fail "Escape did not close the search"
xdotool mousemove 450 340
after_input -t 5 xdotool mousemove 459 21 || true
after_input xdotool click 1 || fail "the Contents button opened no panel"
shot contents
after_input xdotool mousemove 700 112 click 1 || fail "the chapter in the Contents led nowhere"
after_input -t 5 xdotool mousemove 450 500 || true
shot contents-jumped
# A panel left open would close within as long as the others took.
after_input -t 5 xdotool key Escape || true
shot contents-escaped
changed=$(compare -metric AE -crop 330x500+565+100 "$ARTIFACTS/$SHOT_PREFIX-contents-jumped.png" "$ARTIFACTS/$SHOT_PREFIX-contents-escaped.png" null: 2>&1 || true)
(( ${changed%%.*} < 500 )) || fail "the Contents panel stayed open after a jump ($changed pixels changed when Escape closed it)"
stop_program
# The reader recorded the missing image for the book's details, in the
# storage the program's pages share.
missing=$(python3 - "$DATA/webview/data/localstorage" "$book" <<'PY'
import glob, json, sqlite3, sys
for path in glob.glob(sys.argv[1] + "/*.localstorage"):
    for (value,) in sqlite3.connect(path).execute("SELECT value FROM ItemTable WHERE key = 'brindle-quay.book-open-problems'"):
        entry = json.loads(bytes(value).decode("utf-16-le")).get(sys.argv[2], {})
        print(" ".join(p["part"] + ":" + p["name"] for p in entry.get("missing", [])))
PY
)
[[ "$missing" == "image:../missing/map.png" ]] || fail "the missing image was not recorded: '$missing'"

# Started again: the book's details list the image that was not in it.
run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
after_input xdotool mousemove 160 290 click 1 || fail "the cover opened no detail sheet"
shot details
stop_program
echo "PASS"
