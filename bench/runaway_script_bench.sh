#!/usr/bin/env bash
# Book scripts that run away, in the real program's window, with scripts
# allowed for every book; each round starts the program afresh, printed per
# round, in milliseconds. Run by hand; not part of ctest.
# - A script that never yields: the program started on a book whose second
#   chapter loops (laid out ahead of the first), until the shell stops the
#   page (its log line), then from the stop until a page turn shows on the
#   screen (the reader answers again).
# - A script that keeps 30 MB more every 100 ms and keeps yielding, in the
#   second chapter, which the paginator lays out ahead of the first: from the
#   program's start until the shell kills the process (its log line), until
#   the reader loaded again paints its first page (its timing mark), and from
#   a page turn then until
#   the notice is on the screen in the second chapter's place; with the
#   largest private size the program's web processes reached. The bound is
#   the product's unless BRINDLEQUAY_WEB_PROCESS_BOUND_MB is set.
#   bench/runaway_script_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-3}
PROGRAM="$build/app/brindlequay"
BQ="$build/tools/bq-invoke"
for tool in Xvfb xdotool import compare dbus-run-session python3 pgrep; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
here="$(dirname "${BASH_SOURCE[0]}")"
WORK="$(mktemp -d)"
source "$here/../testing/e2e/window_program.sh"
source "$here/../testing/e2e/allow_book_scripts.sh"
invoke() { "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"; }
now_ms() { date +%s%3N; }
python3 "$here/../testing/e2e/make_scripted_books.py" "$WORK/books"
mkdir -p "$DATA"
run_program "$WORK/books/runaway.epub"
stop_program
allow_book_scripts
for round in $(seq "$rounds"); do
  # The program opens the book at its first chapter, and lays out the
  # scripted second one ahead, whose script then holds the page.
  stops=$(grep -c "did not answer" "$WORK/window.log" || true)
  start=$(now_ms)
  setsid dbus-run-session -- "$PROGRAM" "$WORK/books/runaway.epub" >>"$WORK/window.log" 2>&1 </dev/null &
  app_pid=$!
  stopped="" answered=""
  while (($(now_ms) - start < 90000)); do
    (($(grep -c "did not answer" "$WORK/window.log" || true) > stops)) && { stopped=$(($(now_ms) - start)); break; }
    sleep 0.1
  done
  # Then the time until a page turn shows on the screen: the reader answers.
  if [[ -n "$stopped" ]]; then
    import -window root "$WORK/before.png"
    xdotool key Right
    while (($(now_ms) - start < 120000)); do
      import -window root "$WORK/now.png"
      diff=$(compare -metric AE "$WORK/before.png" "$WORK/now.png" null: 2>&1 || true)
      if ((${diff%% *} > 1000)); then answered=$(($(now_ms) - start - stopped)); break; fi
      xdotool key Right
      sleep 0.2
    done
  fi
  echo "round $round: stopped ${stopped:-none} ms after the start; a page turn shown ${answered:-none} ms after the stop"
  stop_program
done

# The hoarding chapter. Screenshots are taken in a row for a while and read
# afterwards, so that reading them does not slow how often they are taken.
ink() { python3 "$here/../testing/e2e/page_ink.py" colour "$1" 0 0 1280 800 "$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
lines() { python3 "$here/../testing/e2e/page_ink.py" lines "$1" 0 0 900 680 | grep -c top || true; }
notice() {
  (($(ink "$1" 0000e0) < 100 && $(ink "$1" c000c0) < 100 && $(ink "$1" e0e000) < 100)) || return 1
  local n
  n=$(lines "$1")
  ((n >= 1 && n <= 3))
}
# Screenshots for SECONDS from now; then the time (ms after FROM) of the
# first that CHECK accepts, or nothing.
first_shot() {
  local from=$1 seconds=$2 check=$3 until i=0 shot
  until=$(($(now_ms) + seconds * 1000))
  rm -f "$WORK"/shot-*.png "$WORK/shots"
  while (($(now_ms) < until)); do
    import -window root "$WORK/shot-$i.png"
    echo "$i $(($(now_ms) - from))" >>"$WORK/shots"
    i=$((i + 1))
  done
  while read -r i at; do
    "$check" "$WORK/shot-$i.png" && { echo "$at"; return; }
  done <"$WORK/shots"
}
private_kb() {
  local session kb peak=0
  session=$(ps -o sid= -p "$app_pid" | tr -d ' ' || true)
  [[ -n "$session" ]] || { echo 0; return; }
  for p in $(pgrep -s "$session"); do
    [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == WebKitWebProces* ]] || continue
    kb=$(awk '/^Private_Dirty:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    ((kb > peak)) && peak=$kb
  done
  echo "$peak"
}
# A file written shortly before (the program just built) keeps its pages
# dirty in the page cache for minutes, counted as private dirty pages of each
# process that maps them: written back before any is read.
sync
for round in $(seq "$rounds"); do
  kills=$(grep -c "it is killed" "$WORK/window.log" || true)
  start=$(now_ms)
  # With debug logging the reader's timing marks (epoch ms) reach the log.
  BRINDLEQUAY_LOG=debug setsid dbus-run-session -- "$PROGRAM" "$WORK/books/hoarder.epub" >>"$WORK/window.log" 2>&1 </dev/null &
  app_pid=$!
  killed="" back="" shown="" peak=0
  while (($(now_ms) - start < 90000)); do
    kb=$(private_kb)
    ((kb > peak)) && peak=$kb
    (($(grep -c "it is killed" "$WORK/window.log" || true) > kills)) && { killed=$(($(now_ms) - start)); break; }
    sleep 0.05
  done
  # The first page painted by the reader loaded again.
  if [[ -n "$killed" ]]; then
    kill_line=$(grep -n "it is killed" "$WORK/window.log" | tail -1 | cut -d: -f1 || true)
    for _ in $(seq 100); do
      painted=$(tail -n +"$kill_line" "$WORK/window.log" | grep -o 'reader:first-page [0-9]*' | head -1 | cut -d' ' -f2 || true)
      [[ -n "$painted" ]] && { back=$((painted - start)); break; }
      sleep 0.1
    done
  fi
  if [[ -n "$back" ]]; then
    sleep 2
    turn=$(now_ms)
    xdotool key Right
    shown=$(first_shot "$turn" 3 notice)
  fi
  echo "hoarding round $round: killed ${killed:-never} ms after the start, the first chapter back ${back:-never} ms after the start, the notice ${shown:-never} ms after a turn; web process peak $((peak / 1024)) MB"
  xdotool key Left
  sleep 3
  stop_program
done
