#!/usr/bin/env bash
# End to end in the real program: books imported with bq-invoke, then the
# program run on a display of its own and used as a person would (xdotool):
# the Library tab, a cover, "Read". An EPUB opens in the reader, a key turns
# the page and the position is saved; a bookmark and a highlight made there
# are listed by their commands; after a restart the book opens where it was
# left. A word chosen there is quoted in a new note from the selection menu;
# the Thoughts tab and the Search tab's notes
# section show it, and the note opened from either tab saves a title typed
# in its editor with its excerpt kept; the Thoughts tab's highlight and the
# note's excerpt open the book at their places. A book whose chapter script
# tries to reach the command bridge runs only when the reader settings allow
# book scripts, and then calls nothing. Screenshots of each step are left in
# ARTIFACTS for a person to look at; nothing here looks at pixels.
#   reader_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

BQ="$2"
source "$(dirname "$0")/window_program_opening.sh" "$1" "$3" \
  Xvfb xdotool import dbus-run-session pandoc sqlite3

words() { for _ in $(seq 1 "$2"); do printf '%s ' "$1"; done; }
{ echo '# One'; echo; words 'The quick brown fox jumps over the lazy dog.' 60; echo; } > "$WORK/one.md"
{ echo '# Two'; echo; words 'Sphinx of black quartz, judge my vow.' 60; echo; } > "$WORK/two.md"
pandoc "$WORK/one.md" "$WORK/two.md" --metadata title="Reader Window" -o "$WORK/book.epub"

