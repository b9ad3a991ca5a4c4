# Sourced by window tests that read the program over AT-SPI as a screen
# reader does, after window_session.sh and with ATSPI_PYTHON and here set.
#   probe ARGS...             atspi_probe.py on the test's session bus
#   await_registry            starts the accessibility bus and registry and
#                             waits until the registry answers; called
#                             before the program starts, so that the
#                             toolkit and the web engine find it running
#                             (its start on a busy machine has been seen to
#                             take longer than their calls wait, and then
#                             the program is never in the tree)
#   key_until_focused KEY NAME [LIMIT]
#                             presses KEY until the one focused object's
#                             name starts with NAME (at most LIMIT times,
#                             40 by default); the tree seen last is in $tree
probe() { "$ATSPI_PYTHON" "$here/atspi_probe.py" "$@"; }
tree=""
await_registry() {
  local answer
  answer=$(probe ready 90) || fail "$answer"
}
key_until_focused() {
  local key="$1" name="$2"
  for _ in $(seq "${3:-40}"); do
    xdotool key "$key"
    tree=$(probe wait "len(t['focused']) == 1" 10) || continue
    probe wait "t['focused'][0]['name'].startswith('$name')" 0 >/dev/null && return 0
  done
  shot "no-$key-focus"
  fail "no $key reached '$name': $tree"
}
