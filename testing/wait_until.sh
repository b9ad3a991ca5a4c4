# Sourced by the shell tests: the one poll they wait with. Until the command
# holds, for up to TIMEOUT seconds, trying it every 0.2 s; fails when the
# time is up: wait_until TIMEOUT CMD...
wait_until() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}
