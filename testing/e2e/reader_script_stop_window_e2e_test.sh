#!/usr/bin/env bash
# How soon a book script that keeps a core busy is stopped, in the real
# program's window: the spinner books of make_scripted_books.py (busy 3.5 s
# at a time with 20 ms breaks), each opened with scripts allowed, three
# times on the machine as it is and three times beside a busy loop for
# every other core, run in the program's own session (so the scheduler
# shares the cores between them and the book as it would between the
# program's own threads; with the machine's other work, the book gets
# about half a core). busy_clock.py times each
# stop from the moment the book's web process became busy, by the process's
# own CPU time: a book that keeps 80% of a core for 10 s is to be stopped by
# then, so each stop must come within 10 s of it, whatever the load.
# The stop times are printed.
#   reader_script_stop_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" script-stop "$1" "$2" "$3" nproc
source "$here/allow_book_scripts.sh"
# The 10 s the rule gives: on a machine loaded past its cores (a suite
# run beside builds, load near 40) the book wants a core for all of its
# time but gets a fifth of one, and the stop comes about 9 s into it.
limit=10
stop_mark="of a core busy"

python3 "$here/make_scripted_books.py" "$WORK/books" || fail "the books could not be made"
# The program, or the program beside LOAD busy loops in its process group.
cat >"$WORK/loaded.sh" <<'LOADED'
#!/usr/bin/env bash
for _ in $(seq "$LOAD"); do (while :; do :; done) & done
exec "$REAL_PROGRAM" "$@"
LOADED
chmod +x "$WORK/loaded.sh"
run_program
stop_program
allow_book_scripts || fail "scripts could not be allowed"

# Opens spinner book N (with LOAD busy loops beside, 0 for none) and prints
# its stop's timing. It runs in a command substitution, whose exit does not
# run the clean-up trap, so it stops the program and its loops itself.
time_stop() {
  local n="$1" load="$2" session timing
  LOAD=$load REAL_PROGRAM=$PROGRAM setsid dbus-run-session -- "$WORK/loaded.sh" "$WORK/books/spinner-$n.epub" \
    >>"$WORK/window.log" 2>&1 </dev/null &
  app_pid=$!
  session=$(ps -o sid= -p "$app_pid" | tr -d ' ')
  timing=$(python3 "$here/busy_clock.py" "$session" "$WORK/window.log" "$stop_mark" 90) ||
    { shot "not-stopped-$n"; stop_program; fail "spinner $n was not stopped, or never busy ($timing)"; }
  stop_program
  echo "$timing"
}

loops=$((($(nproc) + 1) / 2))
quiet=() loaded=()
for n in 1 2 3; do
  timing=$(time_stop "$n" 0)
  echo "quiet: $timing"
  quiet+=("$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["after"])' "$timing")")
done
for n in 4 5 6; do
  timing=$(time_stop "$n" "$loops")
  echo "beside $loops busy loops: $timing"
  loaded+=("$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["after"])' "$timing")")
done
echo "stopped after (s): quiet ${quiet[*]}; beside $loops busy loops ${loaded[*]} (load $(cut -d' ' -f1 /proc/loadavg))"
grep -o "kept [0-9]*% of a core busy[^:]* for [0-9]* s" "$WORK/window.log" | sed 's/^/stopped: /'
for after in "${quiet[@]}" "${loaded[@]}"; do
  python3 -c 'import sys; sys.exit(not float(sys.argv[1]) <= float(sys.argv[2]))' "$after" "$limit" ||
    fail "a book busy for ${after} s before its stop: more than ${limit} s"
done
echo "PASS: a book that keeps a core busy is stopped within $limit s of becoming busy, quiet and loaded"
