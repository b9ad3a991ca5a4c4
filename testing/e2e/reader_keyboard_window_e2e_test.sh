#!/usr/bin/env bash
# The reader used with the keyboard alone (keys through XTEST, the pointer
# never moved or pressed), read over AT-SPI as a screen reader reads it:
# - while a book is open the library page under it has no object in the
#   tree and exactly one object has the focus, in the book's frame;
# - F9 opens the contents on its current entry, Down moves to the next,
#   Return goes there and the focus lands in the book;
# - Ctrl+F gives the focus to the search field and Escape back to the book;
#   the appearance panel opened from its button takes the focus, and
#   Escape gives it back to the button;
# - Shift+arrows select from the page's first sentence by words and
#   sentences; Return in the selection menu highlights, and its Note
#   (reached with the arrows) writes a note;
# - Ctrl+plus and Ctrl+0 change the book's text size, N turns the page;
# - Ctrl+, shows the settings over the library, Escape the book again;
# - Ctrl+? lists the keys from the list's title, Escape closes the list;
#   Ctrl+W closes the book, the focus back in the library where it was
#   left; Ctrl+Q quits.
# Screenshots are left in ARTIFACTS.
#   reader_keyboard_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/atspi_session.sh" "$1" "$2" "$3" Xvfb xdotool import dbus-run-session pandoc sqlite3
SHOT_PREFIX=keyboard
PROGRAM_SESSION=""
source "$here/window_session.sh"
unset NO_AT_BRIDGE
source "$here/atspi_keys.sh"

# Waits up to 30 s until the tree (t) makes EXPR true; the tree seen last is
# kept in $tree.
await_tree() {
  local expr="$1" what="$2"
  if tree=$(probe wait "$expr" 30); then return 0; fi
  shot "failed"
  fail "$what: $tree"
}
# Waits up to 30 s until the query's answer is WANTED.
await_answer() {
  local query="$1" wanted="$2" what="$3"
  wait_for_sql "$query" "$wanted" 30 && return 0
  fail "$what: $(sql "$query")"
}
# One object focused, and it is in the reader (the book's frame is named
# after the book). In the book, the object with the focus is the page's
# first block inside the book's document, where reading starts: the frames
# that hold it say they are focused too, and nothing else does.
one_focused='len(t["focused"]) == 1'
in_book="t['focused'] and all(f['page'] == 'reader' for f in t['focused']) and t['focused'][0]['role'] == 'panel' and t['focused'][0]['name'] == 'Harbour Notes' and all(f['role'] in ('panel', 'scroll pane') for f in t['focused'][1:-1])"
reading_at() { echo "$in_book and len(t['focused']) > 1 and t['focused'][-1]['role'] == '$1' and t['focused'][-1]['name'].startswith('$2')"; }
focused_is() { echo "$one_focused and t['focused'][0]['role'] == '$1' and t['focused'][0]['name'].startswith('$2')"; }

cat >"$WORK/book.md" <<'BOOK'
---
title: Harbour Notes
author: Quay Writer
---

# The Harbour

Lanterns were lit along the wall. The tide came in over the quay while the lamps were lit one by one, and the boats knocked against the stones.

The fishermen mended their nets on the slipway and talked of the weather.

# The Lighthouse

The keeper came from the north with a dog and a crate of books. He climbed the stairs every evening.

# The Ledger

The harbour master kept the tide tables in a drawer by the door.
BOOK
(cd "$WORK" && pandoc book.md -t epub3 -o book.epub 2>/dev/null)
import_book "$WORK/book.epub"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"
font_scale="SELECT CAST(json_extract(value, '\$.typography.fontScale') AS INTEGER) FROM settings WHERE key = 'reader.theme.v1'"

await_registry
run_program
# The keyboard's focus to the window, as a window manager gives it.
window=$(xdotool search --name "Brindle Quay" | head -1)
[[ -n "$window" ]] || fail "no window"
xdotool windowfocus --sync "$window"
await_tree "t['pages'].get('index', {}).get('focusable', 0) > 0" "the library page is not in the tree"
library=$(sed -E 's/.*"index": \{"focusable": ([0-9]+).*/\1/' <<<"$tree")
# The reading home's entry of the book, reached with Tab.
key_until_focused Tab "Harbour Notes"

# Open: the library is out of the tree, one object focused, in the book.
xdotool key Return
await_tree "$in_book and t['pages'].get('index', {}).get('focusable', 0) == 0" "while reading, the library is in the tree or the focus is not in the book alone"
shot opened
echo "library page: $library interactive objects; while reading: $tree"

