#!/usr/bin/env bash
# End to end: the program, started with book paths on its command line, ends
# when asked whatever is in flight: SIGTERM during set-up, during the import
# of the books it was given, while they are indexed, with the one book it
# was given open in the reader and while a large book is indexed, and the
# main window closed during the import. Each exit must come with status 0
# (the wait, 10 s, is generous: this is not a timing test, the bound only
# turns a hang into a failure), and a headless start afterwards finishes
# every import, so that nothing cut off was lost.
#   exit_window_e2e_test.sh PROGRAM BQ_INVOKE
set -euo pipefail
PROGRAM=$1
BQ=$2
for tool in pandoc sqlite3 xdotool python3 dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "${BASH_SOURCE[0]}")/web_view_env.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# A session bus of its own, with a home and runtime folder of the test's, so
# that what the program starts on the bus (the secret store) is never the
# user's.
if [[ -z "${BQ_EXIT_TEST_BUS:-}" ]]; then
  WORK=$(mktemp -d)
  mkdir -p "$WORK/home" "$WORK/run"
  chmod 700 "$WORK/run"
  status=0
  BQ_EXIT_TEST_BUS=$WORK HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" \
    XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" \
    dbus-run-session -- bash "$0" "$@" || status=$?
  if [[ $status == 0 ]]; then
    source "$here/../secrets/remove_private_tree.sh"
    remove_private_tree "$WORK"
  else
    echo "kept $WORK" >&2
  fi
  exit "$status"
fi
WORK=$BQ_EXIT_TEST_BUS/test
mkdir -p "$WORK"
pid=""
source "$here/../secrets/remove_private_tree.sh"
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  [[ -n "${KEEP:-}" ]] || remove_private_tree "$WORK"
}
trap cleanup EXIT
fail() {
  KEEP=1
  echo "FAIL: $*" >&2
  exit 1
}

# 150 distinct EPUBs of some 100 KB of text each, so that their import and
# their indexing both last long enough to be caught in flight.
BOOKS="$WORK/books"
mkdir -p "$BOOKS"
for i in $(seq 1 150); do
  python3 - "$i" >"$BOOKS/book$i.md" <<'PY'
import sys
n = int(sys.argv[1])
words = ["harbour", "tide", "lantern", "rope", "gull", "anchor", "keel", "north", "salt", "quay"]
out = [f"% Quay Book {n}", f"% Writer {n}", ""]
for chapter in range(4):
    out += [f"# Chapter {chapter + 1}", ""]
    for para in range(40):
        out += [" ".join(words[(i * 7 + para + chapter + n) % len(words)] + str(i % 97)
                         for i in range(60)) + ".", ""]
