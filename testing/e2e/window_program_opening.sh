# Sourced first by a window test that is run as `TEST PROGRAM ARTIFACTS`,
# with the tools it needs named after those two:
#   source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" TOOL...
# Skips the test (exit 77) when a tool is missing, before any display is
# started; then sets PROGRAM, ARTIFACTS (made), here (the tests' folder) and
# WORK (a fresh temporary folder) and brings in window_program.sh: the
# display, the private data home, the program and the clean-up.
PROGRAM="$1"
ARTIFACTS="$2"
shift 2
for tool in "$@"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
here="$(dirname "$0")"
WORK="$(mktemp -d)"
source "$here/window_program.sh"
mkdir -p "$ARTIFACTS"
