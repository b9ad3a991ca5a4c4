# Sourced first by a window test that reads the program over AT-SPI, with
# the test's arguments: runs the test again inside a session bus of its own,
# which the program, its later starts and the screen reader's side share,
# with a home of its own for what that bus starts; WORK is that folder.
#   source "$(dirname "$0")/atspi_session.sh" "$@"
if [[ -z "${BQ_ATSPI_WORK:-}" ]]; then
  BQ_ATSPI_WORK="$(mktemp -d)"
  export BQ_ATSPI_WORK HOME="$BQ_ATSPI_WORK/home" XDG_RUNTIME_DIR="$BQ_ATSPI_WORK/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- bash "$0" "$@"
fi
WORK="$BQ_ATSPI_WORK"
