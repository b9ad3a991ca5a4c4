#!/usr/bin/env bash
# Small books whose styles, markup, pictures or fonts may hold the reader, in
# the real program's window: those of the hostile-styles window test
# (testing/e2e/make_hostile_style_books.py), of bench/make_style_cost_books.py
# (far shadows, a thousand gradients, negative spacing) and of
# testing/e2e/make_hostile_media_books.py (100,000 <details>, animated pictures of
# huge frame counts, absurd fonts). Each is opened from the command line in a
# program started afresh; prints, per book, the time from the program's
# start until its first page landed, from a key until the page turned (or
# "held" past 30 s), the peak resident memory of the web process and of the
# program's own process, and whether the reader's guard stopped the page. BQ_BENCH_LOAD=N runs `stress-ng --cpu
# N` beside it, for a loaded machine; pin both with taskset to measure on
# given cores. KEEP=1 keeps the work folder, with a screenshot of each
# book's first page in shots/. Run by hand; not part of ctest.
#   bench/hostile_books_bench.sh BUILD_DIR [BOOK_NAME_OR_PATH...]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [BOOK_NAME...]}
shift
PROGRAM="$build/app/brindlequay"
BQ="$build/tools/bq-invoke"
for tool in Xvfb xdotool import dbus-run-session python3 pgrep; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
here="$(dirname "${BASH_SOURCE[0]}")"
WORK="$(mktemp -d)"
ARTIFACTS="$WORK/shots"
SHOT_PREFIX=hostile
source "$here/../testing/e2e/window_session.sh"

python3 "$here/../testing/e2e/make_hostile_style_books.py" "$WORK/books" "$build/testing/e2e/bq-test-books"
python3 "$here/make_style_cost_books.py" "$WORK/books"
python3 "$here/../testing/e2e/make_hostile_media_books.py" "$WORK/books"
if [[ -n "${BQ_BENCH_LOAD:-}" ]]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is missing (BQ_BENCH_LOAD)" >&2; exit 2; }
  stress-ng --cpu "$BQ_BENCH_LOAD" --timeout 3600 >/dev/null 2>&1 &
  stress_pid=$!
  trap 'kill "$stress_pid" 2>/dev/null; cleanup' EXIT
fi

stopped() { grep -q "while it showed a book" "$WORK/window.log" && echo stopped || echo -; }
program_peak_mb() { awk '$1 == "VmHWM:" { print int($2 / 1024) }' "/proc/$(pgrep -s "$app_pid" -x brindlequay | head -1)/status" 2>/dev/null || echo 0; }

if (($# == 0)); then
  set -- $(cd "$WORK/books" && ls)
fi
printf '%-24s %10s %10s %8s %8s %s\n' book landed_ms key_ms web_mb main_mb guard
for name in "$@"; do
  : >"$WORK/window.log"
  started=$(date +%s%3N)
  book="$WORK/books/$name"
  [[ -f "$name" ]] && book="$name"
  run_program "$book"
  landed=$(($(date +%s%3N) - started))
  shot "$(basename "$name")"
  since=$(log_lines)
  pressed=$(date +%s%3N)
  xdotool key Right
  key=held
  wait_for_log "\[timing\] reader:turned" 30 "$since" && key=$(($(date +%s%3N) - pressed))
  wait_until_screen_settles 10 || true
  printf '%-24s %10s %10s %8s %8s %s\n' "$(basename "$name")" "$landed" "$key" "$(web_peak_mb)" "$(program_peak_mb)" "$(stopped)"
  stop_program
done
