# Sourced by window tests that read the program over AT-SPI as a screen
# reader does, after window_session.sh and with ATSPI_PYTHON and here set.
#   probe ARGS...             atspi_probe.py on the test's session bus
#   key_until_focused KEY NAME [LIMIT]
#                             presses KEY until the one focused object's
#                             name starts with NAME (at most LIMIT times,
#                             40 by default); the tree seen last is in $tree
probe() { "$ATSPI_PYTHON" "$here/atspi_probe.py" "$@"; }
tree=""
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
