#!/usr/bin/env bash
# A book's note opened from the keyboard, read over AT-SPI as a screen
# reader reads it: Tab reaches the note's reference in the book, Return
# opens the note, which takes the focus (its frame, in the note's dialog,
# holds it) and is named, so that a screen reader says what opened;
# Escape closes it and gives the focus back to the reference. (The note
# showed with the focus left on the reference, so a screen reader read
# nothing of it; then it was a dialog without a name.) Screenshots are
# left in ARTIFACTS.
#   reader_note_keyboard_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/atspi_session.sh" "$1" "$2" "$3" Xvfb xdotool import dbus-run-session pandoc sqlite3
SHOT_PREFIX=note-keys
PROGRAM_SESSION=""
source "$here/window_session.sh"
unset NO_AT_BRIDGE
source "$here/atspi_keys.sh"
await_tree() {
  if tree=$(probe wait "$1" 30); then return 0; fi
  shot failed
  fail "$2: $tree"
}

cat >"$WORK/book.md" <<'BOOK'
---
title: Harbour Note
author: Quay Writer
---

# The Quay

The tide came in over the quay while the lamps were lit.[^tide]

[^tide]: The spring tide of the year.
BOOK
(cd "$WORK" && pandoc book.md -t epub3 -o book.epub 2>/dev/null)
declare -A ENTRY_OF
import_entries "$WORK" "note book.epub"

await_registry
run_program
book_at 0 note >/dev/null
# The chapter from the contents, the focus in the book.
xdotool key F9
await_tree "any(f['name'] == 'The Quay' for f in t['focused'])" "the contents did not open on the chapter"
xdotool key Return
# The focus in the book is told with the frames that hold it: Tab until
# the note's reference is among the focused objects.
on_reference="any(f['role'] == 'link' and f['name'] == '1' and not f['dialog'] for f in t['focused'])"
for _ in $(seq 20); do
  xdotool key Tab
  probe wait "$on_reference" 3 >/dev/null && break
done
await_tree "$on_reference" "Tab reached no reference of the note"
xdotool key Return
await_tree "any(f['dialog'] for f in t['focused']) and not any(f['role'] == 'link' and not f['dialog'] for f in t['focused'])" \
  "the note opened from the keyboard did not take the focus"
await_tree "any(f['dialog_name'] == 'Note' for f in t['focused'])" "the note's dialog has no name"
shot opened
xdotool key Escape
await_tree "$on_reference" \
  "closing the note did not give the focus back to its reference"
shot closed
stop_program
echo "reader note keyboard: ok"
