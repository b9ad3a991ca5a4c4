# Sourced by the window tests: start_private_display starts an Xvfb server
# on a display number the server itself finds free (-displayfd), so that
# tests started at the same moment never share a display, and sets
# display_name (":N") and display_pid. Its arguments run before Xvfb (for
# example setsid). The screen is 1280x800, or DISPLAY_SIZE (WxH) where a
# test sets it. Returns non-zero when no server came up in 30 s.
start_private_display() {
  local number_file
  number_file="$(mktemp)"
  "$@" Xvfb -displayfd 3 -screen 0 "${DISPLAY_SIZE:-1280x800}x24" 3>"$number_file" >/dev/null 2>&1 &
  display_pid=$!
  display_name=""
  for _ in $(seq 300); do
    [[ -s "$number_file" ]] && break
    kill -0 "$display_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s "$number_file" ]] && display_name=":$(head -n1 "$number_file")"
  rm -f "$number_file"
  [[ -n "$display_name" ]]
}
