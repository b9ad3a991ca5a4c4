#!/usr/bin/env bash
# Cold start of the real program under Xvfb: the time from launch to the
# main window being shown (its log line), for a fresh data directory and
# again for a second start on the same one. Each start is then quit with
# SIGTERM.
#   bench/cold_start_bench.sh [PROGRAM] [RUNS]
# PROGRAM defaults to build/app/brindlequay; RUNS to 5. Prints each run and
# the median of both kinds, in milliseconds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${1:-$root/build/app/brindlequay}
runs=${2:-5}
[[ -x "$program" ]] || { echo "no program at $program" >&2; exit 2; }
source "$root/testing/e2e/web_view_env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One start: prints the milliseconds to the shown window and its reason.
start_once() {
  local data=$1 log=$work/log
  local begin shown=""
  begin=$(now_ms)
  "$program" --data-dir "$data" --cache-dir "$work/cache" --config-dir "$work/config" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 4000); do
    if grep -q 'main window shown' "$log"; then
      shown=$(now_ms)
      break
    fi
    sleep 0.002
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  [[ -n "$shown" ]] || { echo "the window was not shown" >&2; cat "$log" >&2; exit 1; }
  echo "$((shown - begin)) $(grep -o 'reason=[a-z-]*' "$log" | head -1)"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

first=()
second=()
for run in $(seq 1 "$runs"); do
  data="$work/data$run"
  read -r ms reason < <(start_once "$data")
  echo "run $run: fresh data directory ${ms} ms ($reason)"
  first+=("$ms")
  read -r ms reason < <(start_once "$data")
  echo "run $run: second start ${ms} ms ($reason)"
  second+=("$ms")
done
echo "median to the shown main window: fresh $(printf '%s\n' "${first[@]}" | median) ms," \
  "second start $(printf '%s\n' "${second[@]}" | median) ms"