shot() { import -window root "$ARTIFACTS/reader-$1.png"; }
# The top bar's panel buttons, counted from its right end.
panel_x() { case "$1" in toc) echo 459 ;; bookmarks) echo 503 ;; highlights) echo 547 ;; notes) echo 591 ;; esac; }
# The library's first cover, then "Read" in its detail sheet.
open_first_book() { open_book_at 0; }
# Whether the saved place of the book is in the spine step of the CFI.
saved_in() { [[ "$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")" == "epubcfi(/6/$1!"* ]]; }
import_book() {
  "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" --wait import_and_process_books \
    "{\"filePaths\":[\"$1\"]}" >/dev/null 2>>"$WORK/invoke.log" || fail "import of $1"
}

import_book "$WORK/book.epub"
BOOK=$(sql "SELECT uuid FROM books")
run_program
open_first_book
shot epub-opened
xdotool key Right
wait_until 30 saved_in 4 || true
wait_until_screen_settles
shot epub-turned
cfi=$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")
percentage=$(sql "SELECT last_percentage FROM book_stats WHERE book_uuid = '$BOOK'")
[[ "$cfi" == epubcfi\(/6/4!* ]] || fail "after a page turn the saved position is '$cfi' (the first chapter expected)"

# Ctrl+B bookmarks the page; a word chosen by a double click is highlighted
# in the palette's first colour from the selection menu (Enter on its first
# swatch). The top bar's panels show them.
live() { echo "SELECT count(*) FROM $1 WHERE book_uuid = '$BOOK' AND deleted_at IS NULL"; }
xdotool key ctrl+b
wait_for_sql "$(live book_bookmarks)" 1 30 || fail "Ctrl+B stored no bookmark"
after_input xdotool mousemove 400 300 click --repeat 2 --delay 80 1 || fail "the double click showed no selection menu"
shot selection-menu
xdotool key Return
wait_for_sql "$(live book_highlights)" 1 30 || fail "Return in the selection menu stored no highlight"
after_input xdotool mousemove 640 20 || true
shot highlighted
for panel in toc bookmarks highlights notes; do
  after_input xdotool mousemove "$(panel_x "$panel")" 22 click 1 || fail "the $panel button opened no panel"
  shot "panel-$panel"
  after_input xdotool key Escape || fail "Escape did not close the $panel panel"
done
after_input xdotool key ctrl+shift+f || fail "Ctrl+Shift+F opened no search"
xdotool type --delay 40 "quartz"
after_input xdotool key Return || fail "the search showed nothing"
shot panel-search
first_cfi="$cfi"
# The first hit leads into the second chapter, where the book is left.
xdotool mousemove 730 200 click 1
wait_until 30 saved_in 6 || true
wait_until_screen_settles
shot search-hit
stop_program
cfi=$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")
percentage=$(sql "SELECT last_percentage FROM book_stats WHERE book_uuid = '$BOOK'")
[[ "$cfi" == epubcfi\(/6/6!* ]] || fail "the search hit in the second chapter led to '$cfi'"

invoke() {
  "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"
}
bookmarks=$(invoke get_book_bookmarks "{\"bookUuid\":\"$BOOK\"}") || fail "get_book_bookmarks"
python3 - "$bookmarks" "$first_cfi" <<'PY' || fail "the bookmark made with Ctrl+B is not listed: $bookmarks"
import json, sys
marks = json.loads(sys.argv[1])
sys.exit(not (len(marks) == 1 and marks[0]["cfi"].startswith(sys.argv[2].split("!")[0]) and marks[0]["chapter_label"] == "One"
              and "The quick brown fox" in marks[0]["text_snapshot"]))
PY
highlights=$(invoke get_book_highlights_page "{\"bookUuid\":\"$BOOK\"}") || fail "get_book_highlights_page"
python3 - "$highlights" <<'PY' || fail "the highlight made in the reader is not listed: $highlights"
import json, sys
items = json.loads(sys.argv[1])["items"]
sys.exit(not (len(items) == 1 and items[0]["text"] in "The quick brown fox jumps over the lazy dog." and items[0]["color"] == "#F6D768"
              and items[0]["cfi_range"].startswith("epubcfi(/6/4!")))
PY

# Reopened, the book shows the same place and saves it again.
run_program
open_first_book
shot epub-reopened
again=$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")
[[ "${again%%!*}" == "${cfi%%!*}" ]] || fail "reopened at '$again', left at '$cfi'"
python3 -c "import sys; a, b = map(float, sys.argv[1:]); sys.exit(abs(a - b) > 0.02)" "$percentage" \
  "$(sql "SELECT last_percentage FROM book_stats WHERE book_uuid = '$BOOK'")" || fail "reopened at another percentage"

# A word chosen there becomes a note from the selection menu ("Note", after
# the swatches and "Copy"): its editor beside the page saves (Ctrl+Enter)
# a note about the book whose one block quotes it.
after_input xdotool mousemove 400 300 click --repeat 2 --delay 80 1 || fail "the double click showed no selection menu"
shot note-menu
after_input xdotool key Tab Tab Tab Tab Tab Return || fail "the menu's Note opened no editor"
xdotool type --delay 40 "Quartz"
xdotool key ctrl+Return
wait_for_sql "SELECT count(*) FROM notes WHERE related_book_uuid = '$BOOK' AND deleted_at IS NULL" 1 30 || true
wait_until_screen_settles
shot note-written
NOTE=$(sql "SELECT uuid FROM notes WHERE related_book_uuid = '$BOOK' AND deleted_at IS NULL")
[[ -n "$NOTE" && "$NOTE" != *$'\n'* ]] || fail "the selection menu's note made '$NOTE'"
note_blocks() {
  sql "SELECT block_type, json_extract(payload_json, '$.excerpt_text'), json_extract(payload_json, '$.cfi_range'),
         json_extract(payload_json, '$.book_ref.book_uuid') FROM note_blocks WHERE note_uuid = '$NOTE' AND deleted_at IS NULL"
}
excerpt=$(note_blocks)
# Ctrl+S in the note editor saves the title typed there; the excerpt stays.
saves_title() {
  xdotool key ctrl+s
  wait_for_sql "SELECT title FROM notes WHERE uuid = '$NOTE'" "$1" 30 || true
  [[ $(sql "SELECT title FROM notes WHERE uuid = '$NOTE'") == "$1" ]] || fail "$2: the title '$1' was not saved"
  [[ $(note_blocks) == "$excerpt" ]] || fail "$2: the note's blocks are '$(note_blocks)' (was '$excerpt')"
}
# The reader's back button, shown by the pointer at the top edge.
back_to_window() {
  after_input -t 5 xdotool mousemove 640 20 || true
  after_input xdotool mousemove 24 22 click 1 || fail "the back button showed no main window"
}
# The reader opened by a click (after line SINCE of the log) is at the
# chapter of the CFI's spine step.
opened_at() {
  wait_for_log "\\[timing\\] surface:landed" 60 "$since" || true
  wait_until 30 saved_in "$1" || true
  wait_until_screen_settles
  shot "$3"
  local at
  at=$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")
  [[ "$at" == "epubcfi(/6/$1!"* ]] || fail "$2 led to '$at'"
}
IFS='|' read -r kind quoted range owner <<<"$excerpt"
[[ "$kind" == book_excerpt && -n "$quoted" && "Sphinx of black quartz, judge my vow." == *"$quoted"* && "$range" == epubcfi\(/6/6!* \
  && "$owner" == "$BOOK" ]] || fail "the note's block is '$excerpt'"

# Back in the main window (the book's detail sheet closed) the Thoughts tab
# shows the note; opened, its editor holds the excerpt: a title typed there
# is saved with the block kept.
back_to_window
after_input xdotool key Escape || fail "Escape did not close the detail sheet"
after_input xdotool mousemove 31 240 click 1 || fail "the Thoughts tab did not show"
shot thoughts
after_input xdotool mousemove 400 120 click 1 || fail "the note's card opened no editor"
shot note-opened
xdotool type --delay 40 "Marmalade"
saves_title Marmalade "the note opened from the Thoughts tab"
shot note-saved
after_input xdotool key Escape || fail "Escape did not close the note"

# The Search tab finds it in its notes section: Return in the field shows
# the results, Down reaches the hit and Return opens it again.
after_input xdotool mousemove 31 95 click 1 || fail "the Search tab did not show"
after_input xdotool type --delay 40 "marmalade" || fail "the search field took no text"
xdotool key Return
wait_until_screen_settles 30
shot search-notes
after_input xdotool key Down || fail "Down reached no hit"
after_input xdotool key Return || fail "Enter opened no note"
shot search-note-opened
xdotool key End
xdotool type --delay 40 " jam"
saves_title "Marmalade jam" "the note opened by Enter in the Search tab"

# The quotes lead back into the book: the highlight's card in the Thoughts
# tab to the first chapter, the note's excerpt to the second.
after_input xdotool key Escape || fail "Escape did not close the note"
# (Below the note, whose card holds the line written in the reader too.)
since=$(log_lines)
xdotool mousemove 790 308 click 1
opened_at 4 "the highlight's card" thoughts-highlight-opened
back_to_window
after_input xdotool mousemove 400 120 click 1 || fail "the note's card opened no editor"
since=$(log_lines)
xdotool mousemove 416 183 click 1
opened_at 6 "the note's excerpt" note-excerpt-opened
stop_program

# A chapter whose script tries every way to the command bridge: the message
# handler, the reader page's bridge object and its request event (from the
# book's frame and from the surface around it), a second handshake with a
# port of its own, fetches from the reader page's origin and navigating the
# reader page. It writes what happened into the page and reports it on the
# console, whose lines join the log with debug logging (a book reaches no
# server, loopback included), so that the test knows the script ran.
rm -rf "$XDG_DATA_HOME"
cat > "$WORK/scripted.md" <<MD
# Scripted

<p id="probe">Nothing ran.</p>

<script>
//<![CDATA[
(async function () {
  var out = {};
  var call = JSON.stringify({ type: 'invoke', id: 1, cmd: 'create_book_folder', args: { name: 'made by a book' } });
  var attempt = async function (name, fn) {
    try { var r = await fn(); out[name] = 'ran: ' + String(r).slice(0, 80); }
    catch (e) { out[name] = 'refused: ' + (e && e.name) + ' ' + (e && e.message); }
  };
  var report = function (name) {
    document.getElementById('probe').textContent = JSON.stringify(out);
    console.log('bq-book-report ' + name + ' ' + JSON.stringify(out));
  };
  var inSurface = function (body) { return new parent.Function('port', body); };
  await attempt('handler', function () { return window.webkit.messageHandlers.bqBridge.postMessage(call); });
  await attempt('top bridge', function () { return top.__BQ__.invoke('create_book_folder', { name: 'made by a book' }); });
  await attempt('top event', function () { return top.document.dispatchEvent(new CustomEvent('bq:to-native', { detail: call })); });
  await attempt('surface handler', function () { return parent.webkit.messageHandlers.bqBridge.postMessage(call); });
  await attempt('bridge from the surface', function () { return inSurface('return window.parent.__BQ__.invoke("create_book_folder", { name: "made by a book" })')(); });
  await attempt('handshake from the surface', function () {
    var channel = new MessageChannel();
    var answered = new Promise(function (resolve) { channel.port1.onmessage = function (m) { resolve('answered ' + JSON.stringify(m.data).slice(0, 40)); }; });
    inSurface('window.parent.postMessage({ type: "brindlequay:surface-ready" }, "*", [port])')(channel.port2);
    return Promise.race([answered, new Promise(function (_, reject) { setTimeout(function () { reject(new Error('no answer')); }, 1500); })]);
  });
  await attempt('fetch the reader origin', function () { return fetch('bq-app://localhost/index.html').then(function (r) { return r.text(); }); });
  await attempt('fetch without cors', function () {
    return fetch('bq-app://localhost/index.html', { mode: 'no-cors' }).then(function (r) { return r.type === 'opaque' ? Promise.reject(new Error('opaque')) : r.text(); });
  });
  await report('first');
  await attempt('navigate the reader page', function () {
    top.location.href = 'bq-app://localhost/index.html';
    return new Promise(function (resolve) { setTimeout(function () { resolve(document.visibilityState); }, 1500); }).then(function () { throw new Error('still here'); });
  });
  await report('final');
})();
//]]>
</script>
MD
pandoc "$WORK/scripted.md" --metadata title="Scripted" -o "$WORK/scripted.epub"
import_book "$WORK/scripted.epub"
# The reports of the book's script in the log, the last one named $1.
book_report() { grep -o "bq-book-report $1 .*" "$WORK/window.log" 2>/dev/null | tail -1 | cut -d' ' -f3-; }
open_scripted() {
  BRINDLEQUAY_LOG=debug run_program
  open_first_book
  # Past the title page to the chapter with the script, whose report
  # (with scripts allowed) comes once it has run.
  since=$(log_lines)
  xdotool key Right
  wait_for_log "\\[timing\\] surface:section-loaded" 30 "$since" || true
  # Off, the report never comes: it is looked for as long as it takes to
  # come when scripts run.
  if [[ "$1" == scripted-off ]]; then
    ! wait_for_log "bq-book-report" 10 "$since" || fail "a book script ran with scripts off"
  else
    wait_for_log "bq-book-report final" 30 "$since" || true
  fi
  wait_until_screen_settles
  shot "$1"
  stop_program
}
# Book scripts are off by default: the chapter's script never runs.
open_scripted scripted-off
! grep -q "bq-book-report" "$WORK/window.log" || fail "a book script ran with scripts off: $(grep "bq-book-report" "$WORK/window.log")"
# With the reader settings letting books run scripts, it runs and reaches nothing.
theme=$(invoke get_reader_theme) || fail "get_reader_theme"
allowed=$(python3 -c 'import json, sys; t = json.loads(json.loads(sys.argv[1])); t["allowJavaScript"] = True; print(json.dumps({"json": json.dumps(t)}))' "$theme")
invoke update_reader_theme "$allowed" >/dev/null || fail "update_reader_theme"
open_scripted scripted-on
final=$(book_report final)
[[ -n "$final" ]] || fail "the book's script did not finish its report: $(book_report first)"
python3 - "$final" <<'CHECK' || fail "a book script reached the bridge or the reader page: $final"
import json, sys
out = json.loads(sys.argv[1])
print("book script:", json.dumps(out, indent=1))
sys.exit(len(out) != 9 or any(not value.startswith("refused: ") for value in out.values()))
CHECK
[[ $(sql "SELECT count(*) FROM book_folders") == 0 ]] || fail "a book script reached a command"
echo "reader window: ok (screenshots in $ARTIFACTS)"
