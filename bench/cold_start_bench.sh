#!/usr/bin/env bash
# Cold start of the real program under Xvfb: the time from launch to the
# main window being shown (its log line), for a fresh data directory and
# again for a second start on the same one. Each start is then quit with
# SIGTERM. The log line marks the show of the window, which follows the
# front end's ready signal: the page's shell is built and can paint, but the
# library's first page of books has not yet been asked for, so this is not
# the first frame with books; bench/cold_start_vs_foliate.sh times that
# frame, from the screen, against Foliate.
#   bench/cold_start_bench.sh [PROGRAM] [RUNS] [BOOKS]
# PROGRAM defaults to build/app/brindlequay; RUNS to 5. With BOOKS, every
# start is on a copy of one library of that many books (EPUBs with covers,
# imported once by tools/import_scale.py through bq-invoke, which must be
# built), so the start shows them. Prints each run and the median of both
# kinds, in milliseconds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${1:-$root/build/app/brindlequay}
runs=${2:-5}
books=${3:-0}
[[ -x "$program" ]] || { echo "no program at $program" >&2; exit 2; }
# A desktop session always has its session bus; without one GLib starts a
# bus of its own for each start (dbus-launch), which a user never waits for.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- bash "$0" "$@"
fi
source "$root/testing/e2e/web_view_env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

library=""
if ((books > 0)); then
  invoke=${BQ_INVOKE:-$(dirname "$(dirname "$program")")/tools/bq-invoke}
  [[ -x "$invoke" ]] || { echo "no bq-invoke at $invoke (BQ_INVOKE)" >&2; exit 2; }
  python3 "$root/tools/import_scale.py" --books "$books" --bq-invoke "$invoke" \
    --work-dir "$work/import" --ingest-only >"$work/import.log" 2>&1 ||
    { cat "$work/import.log" >&2; exit 1; }
  library=$work/import/data
  echo "library of $(sqlite3 "$library/data.db" 'SELECT COUNT(*) FROM books') books," \
    "$(sqlite3 "$library/data.db" "SELECT COUNT(*) FROM books WHERE cover_path IS NOT NULL") with covers"
  rm -rf "$work/import/books"
fi

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One start: prints the milliseconds to the shown window, its reason and
# the milliseconds to the end of set-up (its log line), before any window.
start_once() {
  local data=$1 log=$work/log
  local begin shown="" setup=""
  begin=$(now_ms)
  "$program" --data-dir "$data" --cache-dir "$data.cache" --config-dir "$work/config" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 4000); do
    [[ -n "$setup" ]] || ! grep -q 'database=ready' "$log" || setup=$(now_ms)
    if grep -q 'main window shown' "$log"; then
      shown=$(now_ms)
      break
    fi
    sleep 0.002
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  [[ -n "$shown" ]] || { echo "the window was not shown" >&2; cat "$log" >&2; exit 1; }
  echo "$((shown - begin)) $(grep -o 'reason=[a-z-]*' "$log" | head -1) $((${setup:-$shown} - begin))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

first=()
second=()
for run in $(seq 1 "$runs"); do
  data="$work/data$run"
  [[ -z "$library" ]] || cp -a "$library" "$data"
  read -r ms reason setup < <(start_once "$data")
  echo "run $run: ${library:+a copy of the library of $books books, }first start ${ms} ms ($reason; set-up done at $setup ms)"
  first+=("$ms")
  read -r ms reason setup < <(start_once "$data")
  echo "run $run: second start ${ms} ms ($reason; set-up done at $setup ms)"
  second+=("$ms")
done
echo "median to the shown main window: first start $(printf '%s\n' "${first[@]}" | median) ms," \
  "second start $(printf '%s\n' "${second[@]}" | median) ms"
