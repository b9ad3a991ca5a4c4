#!/usr/bin/env bash
# The reader in the real program: a 5 MB EPUB (60 chapters of text and a few
# photographs, made by pandoc) and a 300-page PDF with text (bq-test-books)
# are imported into a fresh library; the program then opens them in turn
# from its main page and turns pages (bq-reader-bench). Prints the time from
# the open command to the first painted page (the first round apart, cold;
# then warm), the time from a page turn to the new page painted, and the
# frame intervals while turning, in milliseconds, and how many frames began
# from a turn to the one that painted its page (1: the first frame after
# the turn); "turn" is a key sent to the reader page, "turn_in_book" a real
# key pressed with the focus in the book. "first_turn" is the first page
# turn of an opening, asked for a second after its first page has been
# painted (the first round apart, cold). The EPUB opens at its title page,
# so that turn goes into the first chapter; a turn into another section
# counts as painted at the first frame after it that paints a relocation,
# which before the section's first page can be a frame with nothing new in
# it (the figures from outside below see the new page itself).
#
# Then the first page turn seen from outside, beside Foliate's (`foliate
# BOOK.epub`, run as a black box): each program opens the EPUB from the
# command line on a display of its own (a fresh data home each time, both
# pinned to the same cores, in turns), bench/page_turn_probe.c waits for the
# first page to show exactly as a calibration run saw it, presses Right
# after DELAY ms (0: at once, 1000: a second later) and polls the screen until
# a new page shows; then three more turns. Prints the medians of the first
# turn and of the later ones, in ms, for both programs. Run by hand; not
# part of ctest.
#
#   bench/reader_open_bench.sh BUILD_DIR [PEER_ROUNDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [PEER_ROUNDS]}
peer_rounds=${2:-3}
source "$(dirname "${BASH_SOURCE[0]}")/web_view_bench_env.sh"
bench_scratch pandoc convert python3 sqlite3
python3 "$(dirname "${BASH_SOURCE[0]}")/make_large_epub.py" "$dir/in"
"$build/testing/e2e/bq-test-books" pdf "$dir/in/long.pdf" "Long Printed Harbour" 300
echo "EPUB $(stat -c %s "$dir/in/large.epub") bytes, PDF $(stat -c %s "$dir/in/long.pdf") bytes"

data="$dir/app"
"$build/tools/bq-invoke" --data-dir "$data" --cache-dir "$dir/cache" --wait import_and_process_books \
  "{\"filePaths\":[\"$dir/in/large.epub\",\"$dir/in/long.pdf\"]}" >/dev/null 2>"$dir/import.log"
epub=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE path LIKE '%.epub'")
pdf=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE path LIKE '%.pdf'")

run() {
  "$build/bench/bq-reader-bench" --data-dir "$data" --cache-dir "$dir/cache" --config-dir "$dir/config" \
    --shots "$dir/shots" --book "epub_5mb=$epub" --book "pdf_300_pages=$pdf" "$@" >"$dir/log" 2>&1
}
status=0
run || status=$?
line=$(grep -E '^\[bench\] \{' "$dir/log" | tail -1 || true)
if [[ $status -ne 0 || -z "$line" ]]; then
  cat "$dir/log" >&2
  exit 1
fi
python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1]), indent=1))' "${line#\[bench\] }"

# The first page turn from outside, ours and Foliate's.
command -v foliate >/dev/null || { echo "foliate is missing: no first turns from outside" >&2; exit 0; }
here=$(dirname "${BASH_SOURCE[0]}")
cc -O2 -o "$dir/probe" "$here/page_turn_probe.c" -lX11 -lXtst -lXext
# The page area of both windows (ours 900x680, Foliate's 970x695 at 0,0).
region=(60 60 780 560)
# Runs `which` (ours or foliate) on the EPUB on a display of its own and
# the probe with the options OPTS on the region, then ARGS.
#   probe_run WHICH OPTS ARGS...
probe_run() {
  local which=$1 opts=$2 display n xvfb home program status=0
  shift 2
  for n in $(seq 300 340); do
    [[ -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    kill -0 "$xvfb" 2>/dev/null && { display=":$n"; break; }
  done
  [[ -n ${display:-} ]] || { echo "no free display" >&2; exit 1; }
  home=$(mktemp -d "$dir/home.XXXX")
  program=$build/app/brindlequay
  [[ $which == foliate ]] && program=foliate
  # A session of its own, so that the program and the services its bus
  # started (portals, keyring) all end with it.
  DISPLAY=$display HOME=$home XDG_DATA_HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    setsid dbus-run-session -- taskset -c 0-4 "$program" "$dir/in/large.epub" >"$home/log" 2>&1 &
  local app=$!
  # shellcheck disable=SC2086 # the options are words
  DISPLAY=$display taskset -c 5 "$dir/probe" $opts "${region[@]}" "$@" || status=$?
  kill -TERM -- "-$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  sleep 1
  kill -KILL -- "-$app" 2>/dev/null || true
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  grep -q " $home/" /proc/mounts && fusermount3 -u "$home/cache/doc" 2>/dev/null
  [[ $status -ne 0 ]] && tail -5 "$home/log" >&2
  return $status
}
declare -A digest
for which in ours foliate; do
  digest[$which]=$(probe_run "$which" --digest 0 Right 2000)
done
: >"$dir/turns"
for round in $(seq 1 "$peer_rounds"); do
  order=(ours foliate)
  ((round % 2 == 0)) && order=(foliate ours)
  for delay in 0 1000; do
    for which in "${order[@]}"; do
      probe_run "$which" "--after ${digest[$which]} $delay" 4 Right 300 |
        sed "s/^/$which $delay /" >>"$dir/turns" || echo "$which: a turn showed nothing new" >&2
    done
  done
done
python3 - "$dir/turns" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print('first page turn from outside, ms (median [min-max]); delay = ms after the first page showed')
for delay in ('0', '1000'):
    for which in ('ours', 'foliate'):
        first = [float(r[4]) for r in rows if r[0] == which and r[1] == delay and r[3] == '1']
        later = [float(r[4]) for r in rows if r[0] == which and r[1] == delay and r[3] != '1']
        if first:
            print(f'  delay {delay:>4}  {which:8} first {statistics.median(first):6.1f} [{min(first):.0f}-{max(first):.0f}]'
                  f'  later {statistics.median(later):6.1f} [{min(later):.0f}-{max(later):.0f}]  n={len(first)}')
PY
