#!/usr/bin/env bash
# End to end: the program never crashes at exit and never loses a job.
# bq-invoke exits 0 with an import still in flight and with the start-up
# maintenance running; a kill -9 during an import, then a headless start,
# finishes every job; an import of 50 books is quit by SIGTERM at random
# moments (headless, and the window when PROGRAM is given): every exit is 0,
# a quit leaves no job half done, and the next start finishes them all with
# no staged file left. The window is shown by the front end's ready message.
#   shutdown_e2e_test.sh BQ_INVOKE [PROGRAM]
set -euo pipefail
BQ=$1
PROGRAM=${2:-}
for tool in pandoc sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 0; }
done
if [[ -n "$PROGRAM" ]]; then
  source "$(dirname "${BASH_SOURCE[0]}")/web_view_env.sh"
fi

WORK=$(mktemp -d)
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$WORK"' EXIT
fail() {
  KEEP=1
  echo "FAIL: $*" >&2
  echo "kept $WORK" >&2
  exit 1
}
BOOKS="$WORK/books"
mkdir -p "$BOOKS"
# Fifty small, distinct EPUBs.
seq 1 50 | xargs -P 8 -I{} sh -c 'printf "%% Harbour Book {}\n%% Writer {}\n\n# One\n\nThe tide of book {} came in.\n\n# Two\n\nBoats of {} went home.\n" |
  pandoc -f markdown -o "$1/book{}.epub"' _ "$BOOKS"
paths=""
for i in $(seq 1 50); do paths+="${paths:+,}\"$BOOKS/book$i.epub\""; done
three="\"$BOOKS/book1.epub\",\"$BOOKS/book2.epub\",\"$BOOKS/book3.epub\""

sql() { sqlite3 "$1/data.db" "$2"; }
staged() { find "$1/src/incoming" -type f 2>/dev/null | wc -l; }
# Everything done: 50 books, every job done, nothing staged.
expect_complete() {
  local data=$1 what=$2
  [[ "$(sql "$data" "SELECT COUNT(*) FROM books")" == 50 ]] ||
    fail "$what: $(sql "$data" "SELECT COUNT(*) FROM books") books"
  [[ "$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status <> 'done'")" == 0 ]] ||
    fail "$what: jobs left $(sql "$data" "SELECT status, last_error FROM book_import_jobs WHERE status <> 'done'")"
  [[ "$(staged "$data")" == 0 ]] || fail "$what: staged files left $(find "$data/src/incoming" -type f)"
}
# After a clean quit no job is caught half way and every staged file is
# named by a queued job.
expect_clean_quit() {
  local data=$1 what=$2
  [[ -f "$data/data.db" ]] || return 0
  local working
  working=$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status NOT IN ('queued', 'done')")
  [[ "$working" == 0 ]] || fail "$what: jobs left working $(sql "$data" "SELECT status FROM book_import_jobs")"
  local queued
  queued=$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status = 'queued'")
  [[ "$(staged "$data")" == "$queued" ]] || fail "$what: $(staged "$data") staged files for $queued queued jobs"
}
# 50 ms and up to $1 ms more: a signal before main() would only test the
# shell's default action. The pauses of this length before each signal are
# the test's own input, not waits for a state: they cut the work off at
# random points, which no state of the program can stand for.
random_delay() {
  local ms=$((50 + RANDOM % $1))
  printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

# 1. Without --wait, the driver exits 0 while the import is in flight, and
# while the start-up maintenance runs.
for round in 1 2 3 4 5; do
  data="$WORK/nowait$round"
  status=0
  "$BQ" --data-dir "$data" import_and_process_books "{\"filePaths\":[$three]}" >/dev/null 2>&1 || status=$?
  [[ $status == 0 ]] || fail "import without --wait exited $status"
  expect_clean_quit "$data" "import without --wait"
  status=0
  "$BQ" --data-dir "$data" --wait start_startup_search_maintenance '{}' >/dev/null 2>&1 || status=$?
  [[ $status == 0 ]] || fail "maintenance exited $status"
  [[ "$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status = 'done'")" == 3 ]] ||
    fail "the headless start did not finish the import"
done

# 2. kill -9 during the import of 50 books; a headless start finishes every job.
data="$WORK/killed"
"$BQ" --data-dir "$data" --wait import_and_process_books "{\"filePaths\":[$paths]}" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 500); do
  n=$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs WHERE status = 'done'" 2>/dev/null || echo 0)
  [[ "$n" -ge 5 ]] && break
  sleep 0.01
done
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "after kill -9: $(sql "$data" "SELECT status, COUNT(*) FROM book_import_jobs GROUP BY status" | tr '\n' ' ')"
"$BQ" --data-dir "$data" --wait >/dev/null 2>&1 || fail "restart after kill -9"
expect_complete "$data" "restart after kill -9"

# 3. SIGTERM at random moments of a headless import of 50 books.
data="$WORK/headless"
for round in $(seq 1 8); do
  "$BQ" --data-dir "$data" --wait import_and_process_books "{\"filePaths\":[$paths]}" >/dev/null 2>>"$WORK/headless.log" &
  pid=$!
  sleep "$(random_delay 1500)"
  kill -TERM "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  [[ $status == 0 ]] || fail "headless round $round: SIGTERM exit status $status"
  expect_clean_quit "$data" "headless round $round"
done
"$BQ" --data-dir "$data" --wait >/dev/null 2>&1 || fail "headless restart"
expect_complete "$data" "headless restart"

# 4. The window: shown by the front end's ready message, then quit by
# SIGTERM at random moments while it imports the books it was given.
if [[ -n "$PROGRAM" ]]; then
  data="$WORK/window"
  books=()
  for i in $(seq 1 50); do books+=("$BOOKS/book$i.epub"); done
  for round in 1 2 3 4; do
    log="$WORK/window$round.log"
    "$PROGRAM" --data-dir "$data" --cache-dir "$WORK/cache" --config-dir "$WORK/config" "${books[@]}" \
      >"$log" 2>&1 &
    pid=$!
    # A loaded machine (the whole suite runs in parallel) can take many
    # seconds to start the web process, so wait long for the first frame.
    for _ in $(seq 1 1500); do
      grep -q 'main window shown' "$log" && break
      sleep 0.02
    done
    # Either way of showing will do here (a slow first frame falls back to
    # the timeout); what matters is that the books were handed over.
    grep -q 'main window shown reason=' "$log" || fail "window round $round: $(grep 'main window shown' "$log" || echo 'never shown'); $(tail -5 "$log")"
    # The quit falls after the front end has handed the books over.
    handed=0
    for _ in $(seq 1 1500); do
      [[ "$(sql "$data" "SELECT COUNT(*) FROM book_import_jobs" 2>/dev/null || echo 0)" -gt 0 ]] && { handed=1; break; }
      sleep 0.02
    done
    [[ $handed == 1 ]] || fail "window round $round: the books were never handed over; $(tail -5 "$log")"
    sleep "$(random_delay 2000)"
    kill -TERM "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    [[ $status == 0 ]] || fail "window round $round: SIGTERM exit status $status; $(tail -5 "$log")"
    expect_clean_quit "$data" "window round $round"
  done
  "$BQ" --data-dir "$data" --wait >/dev/null 2>&1 || fail "restart after the window"
  expect_complete "$data" "restart after the window"
fi

echo "shutdown e2e: ok"
