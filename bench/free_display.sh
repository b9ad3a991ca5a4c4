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
    sleep 1
    kill -0 "$xvfb_pid" 2>/dev/null && { export DISPLAY=":$n"; return; }
    xvfb_pid=""
  done
  echo "no free display" >&2
  exit 1
}
