#!/usr/bin/env bash
# Small books whose pictures would run the reader's web process out of
# memory (make_hostile_media_books.py: an animated PNG of 8,192 x 8,192
# pixels and 50,000 frames, an animated WebP of 20,000 frames of 8,192 x
# 8,192, an animated GIF of 8,192 x 8,192 and 50,000 frames), each opened
# in the real program's window: its first chapter shows its first page
# with the box above the picture, where the web process grew past its
# bound and the reader showed a notice in place of the chapter; the
# picture is left out (its text stands), the web process stays under 1 GB
# and a key turns the page. Screenshots are left in ARTIFACTS.
# HOSTILE_BOOKS, when set, names the books of those to open.
#   reader_hostile_media_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" hostile-media "$1" "$2" "$3"
source "$here/hostile_pages.sh"

books=${HOSTILE_BOOKS:-apng-frames.epub webp-frames.epub gif-frames.epub}
python3 "$here/make_hostile_media_books.py" "$WORK/books" ${books//.epub/} || fail "the books could not be made"
for name in $books; do
  opens_and_turns "$name"
  peak=$(web_peak_mb)
  echo "$name: web process peak $peak MB"
  ((peak < 1024)) || fail "$name's web process grew to $peak MB"
  stop_program
done
echo "PASS: books of pictures too costly to play show their first page and turn it at once"