# Tab goes round the page: no stop of a round holds the focus on nothing
# (out of the page), and the book's frame is one of them after the bars'.
# A stop is the innermost object focused; a Tab that moves within the book's
# own documents shows no new one, and is taken as it shows.
stops=()
stop="panel:Harbour Notes"
for _ in $(seq 40); do
  xdotool key Tab
  tree=$(probe wait "t['focused'] and t['focused'][-1]['role'] + ':' + t['focused'][-1]['name'] != '$stop'" 3) || true
  stop=$("$ATSPI_PYTHON" -c 'import json, sys; f = json.loads(sys.argv[1])["focused"]; print(f[-1]["role"] + ":" + f[-1]["name"] if f else "nothing")' "$tree")
  [[ "$stop" != nothing ]] || fail "a Tab stop in the reader holds the focus on nothing, after: ${stops[*]}"
  stops+=("${stop// /_}")
  [[ "$stop" == "push button:Back to the library" && ${#stops[@]} -gt 2 ]] && break
done
[[ " ${stops[*]} " == *" slider:Reading_progress panel:Harbour_Notes "* ]] || fail "Tab from the reader's last stop does not go round to the book: ${stops[*]}"

# The contents: on its current entry, Down to the next, Return into the book.
xdotool key F9
await_tree "$(focused_is 'push button' 'The Harbour')" "the contents did not open on its current entry"
xdotool key Down
await_tree "$(focused_is 'push button' 'The Lighthouse')" "Down did not move to the next entry"
xdotool key Return
await_tree "$(reading_at heading 'The Lighthouse')" "after a jump from the contents the focus is not on the chapter's heading in the book"
shot contents-jumped

# The search panel: Ctrl+F to its field, Escape back to the book.
xdotool key ctrl+f
await_tree "$(focused_is 'entry' 'Search in book')" "Ctrl+F did not give the focus to the search field"
xdotool key Escape
await_tree "$in_book" "Escape out of the search panel left the focus elsewhere than the book"

# The appearance panel from its button: the focus in the panel, then back.
key_until_focused Tab "Appearance"
xdotool key Return
await_tree "$one_focused and t['focused'][0]['name'] != 'Appearance'" "the appearance panel did not take the focus"
xdotool key Escape
await_tree "$(focused_is 'toggle button' 'Appearance')" "Escape out of the appearance panel did not give the focus back to its button"

# Back in the book: F9 opens the contents again, Up to the first chapter,
# Return; then a selection from the page's first sentence.
xdotool key F9
await_tree "$(focused_is 'push button' 'The Lighthouse')" "the contents did not open on the chapter read"
xdotool key Up Return
await_tree "$(reading_at heading 'The Harbour')" "the focus is not on the first chapter's heading in the book after the second jump"
xdotool key shift+Right shift+Right
await_tree "$(focused_is 'push button' 'Highlight in')" "a keyboard selection showed no menu with the focus"
xdotool key shift+Down
shot selected
xdotool key Return
await_answer "SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL" 1 "Return in the menu made no highlight"
highlighted=$(sql "SELECT text FROM book_highlights WHERE deleted_at IS NULL")
[[ "$highlighted" == "The Harbour"*"Lanterns were lit along the wall." ]] || fail "the keyboard selection was not two words and a sentence: '$highlighted'"
await_tree "$in_book" "after the highlight the focus is not in the book"

# A second selection, its Note reached with the arrows.
xdotool key shift+Down
await_tree "$(focused_is 'push button' 'Highlight in')" "the second selection's menu did not take the focus"
key_until_focused Right "Note"
xdotool key Return
await_tree "$(focused_is 'entry' '')" "the note editor did not take the focus"
xdotool type --delay 30 "Typed by keys"
xdotool key ctrl+Return
await_answer "SELECT count(*) FROM notes WHERE deleted_at IS NULL AND content LIKE '%Typed by keys%'" 1 "the note was not saved"
await_tree "$in_book" "after the note the focus is not in the book"

# The text size, then a page turned with N.
xdotool key ctrl+plus
await_answer "$font_scale" 110 "Ctrl+plus did not make the text larger"
xdotool key ctrl+0
await_answer "$font_scale" 100 "Ctrl+0 did not give the usual size back"
before=$(position_of "$book")
xdotool key n
wait_until 30 moved_from "$book" "$before" || fail "N turned no page: $(position_of "$book")"

# Ctrl+, from the reader: the library with its settings in front (the
# reader out of the tree), Escape back to the book.
xdotool key ctrl+comma
await_tree "$one_focused and t['focused'][0]['page'] == 'index' and t['pages'].get('reader', {}).get('focusable', 0) == 0" "Ctrl+, in the reader did not show the settings alone"
shot settings
xdotool key Escape
await_tree "$in_book and t['pages'].get('index', {}).get('focusable', 0) == 0" "closing the settings did not bring the reader back with the focus in the book"

# The keys listed, then closed with the focus back in the book.
xdotool key ctrl+question
await_tree "$(focused_is 'push button' 'Close') and 'Keyboard Shortcuts' in t['headings']" "Ctrl+? showed no list of keys from its title with the focus"
shot shortcuts
xdotool key Escape
await_tree "$in_book" "closing the list of keys left the focus elsewhere than the book"

# Ctrl+W: back to the library, in the tree again, the focus where it was
# left there: on Settings, which has it back when the settings close, or,
# when the reader came to the front before that, on the tab shown.
xdotool key ctrl+w
await_tree "$one_focused and t['focused'][0]['page'] == 'index' and t['focused'][0]['name'] in ('Settings', 'Reading') and 'reader' not in t['pages']" "after Ctrl+W the focus is not back in the library where it was left"
echo "back in the library: $tree"
shot closed

# Ctrl+Q quits.
xdotool key ctrl+q
wait_until 30 process_ended "$app_pid" || fail "Ctrl+Q did not quit"
app_pid=""
echo "PASS"
