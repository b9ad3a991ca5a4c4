# Sourced by the window tests that watch the sizes of the program's web
# processes, after window_opening.sh.
# The web processes of the program (by default the one app_pid names: its
# session's), each on a line.
web_processes() {
  local session
  session=$(ps -o sid= -p "${1:-$app_pid}" | tr -d ' ')
  [[ -n "$session" ]] || return 0
  for p in $(pgrep -s "$session"); do
    [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == WebKitWebProces* ]] && echo "$p"
  done
  return 0
}
# The largest private size of the web processes of the program started on
# BOOK, sampled from before it starts until it ends, kept in WORK/peak_kb.
sample_peak() {
  local peak=0 kb program=""
  echo 0 >"$WORK/peak_kb"
  program_started() { program=$(pgrep -n -f -- "$1" || true); [[ -n "$program" ]]; }
  # (a program that never starts fails the test where it waits for it)
  wait_until 120 program_started "$1" || return 0
  while kill -0 "$program" 2>/dev/null; do
    for p in $(web_processes "$program"); do
      kb=$(awk '/^Private_Dirty:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
      ((kb > peak)) && { peak=$kb; echo "$peak" >"$WORK/peak_kb"; }
    done
    sleep 0.1
  done
}
