#!/usr/bin/env bash
# A hostile book's narration costs the main process what the book holds, in
# the real program's window, with the books of
# make_narration_bounds_books.py, each opened from the command line with
# its scripts off and no consent asked: 20,000 epub:type tokens over 10,000
# phrases, 40 spine items naming one SMIL of 100,000 phrases, an 8 MB book
# with its narration near the book's limits, and one past them.
# For each one, once the main process has read its narration (it has
# stopped working for a while):
# - the program is alive, and its book's first page is shown (green);
# - the main process's peak resident size is under 300 MB above its size
#   with no book open (the library shown);
# - the one past the limits is refused: the reader page is told so (its
#   console line, beside which it shows its notice), and the book reads on;
#   the others are not.
# Each book's peak is printed. Screenshots are left in ARTIFACTS.
#   narration_bounds_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" narration-bounds "$1" "$2" "$3" pgrep
green() { python3 "$here/page_ink.py" colour "$ARTIFACTS/$SHOT_PREFIX-$1.png" 0 0 1280 800 00c000 | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
kBoundMb=300

python3 "$here/make_narration_bounds_books.py" "$WORK/books" >/dev/null || fail "the books could not be made"
invoke get_reader_theme >/dev/null || fail "the data could not be made"

# The main process: the program in the session the test started it in.
main_pid() { pgrep -s "$app_pid" -x brindlequay | head -1; }
# FIELD (VmRSS, VmHWM) of the main process's status, in MB.
memory_mb() { awk -v field="$1:" '$1 == field { print int($2 / 1024) }' "/proc/$(main_pid)/status"; }
# The main process's processor time so far, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$(main_pid)/stat"; }
# Until the main process has used under a tenth of a second of processor
# time for two seconds together (up to 120 s): the narration read and sent.
wait_until_idle() {
  local before now quiet=0 until=$((SECONDS + 120))
  before=$(ticks)
  while ((SECONDS < until)); do
    sleep 0.5
    kill -0 "$(main_pid)" 2>/dev/null || return 1
    now=$(ticks)
    if ((now - before < 3)); then quiet=$((quiet + 1)); else quiet=0; fi
    before=$now
    ((quiet >= 4)) && return 0
  done
  return 1
}

run_program
[[ -n "$(main_pid)" ]] || fail "the program did not start"
wait_until_idle || fail "the program with no book open never came to rest"
idle_mb=$(memory_mb VmRSS)
echo "no book open: $idle_mb MB"
stop_program

failures=()
for name in tokens shared large over; do
  since=$(log_lines)
  run_program "$WORK/books/$name.epub"
  [[ -n "$(main_pid)" ]] || fail "$name: the program ended while it opened the book"
  wait_until_idle || failures+=("$name: the main process ended or never came to rest")
  shot "$name"
  if [[ -z "$(main_pid)" ]]; then
    failures+=("$name: the program ended")
    app_pid=""
    continue
  fi
  peak=$(memory_mb VmHWM)
  echo "$name.epub ($(($(stat -c %s "$WORK/books/$name.epub") / 1024)) KB): peak $peak MB, $((peak - idle_mb)) MB above no book"
  ((peak - idle_mb < kBoundMb)) || failures+=("$name: the main process peaked at $peak MB, $((peak - idle_mb)) MB above no book")
  (($(green "$name") > 20000)) || failures+=("$name: the book's page was not shown")
  [[ "$name" == over ]] && wait_for_log "narration: the narration has more than" 60 "$since" || true
  refused=no
  log_has "narration: the narration has more than" "$since" && refused=yes
  [[ "$name" == over ]] && [[ "$refused" != yes ]] && failures+=("over: the narration past the limits was not refused")
  [[ "$name" != over ]] && [[ "$refused" == yes ]] && failures+=("$name: the narration within the limits was refused")
  stop_program
done
((${#failures[@]} == 0)) || fail "$(printf '%s; ' "${failures[@]}")"
echo "PASS: each hostile narration kept the main process alive and under $kBoundMb MB above its size with no book, and the book read"
