#!/usr/bin/env bash
# A book script that never yields, in the real program's window: the program
# started on a book whose second chapter loops (laid out ahead of the first),
# until the shell stops the page (its log line), then from the stop until a
# page turn shows on the screen (the reader answers again). Each round starts
# the program afresh with scripts allowed for every book; printed per round,
# in milliseconds. Run by hand; not part of ctest.
#   bench/runaway_script_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-3}
PROGRAM="$build/app/brindlequay"
BQ="$build/tools/bq-invoke"
for tool in Xvfb xdotool import compare dbus-run-session python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
here="$(dirname "${BASH_SOURCE[0]}")"
WORK="$(mktemp -d)"
source "$here/../testing/e2e/window_program.sh"
invoke() { "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"; }
now_ms() { date +%s%3N; }
python3 "$here/../testing/e2e/make_scripted_books.py" "$WORK/books"
mkdir -p "$DATA"
run_program "$WORK/books/runaway.epub"
stop_program
theme=$(invoke get_reader_theme | grep -v '^{"event"')
python3 -c 'import json,sys; t=json.loads(json.loads(sys.argv[1])); t["allowJavaScript"]=True; print(json.dumps({"json": json.dumps(t)}))' "$theme" >"$WORK/theme.json"
invoke update_reader_theme "$(cat "$WORK/theme.json")" >/dev/null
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