print("\n".join(out))
PY
done
ls "$BOOKS"/*.md | xargs -P 6 -I{} sh -c 'pandoc -f markdown -o "${1%.md}.epub" "$1"' _ {}
books=()
for i in $(seq 1 150); do books+=("$BOOKS/book$i.epub"); done
# One large book (some 9 million characters in 60 chapters), made while the
# cases before it run: its indexing takes many seconds in one go.
python3 - "$BOOKS/large.md" <<'PY'
import random, sys
r = random.Random(3)
words = ["".join(r.choice("etaoinshrdlucmfwypvbgk") for _ in range(r.randint(3, 9))) for _ in range(20000)]
out = ["% Large Quay Book", "% Writer", ""]
for chapter in range(60):
    out += [f"# Chapter {chapter + 1}", ""]
    for _ in range(300):
        out += [" ".join(r.choice(words) for _ in range(80)) + ".", ""]
open(sys.argv[1], "w").write("\n".join(out))
PY
pandoc -f markdown -o "$BOOKS/large.epub" "$BOOKS/large.md" &
large_maker=$!

sql() { sqlite3 "$1/data.db" "$2" 2>/dev/null || echo 0; }

# Starts the program on data directory $1 with the books; sets $pid and $log.
start() {
  log="$WORK/$2.log"
  "$PROGRAM" --data-dir "$1" --cache-dir "$WORK/cache" --config-dir "$WORK/config" "${books[@]}" \
    >"$log" 2>&1 &
  pid=$!
}
# Waits (at most $2 tenths of a second) until the shell command $1 holds.
wait_for() {
  for _ in $(seq 1 "$2"); do
    eval "$1" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Started with books, the window is shown with the reader in front, and the
# library page loads behind it once the reader shows its book.
shown() { grep -q 'main window shown\|command-line book .* sent to the reader' "$log"; }
# Waits for the process to end after it was asked to; a hang fails.
expect_exit() {
  local what=$1 begin=$(date +%s%N)
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$what: still running 10 s after it was asked to end; $(tail -5 "$log")"
  fi
  local status=0
  wait "$pid" || status=$?
  pid=""
  [[ $status == 0 ]] || fail "$what: exit status $status; $(tail -5 "$log")"
  echo "$what: ended after $((($(date +%s%N) - begin) / 1000000)) ms"
}
# A headless start finishes every import that the quit cut off (it is
# stopped then, with the paced indexing still going).
expect_nothing_lost() {
  local data=$1 what=$2 all=${#books[@]} invoke_log="$WORK/invoke-$RANDOM.log"
  "$BQ" --data-dir "$data" --wait >/dev/null 2>"$invoke_log" &
  local invoke=$!
  imported() {
    [[ "$(sql "$data" "SELECT COUNT(*) FROM books")" == "$all" ]] &&
      [[ "$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status <> 'done'")" == 0 ]]
  }
  # Stopped once its set-up is done (its signal handling is in place then)
  # and every import is.
  for _ in $(seq 1 1200); do
    grep -q 'database=ready' "$invoke_log" && imported && break
    kill -0 "$invoke" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$invoke" 2>/dev/null || true
  wait "$invoke" || fail "$what: the headless start failed"
  imported || fail "$what: $(sql "$data" "SELECT COUNT(*) FROM books") books and import jobs" \
    "$(sql "$data" "SELECT status, COUNT(*) FROM book_import_jobs GROUP BY status" | tr '\n' ' ') after the restart"
}

# 1. SIGTERM during set-up, before the window is shown.
data="$WORK/setup"
start "$data" setup
wait_for '[[ -s "$log" ]]' 100 || true
kill -TERM "$pid"
expect_exit "SIGTERM during set-up"

by_status() { sql "$data" "SELECT status, COUNT(*) FROM $1 GROUP BY status" | tr '\n' ' '; }
importing() {
  [[ "$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status <> 'done'")" -gt 0 ]]
}
indexing() {
  [[ "$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status = 'done'")" -gt 0 ]] &&
    [[ "$(sql "$data" "SELECT COUNT(*) FROM book_index_jobs WHERE status = 'done'")" -gt 0 ]] &&
    [[ "$(sql "$data" "SELECT COUNT(*) FROM book_index_jobs WHERE status <> 'done'")" -gt 0 ]]
}
in_reader() { xdotool search --pid "$pid" --onlyvisible --name "^Quay Book 1$" >/dev/null 2>&1; }
index_running() { [[ "$(sql "$data" "SELECT status FROM book_index_jobs")" == running ]]; }
sigterm() { kill -TERM "$pid"; }
# The main window closed as its title bar's close button does.
close_main_window() {
  local window
  window=$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] || fail "close: no visible window of the program"
  python3 "$here/close_window.py" "$window" || fail "close: the close request was not sent"
}
# Starts the program with the books on a fresh data directory named $1,
# waits for its window and then for the condition $2, asks it to end with
# $3 and expects the exit, and that a headless start then loses nothing;
# $4 says what was in flight.
quit_when() {
  local name=$1 condition=$2 ask=$3 what=$4
  data="$WORK/$name"
  start "$data" "$name"
  wait_for shown 600 || fail "$name: the window was not shown; $(tail -5 "$log")"
  wait_for "$condition" 1200 || fail "$name: never seen: $condition"
  echo "$name: quit with import jobs $(by_status book_import_jobs)and index jobs $(by_status book_index_jobs)"
  "$ask"
  expect_exit "$what"
  expect_nothing_lost "$data" "$what"
}

# 2. SIGTERM while the books given on the command line are imported, and
# 3. while they are indexed; 4. the main window closed during the import.
quit_when import importing sigterm "SIGTERM during the import"
quit_when index indexing sigterm "SIGTERM during indexing"
quit_when close importing close_main_window "the main window closed during the import"

# 5. One book given on the command line, open in the reader it was opened
# in.
books=("$BOOKS/book1.epub")
quit_when reader in_reader sigterm "SIGTERM with the book open in the reader"

# 6. SIGTERM while the large book is indexed: the index of one book is not
# cut short by a quit on its own, so the exit bound ends it; the job it cut
# off is queued again by the next start, not counted as a failed attempt.
wait "$large_maker" || fail "large: pandoc failed"
books=("$BOOKS/large.epub")
quit_when large index_running sigterm "SIGTERM while a large book is indexed"
[[ "$(sql "$data" "SELECT status, attempt_count FROM book_index_jobs")" =~ ^(queued|running|done)\|[01]$ ]] ||
  fail "large: index job $(sql "$data" "SELECT status, attempt_count, last_error FROM book_index_jobs")"

echo "exit e2e: ok"
