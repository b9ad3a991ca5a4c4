# Sourced by the read-aloud window tests, which define `progress` (the
# stored read-aloud place as "MARK|UPDATED_AT").
# first_mark_after STAMP: the mark stored first after the one stamped STAMP,
# waiting up to 10 s; nothing when none came.
first_mark_after() {
  local now
  for _ in $(seq 50); do
    now=$(progress)
    if [[ "${now##*|}" != "$1" ]]; then
      echo "${now%%|*}"
      return 0
    fi
    sleep 0.2
  done
}
