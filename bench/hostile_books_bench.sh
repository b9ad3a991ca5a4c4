#!/usr/bin/env bash
# Small books whose styles may hold the reader, in the real program's window:
# those of the hostile-styles window test (testing/e2e/make_hostile_style_books.py)
# and those of bench/make_style_cost_books.py (far shadows, a thousand
# gradients, negative spacing). Each is opened from the command line in a
# program started afresh; prints, per book, the time from the program's
# start until its first page landed, from a key until the page turned (or
# "held" past 30 s), the web process's peak resident memory, and whether
# the reader's guard stopped the page. BQ_BENCH_LOAD=N runs `stress-ng --cpu
# N` beside it, for a loaded machine; pin both with taskset to measure on
# given cores. Run by hand; not part of ctest.
#   bench/hostile_books_bench.sh BUILD_DIR [BOOK_NAME...]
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
if [[ -n "${BQ_BENCH_LOAD:-}" ]]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is missing (BQ_BENCH_LOAD)" >&2; exit 2; }
  stress-ng --cpu "$BQ_BENCH_LOAD" --timeout 3600 >/dev/null 2>&1 &
  stress_pid=$!
  trap 'kill "$stress_pid" 2>/dev/null; cleanup' EXIT
fi

stopped() { grep -q "while it showed a book" "$WORK/window.log" && echo stopped || echo -; }

if (($# == 0)); then
  set -- $(cd "$WORK/books" && ls)
fi
printf '%-24s %10s %10s %8s %s\n' book landed_ms key_ms peak_mb guard
for name in "$@"; do
  : >"$WORK/window.log"
  started=$(date +%s%3N)
  run_program "$WORK/books/$name"
  landed=$(($(date +%s%3N) - started))
  since=$(log_lines)
  pressed=$(date +%s%3N)
  xdotool key Right
  key=held
  wait_for_log "\[timing\] reader:turned" 30 "$since" && key=$(($(date +%s%3N) - pressed))
  wait_until_screen_settles 10 || true
  printf '%-24s %10s %10s %8s %s\n' "$name" "$landed" "$key" "$(web_peak_mb)" "$(stopped)"
  stop_program
done
