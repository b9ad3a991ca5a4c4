# Sourced first by a window test that reads the program over AT-SPI, run as
# `TEST PROGRAM BQ_INVOKE ARTIFACTS`, with the test's arguments and after
# them the tools it needs beside Debian's Python with the AT-SPI bindings:
#   source "$(dirname "$0")/atspi_session.sh" "$1" "$2" "$3" TOOL...
# Sets PROGRAM, BQ and ARTIFACTS and skips the test (exit 77) without a tool
# or the bindings; then runs the test again inside a session bus of its
# own, which the program, its later starts and the screen reader's side
# share, with a home and data folders of its own for what that bus starts
# (the accessibility registry, a secret store); WORK is that folder.
PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
# Debian's Python, which has the AT-SPI bindings (python3-pyatspi).
ATSPI_PYTHON=/usr/bin/python3
for tool in "${@:4}" "$ATSPI_PYTHON"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
"$ATSPI_PYTHON" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }
if [[ -z "${BQ_ATSPI_WORK:-}" ]]; then
  BQ_ATSPI_WORK="$(mktemp -d)"
  export BQ_ATSPI_WORK HOME="$BQ_ATSPI_WORK/home" XDG_RUNTIME_DIR="$BQ_ATSPI_WORK/run"
  export XDG_DATA_HOME="$BQ_ATSPI_WORK/home" XDG_CONFIG_HOME="$BQ_ATSPI_WORK/home/config" XDG_CACHE_HOME="$BQ_ATSPI_WORK/cache"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- bash "$0" "${@:1:3}"
fi
WORK="$BQ_ATSPI_WORK"
here="$(dirname "$0")"
