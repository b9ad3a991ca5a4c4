# Sourced by the benchmarks that run programs on a display of their own:
# `start_free_display FIRST LAST` starts Xvfb (1280x800, 24 bits) on the
# first free display number from FIRST to LAST, exports DISPLAY and sets
# xvfb_pid; it exits the benchmark when none is free.
start_free_display() {
  local n
  xvfb_pid=""
  for n in $(seq "$1" "$2"); do
    [[ -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    # The server writes its lock before it listens: on a loaded machine a
    # program started a second later could find no display to open. Wait
    # until the display answers (or the server has ended: another benchmark
    # took the number), at most 20 s.
    local waited=0
    while kill -0 "$xvfb_pid" 2>/dev/null && ! xdpyinfo -display ":$n" >/dev/null 2>&1 && ((waited++ < 200)); do
      sleep 0.1
    done
    # another benchmark may have started its server on the same number at
    # the same time: the display is ours only when its lock names ours
    if kill -0 "$xvfb_pid" 2>/dev/null && [[ "$(tr -d ' \n' </tmp/.X$n-lock 2>/dev/null)" == "$xvfb_pid" ]] &&
      xdpyinfo -display ":$n" >/dev/null 2>&1; then
      export DISPLAY=":$n"
      return
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  echo "no free display" >&2
  exit 1
}

# `rerun_in_free_session FIRST LAST SCRIPT ARGS...` runs SCRIPT again on a
# free display (as start_free_display) under a session bus of its own that
# knows it (the desktop portals it starts open the display), as a desktop
# session has both, with BQ_BENCH_IN_SESSION set; then ends the display and
# exits with the script's status.
rerun_in_free_session() {
  local first=$1 last=$2 status=0
  shift 2
  start_free_display "$first" "$last"
  BQ_BENCH_IN_SESSION=1 dbus-run-session -- bash "$@" || status=$?
  kill "$xvfb_pid"
  exit "$status"
}
