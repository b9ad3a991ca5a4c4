#!/usr/bin/env bash
# The book's native right-click menu under Xvfb, RUNS times: the time from
# the right click on a cover to the popup window being mapped, seen from
# outside by asking X for the program's mapped windows in a loop (so each
# figure includes up to one such query, some 40 ms here), and as the program
# logs it from the press reaching it to the popup's map event.
#   bench/menu_popup_bench.sh [PROGRAM] [BQ_INVOKE] [RUNS]
# Prints each run and the median and largest, in milliseconds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROGRAM=${1:-$root/build/app/brindlequay}
BQ=${2:-$root/build/tools/bq-invoke}
runs=${3:-10}
for tool in Xvfb xdotool pandoc dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
WORK="$(mktemp -d)"
source "$root/testing/e2e/window_program.sh"

printf '# One\n\nThe harbour wall stood grey.\n' > "$WORK/one.md"
pandoc "$WORK/one.md" --metadata title="Bench Book" -o "$WORK/book.epub"
"$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" --wait import_and_process_books \
  "{\"filePaths\":[\"$WORK/book.epub\"]}" >/dev/null 2>>"$WORK/invoke.log" || fail "import"
export BRINDLEQUAY_LOG=debug
run_program
pid=$(pgrep -g "$app_pid" -x brindlequay | head -1)
count() { xdotool search --onlyvisible --pid "$pid" '' 2>/dev/null | wc -l; }
xdotool mousemove 31 190 click 1
sleep 2
times=()
for run in $(seq "$runs"); do
  before=$(count)
  xdotool mousemove 160 290
  start=$(date +%s%N)
  # Not waited for: xdotool returns about 100 ms after the click is
  # delivered, and the popup is looked for meanwhile.
  xdotool click 3 &
  clicker=$!
  while (($(count) <= before)); do :; done
  ms=$((($(date +%s%N) - start) / 1000000))
  wait "$clicker"
  times+=("$ms")
  echo "run $run: ${ms} ms"
  xdotool key Escape
  sleep 1
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "seen from outside: median ${sorted[$((runs / 2))]} ms, largest ${sorted[$((runs - 1))]} ms"
inside=($(grep -o 'popup shown [0-9]* ms after the press' "$WORK/window.log" | awk '{print $3}' | sort -n))
((${#inside[@]})) && echo "in the program: median ${inside[$((${#inside[@]} / 2))]} ms, largest ${inside[$((${#inside[@]} - 1))]} ms over ${#inside[@]} popups"
