# The opening of a window test run as TEST PROGRAM BQ_INVOKE ARTIFACTS,
# sourced first with its screenshots' prefix and the test's arguments, and
# after them any tools the test needs beyond those the window tests share:
#   source "$(dirname "$0")/window_opening.sh" PREFIX "$@"
#   source "$(dirname "$0")/window_opening.sh" PREFIX "$1" "$2" "$3" TOOL...
# It takes the arguments, skips (77) without the tools, sets here (the
# tests' folder), makes the test's WORK folder and starts its session
# (window_session.sh).
SHOT_PREFIX="$1"
PROGRAM="$2"
BQ="$3"
ARTIFACTS="$4"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 "${@:5}"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
here="$(dirname "$0")"
WORK="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"
