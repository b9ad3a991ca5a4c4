#!/usr/bin/env bash
# A picture that copies its own parts (SVG <use> elements drawing copies of
# copies: a billion elements from a few hundred bytes), in a book's page
# and as a picture file, in the real program's window, with the books of
# make_copied_picture_books.py. The page shows its paragraphs without the
# copies, the reader's web processes stay small (built, the copies take
# gigabytes a second and hold the page's thread), the bars answer under the
# pointer and Ctrl+W closes the book. Screenshots are left in ARTIFACTS.
#   reader_copied_picture_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" copied-picture "$@"

python3 "$here/make_copied_picture_books.py" "$WORK/books" || fail "the books could not be made"
# By title: Copied Inline, Copied Picture.
names=(inline picture)
for name in "${names[@]}"; do import_book "$WORK/books/copied-$name.epub"; done
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"
source "$here/part_turns.sh"

# The largest resident size, in MB, of the program's web processes.
largest_web_process_mb() {
  ps -o rss=,comm= -g "$app_pid" 2>/dev/null |
    awk '$2 ~ /^WebKitWebProc/ { if ($1 > most) most = $1 } END { print int(most / 1024) }'
}
# A bound far above what a page of text takes, and far below what the
# copies would take: past it a watcher beside the test kills the program at
# once, so that a build that draws them fails the test before it fills the
# machine (it grows by gigabytes a second).
bound_mb=800
watch_memory() {
  local mb
  while kill -0 "$app_pid" 2>/dev/null; do
    mb=$(largest_web_process_mb)
    if ((mb > bound_mb)); then
      echo "$mb" >"$WORK/too-large"
      kill -KILL -- "-$app_pid" 2>/dev/null || true
      return
    fi
    sleep 0.2
  done
}
small_enough() {
  [[ ! -f "$WORK/too-large" ]] || fail "a web process of the reader grew past $(cat "$WORK/too-large") MB"
}
watched_settle() {
  wait_until_screen_settles || true
  small_enough
}

run_program
watch_memory &
for at in 0 1; do
  name=${names[$at]}
  since=$(log_lines)
  open_book_at "$at"
  small_enough
  book=$(reading)
  [[ -n "$book" ]] || { shot "$name-not-opened"; fail "the book at grid position $at did not open"; }
  xdotool mousemove 450 340
  watched_settle
  shot "$name-opened"
  (($(page_lines "$name-opened") >= 6)) || fail "$name: the page shows no paragraphs"
  log_has "copies of their own parts left out" "$since" || fail "$name: the log does not say the copies were left out"
  after_input -t 10 xdotool mousemove 450 22 || { shot "$name-no-bars"; fail "$name: the bars did not show under the pointer"; }
  small_enough
  after_input -t 10 xdotool key ctrl+w || fail "$name: Ctrl+W did not close the book"
  closed() { [[ -z "$(window_book)" ]]; }
  wait_until 20 closed || { shot "$name-not-closed"; fail "$name: the window is still named after the book"; }
  after_input -t 5 xdotool key Escape || true
done
small_enough
stop_program
echo "PASS: pictures that copy their own parts past the bound are shown without the copies, and the reader answers"
