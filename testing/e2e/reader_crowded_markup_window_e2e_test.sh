#!/usr/bin/env bash
# Small books that would hold the web view's page for minutes, in the real
# program's window with the book's scripts off, each opened from the command
# line in a program of its own (make_crowded_books.py): chapters whose
# elements hide in an entity, are styled into one word (blocks laid out
# inline or floated out of it, Chinese letters kept from breaking) or hold
# 200,000 attributes, the Kindle chapters of one word of 131,072 elements or
# of a million paragraphs, and a package and a navigation document of
# 200,000 attributes. A crowded chapter shows the short page that reports
# it as soon as the turns reach it, a Ctrl+B pressed with that turn is
# stored within seconds, the chapter after it reads as usual, and the web
# process stays small; the book of the crowded package is refused with the
# reason, at once; the book of the crowded navigation document opens, and
# Ctrl+B on its first page is stored within seconds. The figures of each
# (time to the crowded page, to the bookmark, the web process's peak) are
# printed; screenshots are left in ARTIFACTS.
#   reader_crowded_markup_window_e2e_test.sh PROGRAM BQ_INVOKE BQ_TEST_BOOKS ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
TEST_BOOKS="$3"
ARTIFACTS="$4"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 pgrep; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
here="$(dirname "$0")"
WORK="$(mktemp -d)"
SHOT_PREFIX=crowded-markup
source "$here/window_session.sh"
source "$here/part_turns.sh"

python3 "$here/make_crowded_books.py" "$WORK/books" 1000000 "$TEST_BOOKS" || fail "the books could not be made"

# A key the reader must answer within this many seconds, and the most the
# web process may take while it shows a crowded chapter, in MB (a book of
# good chapters takes about 200 MB; the crowded chapters took 350 MB to
# 2 GB).
kAnswerSeconds=3
kWebProcessBoundMb=700

now_ms() { date +%s%3N; }
# Ctrl+B on BOOK; prints the milliseconds until its bookmark was stored,
# nothing when it was not within 30 s.
timed_bookmark() {
  local before start
  before=$(bookmarks_of "$1")
  start=$(now_ms)
  xdotool key ctrl+b
  grew() { (($(bookmarks_of "$1") > before)); }
  wait_until 30 grew "$1" && echo $(($(now_ms) - start))
}

failures=()
figures=()
for file in crowded-entity.epub crowded-inline.epub crowded-keepall.epub crowded-float.epub crowded-attributes.epub \
  crowded-kindle-word.mobi crowded-kindle-word.azw3 crowded-kindle-empty.mobi; do
  name=${file#crowded-}
  name=${name/./-}
  run_program "$WORK/books/$file"
  book=$(reading)
  [[ -n "$book" ]] || { shot "$name-not-opened"; fail "$name: the book did not open"; }
  xdotool mousemove 450 340
  wait_until_screen_settles
  shot "$name-opened"
  (($(page_lines "$name-opened") >= 6)) || fail "$name: the first chapter shows no paragraphs"
  # The turns, each with Ctrl+B right behind it, until one reaches the
  # crowded chapter (the reader may load it ahead, on an earlier turn): the
  # slowest Ctrl+B, and the time of that turn.
  place=$(position_of "$book")
  slowest=0
  for _ in $(seq 1 16); do
    start=$(now_ms)
    xdotool key Right
    answered=$(timed_bookmark "$book" || true)
    answered=${answered:-999999}
    ((answered > slowest)) && slowest=$answered
    wait_until 30 moved_from "$book" "$place" || true
    shown=$(($(now_ms) - start))
    place=$(position_of "$book")
    [[ "$place" == *"/6/4"* ]] && break
  done
  if [[ "$place" != *"/6/4"* ]]; then
    shot "$name-lost"
    failures+=("$name: the turns did not reach the crowded chapter ('$place')")
    stop_program
    continue
  fi
  wait_until_screen_settles
  shot "$name-crowded"
  lines=$(page_lines "$name-crowded")
  ((lines >= 1 && lines <= 6)) || failures+=("$name: the crowded chapter shows $lines lines, not the short page that reports it")
  ((slowest <= kAnswerSeconds * 1000)) || failures+=("$name: Ctrl+B with a turn was stored after $slowest ms")
  if reaches "$book" 6; then
    wait_until_screen_settles
    shot "$name-after"
    (($(page_lines "$name-after") >= 6)) || failures+=("$name: the chapter after the crowded one shows no paragraphs")
  else
    shot "$name-lost-after"
    failures+=("$name: the turns did not reach the chapter after the crowded one")
  fi
  peak=$(web_peak_mb)
  ((peak <= kWebProcessBoundMb)) || failures+=("$name: the web process peaked at $peak MB")
  figures+=("$name ($(($(stat -c %s "$WORK/books/$file") / 1024)) KB): the turn into the crowded chapter ${shown} ms, Ctrl+B stored after $slowest ms at the slowest, web process peak $peak MB")
  stop_program
done

# The crowded package: refused, with its reason, at once.
since=$(log_lines)
start=$(now_ms)
run_program "$WORK/books/crowded-package.epub"
wait_for_log "reader open failed" 30 "$since" || true
refused=$(($(now_ms) - start))
wait_until_screen_settles
shot package-refused
log_has "reader open failed.*attributes" "$since" || failures+=("package: the book's opening did not fail with the reason")
figures+=("package: refused $refused ms after the program started, web process peak $(web_peak_mb) MB")
stop_program

# The crowded navigation document: the book opens, and answers.
start=$(now_ms)
run_program "$WORK/books/crowded-nav.epub"
book=$(reading)
opened=$(($(now_ms) - start))
[[ -n "$book" ]] || { shot nav-not-opened; fail "nav: the book did not open"; }
xdotool mousemove 450 340
wait_until_screen_settles
shot nav-opened
(($(page_lines nav-opened) >= 6)) || failures+=("nav: the first chapter shows no paragraphs")
answered=$(timed_bookmark "$book" || true)
[[ -n "$answered" ]] && ((answered <= kAnswerSeconds * 1000)) || failures+=("nav: Ctrl+B was stored after ${answered:-more than 30,000} ms")
figures+=("nav: opened $opened ms after the program started, Ctrl+B stored after ${answered:-?} ms, web process peak $(web_peak_mb) MB")
stop_program

printf '%s\n' "${figures[@]}"
((${#failures[@]} == 0)) || fail "$(printf '%s; ' "${failures[@]}")"
echo "PASS: crowded markup of every format reports it at once, and the reader answers throughout"
